#include "widgets/mic_gesture.h"

MicGesture::MicGesture(QObject *parent) : QObject(parent)
{
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(holdDelayMs);
    connect(&m_holdTimer, &QTimer::timeout, this, &MicGesture::holdTimerFired);
}

void MicGesture::setLocked(bool value)
{
    if (m_locked == value)
        return;
    m_locked = value;
    Q_EMIT lockedChanged();
}

void MicGesture::setVoiceMode(bool value)
{
    if (m_voiceMode == value)
        return;
    m_voiceMode = value;
    Q_EMIT voiceModeChanged();
}

void MicGesture::setTtsSpeaking(bool value)
{
    if (m_ttsSpeaking == value)
        return;
    m_ttsSpeaking = value;
    Q_EMIT ttsSpeakingChanged();
}

void MicGesture::press()
{
    // A locked button registers no gesture at all, so its release later does nothing either.
    if (m_locked || m_pressed)
        return;
    m_pressed = true;
    m_holdTimer.stop();
    if (m_voiceMode) {
        m_tapPending = false;
    } else {
        m_tapPending = true;
        m_holdTimer.start();
    }
    Q_EMIT flagsChanged();
}

void MicGesture::holdTimerFired()
{
    // Otherwise the flags stay as they are and the release is handled as a tap.
    if (!m_pressed || !m_tapPending || m_locked || m_voiceMode)
        return;
    m_tapPending = false;
    m_holding = true;
    Q_EMIT flagsChanged();
    Q_EMIT recordStart();
}

void MicGesture::move(double y)
{
    if (!m_holding)
        return;
    const bool armed = y < -cancelDistance;
    if (armed == m_cancelArmed)
        return;
    m_cancelArmed = armed;
    Q_EMIT flagsChanged();
    Q_EMIT recCancelChanged(armed);
}

void MicGesture::release()
{
    if (!m_pressed)
        return;
    const bool wasHolding = m_holding;
    const bool wasArmed = m_cancelArmed;
    const bool wasTap = m_tapPending;
    reset();
    if (wasArmed)
        Q_EMIT recCancelChanged(false);
    if (m_voiceMode) {
        // A press of any length leaves voice mode.
        Q_EMIT voiceModeToggle();
    } else if (wasHolding) {
        if (wasArmed)
            Q_EMIT recordCancel();
        else
            Q_EMIT recordSend();
    } else if (!wasTap) {
        // The press began in voice mode, which has ended since: nothing to do.
    } else if (m_ttsSpeaking) {
        Q_EMIT skipSpeech();
    } else {
        Q_EMIT voiceModeToggle();
    }
}

void MicGesture::abort()
{
    if (!m_pressed)
        return;
    if (m_holding && !m_voiceMode) {
        if (!m_cancelArmed) {
            m_cancelArmed = true;
            Q_EMIT recCancelChanged(true);
        }
        release();
        return;
    }
    const bool wasArmed = m_cancelArmed;
    reset();
    if (wasArmed)
        Q_EMIT recCancelChanged(false);
}

void MicGesture::reset()
{
    m_holdTimer.stop();
    m_pressed = false;
    m_tapPending = false;
    m_holding = false;
    m_cancelArmed = false;
    Q_EMIT flagsChanged();
}
