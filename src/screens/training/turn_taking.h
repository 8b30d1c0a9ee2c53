#pragma once

#include "platform/completion.h"
#include "platform/lifetime.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

class AsrError;
class AsrResult;
class ClockTimer;
class TrainingController;

// Whose turn it is, and how typed text and recognised speech become one answer: the turn window
// and its phases, gathering pieces with the 2 s flush, the 8 s input lock with its speech-onset
// release, push-to-talk, the hands-free voice mode and its watchdog, and the turn hint.
//
// A push-to-talk release that arrives while the start still waits (for the synthesis to stop and
// the 300 ms pause) is paired with that start: the start then captures nothing; a send submits
// what was gathered, a cancel drops it. A release that arrives while capture is being started
// stops the capture as soon as it runs, so a capture never outlives its hold.
class TurnTaking : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The training controller owns the turn-taking")
    Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(bool voiceMode READ voiceMode NOTIFY changed)
    Q_PROPERTY(bool inputWindowForced READ inputWindowForced NOTIFY changed)
    Q_PROPERTY(bool inputLocked READ inputLocked NOTIFY changed)
    Q_PROPERTY(QString liveText READ liveText NOTIFY changed)
    Q_PROPERTY(double micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(QString turnHint READ turnHint NOTIFY changed)
    Q_PROPERTY(bool speaking READ speaking NOTIFY changed)

public:
    enum class Phase { booting, awaitingAnswer, processing };

    static constexpr int flushDelayMs = 2000;
    static constexpr int lockReleaseMs = 8000;
    static constexpr int afterSpeechMs = 500;
    static constexpr int pauseBeforeListeningMs = 300;
    static constexpr int watchdogMs = 2000;
    static constexpr int levelRepaintMs = 80;

    explicit TurnTaking(TrainingController &controller);
    ~TurnTaking() override;

    Phase phase() const { return m_phase; }
    QString phaseName() const;
    bool isRecording() const { return m_isRecording; }
    bool voiceMode() const { return m_voiceMode; }
    bool inputWindowForced() const { return m_inputWindowForced; }
    bool inputLocked() const { return m_inputLocked; }
    QString liveText() const { return m_liveText; }
    double micLevel() const { return m_micLevel; }
    QString bufferedText() const { return m_bufferedText; }
    QString turnHint() const;
    bool speaking() const;

    Q_INVOKABLE void onUserText(const QString &text);
    Q_INVOKABLE void onVoiceModeToggle();
    Q_INVOKABLE void onSkipSpeech();
    Q_INVOKABLE void onRecordStart();
    Q_INVOKABLE void onRecordSend();
    Q_INVOKABLE void onRecordCancel();
    Q_INVOKABLE void toggleInputWindow();

    // The same as tasks a test can wait for.
    QCoro::Task<> recordStart();
    QCoro::Task<> recordSend();
    QCoro::Task<> recordCancel();
    QCoro::Task<> voiceModeToggle();
    QCoro::Task<> toggleInputWindowTask();

    // Called by the controller.
    void setPhase(Phase phase);
    void speakTutorText(const QString &text);
    void closeTurnWindowForProcessing();
    void stopTtsForSubmission();
    void onAsrResult(const AsrResult &result);
    void onAsrError(const AsrError &error);
    void onVoiceLevel(double level);
    void onTtsActivity(bool active);
    // Empties the buffer and the live text (a new round).
    void clearGathered();
    // Ends every timer and wait; nothing runs afterwards.
    void dispose();

Q_SIGNALS:
    void changed();
    void micLevelChanged();

private:
    // How a push-to-talk hold ended.
    enum class Release { none, send, cancel };

    // Ends the capture of a hold (stopped for a send, cancelled for a cancel), or, while the
    // capture is still starting, leaves the release for the start to take.
    QCoro::Task<> endHold(Release release);
    // Silences the tutor, then waits the pause before a capture starts (so the microphone does
    // not hear the speaker). The caller checks its own guard afterwards.
    QCoro::Task<> quietBeforeListening();
    // After the capture: a send submits what was gathered, a cancel drops it.
    void applyRelease(Release release);
    void openTurnWindowIfReady();
    void scheduleOpenWindowAfterSpeech();
    void submitToStage1(const QString &text);
    void upsertPendingBubble(const QString &text);
    void flushBufferedInput();
    void discardPendingBubble();
    void commitPendingToUser(const QString &text);
    void releaseInputLock();
    void resetOnset();
    void detectInputOnset(double level);
    void resetRecordingState();
    QCoro::Task<> exitVoiceModeOnError();
    void startVoiceWatchdog();
    void stopVoiceWatchdog();
    QCoro::Task<> onWatchdogTick();
    QCoro::Task<> restartAfterSpeech();
    QCoro::Task<> stopListeningWhileSpeaking();
    QCoro::Task<> delay(int ms);
    ClockTimer *makeTimer(bool singleShot);
    void startTimer(ClockTimer *timer, int ms);

    TrainingController &m_controller;
    Phase m_phase = Phase::booting;
    bool m_isRecording = false;
    bool m_voiceMode = false;
    bool m_inputWindowForced = false;
    bool m_inputLocked = false;
    bool m_awaitingSpeechEnd = false;
    bool m_quietSeen = false;
    QString m_liveText;
    QString m_bufferedText;
    double m_micLevel = 0;
    qint64 m_quietMs = 0;
    qint64 m_loudMs = 0;
    std::optional<qint64> m_lastLevelAt;
    qint64 m_lastLevelRepaint = std::numeric_limits<qint64>::min() / 2;
    // Push-to-talk: the hold that a start belongs to, and how it was released while the start
    // still waited.
    int m_hold = 0;
    bool m_startPending = false;
    Release m_releaseDuringStart = Release::none;
    ClockTimer *m_flushTimer = nullptr;
    ClockTimer *m_lockReleaseTimer = nullptr;
    ClockTimer *m_afterSpeechTimer = nullptr;
    ClockTimer *m_voiceWatchdog = nullptr;
    // Waits in progress; completed (so their coroutines end) when the screen closes.
    std::vector<std::shared_ptr<Completion<>>> m_delays;
    Lifetime m_lifetime;
};
