#pragma once

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The microphone button's gestures: hold to talk, tap to enter or leave voice mode, tap to skip
// the tutor's speech. The QML button feeds it presses, moves and releases (from the pointer or a
// held key); it decides what each gesture means from its flags and from the properties at the
// moment of the hold timer and of the release, and reports at most one action per gesture.
class MicGesture : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Input is closed: presses start nothing.
    Q_PROPERTY(bool locked READ locked WRITE setLocked NOTIFY lockedChanged)
    // Voice mode is on: a press never becomes a hold, any release leaves voice mode.
    Q_PROPERTY(bool voiceMode READ voiceMode WRITE setVoiceMode NOTIFY voiceModeChanged)
    // The tutor's speech is playing: a tap skips it.
    Q_PROPERTY(bool ttsSpeaking READ ttsSpeaking WRITE setTtsSpeaking NOTIFY ttsSpeakingChanged)
    // A press is down and not yet released.
    Q_PROPERTY(bool pressed READ pressed NOTIFY flagsChanged)
    // The press is still short enough to count as a tap.
    Q_PROPERTY(bool tapPending READ tapPending NOTIFY flagsChanged)
    // The press became a push-to-talk hold (recordStart was reported).
    Q_PROPERTY(bool holding READ holding NOTIFY flagsChanged)
    // During the hold the pointer is more than cancelDistance above the button's top edge.
    Q_PROPERTY(bool cancelArmed READ cancelArmed NOTIFY flagsChanged)

public:
    static constexpr int holdDelayMs = 200;
    static constexpr double cancelDistance = 40.0;

    explicit MicGesture(QObject *parent = nullptr);

    bool locked() const { return m_locked; }
    void setLocked(bool value);
    bool voiceMode() const { return m_voiceMode; }
    void setVoiceMode(bool value);
    bool ttsSpeaking() const { return m_ttsSpeaking; }
    void setTtsSpeaking(bool value);
    bool pressed() const { return m_pressed; }
    bool tapPending() const { return m_tapPending; }
    bool holding() const { return m_holding; }
    bool cancelArmed() const { return m_cancelArmed; }

    // A pointer (or the push-to-talk key) went down on the button.
    Q_INVOKABLE void press();
    // The pointer moved; y is its position relative to the button's top edge, downward positive.
    Q_INVOKABLE void move(double y);
    // The pointer or key was released, or the system took the gesture away.
    Q_INVOKABLE void release();
    // Esc: a hold ends as a cancelled recording; a press that is not yet a hold ends with nothing.
    Q_INVOKABLE void abort();

Q_SIGNALS:
    void lockedChanged();
    void voiceModeChanged();
    void ttsSpeakingChanged();
    void flagsChanged();
    // The gestures' meanings, at most one per gesture.
    void voiceModeToggle();
    void skipSpeech();
    void recordStart();
    void recordSend();
    void recordCancel();
    // Cancel became armed or disarmed during a hold (and disarmed when an armed hold ends).
    void recCancelChanged(bool armed);

private:
    void holdTimerFired();
    void reset();

    QTimer m_holdTimer;
    bool m_locked = false;
    bool m_voiceMode = false;
    bool m_ttsSpeaking = false;
    bool m_pressed = false;
    bool m_tapPending = false;
    bool m_holding = false;
    bool m_cancelArmed = false;
};
