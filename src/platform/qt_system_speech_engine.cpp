/*
 * Drives a QTextToSpeech, created lazily by m_backend, and turns its stateChanged transitions into
 * started, completed and errorOccurred signals. m_last keeps the previous state so that each
 * transition can be judged. m_stopping marks a return to Ready caused by stop(), so that it is not
 * reported as a completion. setLanguage and speak call m_backend before they use m_tts directly.
 */
#include "platform/qt_system_speech_engine.h"

#include <QLocale>
#include <QVoice>

#include <algorithm>

QtSystemSpeechEngine::QtSystemSpeechEngine(const QString &engine, QObject *parent)
    : SystemSpeechEngine(parent)
    , m_engineName(engine)
{
}

QTextToSpeech *QtSystemSpeechEngine::m_backend()
{
    if (!m_tts) {
        m_tts = m_engineName.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(m_engineName, this);
        m_last = m_tts->state();
        connect(m_tts, &QTextToSpeech::stateChanged, this, &QtSystemSpeechEngine::onStateChanged);
    }
    return m_tts;
}

void QtSystemSpeechEngine::setAwaitSpeakCompletion(bool)
{
    // Qt's say() never blocks: completion is always learnt from the state change.
}

bool QtSystemSpeechEngine::setLanguage(const QString &tag)
{
    const QLocale wanted(tag);
    const QList<QLocale> locales = m_backend()->availableLocales();
    // An exact locale match is tried first, then any region of the same language. The result
    // compares the language actually applied, since setLocale may not take the one asked for.
    auto match = std::find(locales.begin(), locales.end(), wanted);
    if (match == locales.end()) {
        // Same language in another region (en-GB for en-US) beats a refusal.
        match = std::find_if(locales.begin(), locales.end(),
                             [&](const QLocale &l) { return l.language() == wanted.language(); });
        if (match == locales.end())
            return false;
    }
    m_tts->setLocale(*match);
    return m_tts->locale().language() == wanted.language();
}

static double toQtScale(double value)
{
    // The application's 1.5 becomes 0.5, 2.5 is clamped to 1, and 0 to -1.
    return std::clamp(value - 1.0, -1.0, 1.0);
}

bool QtSystemSpeechEngine::setSpeechRate(double rate)
{
    m_backend()->setRate(toQtScale(rate));
    return true;
}

bool QtSystemSpeechEngine::setPitch(double pitch)
{
    m_backend()->setPitch(toQtScale(pitch));
    return true;
}

bool QtSystemSpeechEngine::speak(const QString &text)
{
    // A backend already in Error refuses; the state is checked again after say() because the call
    // itself may fail.
    if (m_backend()->state() == QTextToSpeech::Error)
        return false;
    m_stopping = false;
    m_tts->say(text);
    return m_tts->state() != QTextToSpeech::Error;
}

void QtSystemSpeechEngine::stop()
{
    if (!m_tts)
        return;
    // The flag is set only while something plays. A stop from Ready causes no return to Ready, and
    // a flag set then would swallow the next real completion.
    if (m_tts->state() == QTextToSpeech::Speaking || m_tts->state() == QTextToSpeech::Paused)
        m_stopping = true;
    m_tts->stop();
}

void QtSystemSpeechEngine::onStateChanged(QTextToSpeech::State state)
{
    const QTextToSpeech::State previous = m_last;
    m_last = state;
    switch (state) {
    case QTextToSpeech::Speaking:
        // Paused to Speaking is a resume, not a new start.
        if (previous != QTextToSpeech::Speaking && previous != QTextToSpeech::Paused)
            Q_EMIT started();
        break;
    case QTextToSpeech::Ready:
        if (previous == QTextToSpeech::Speaking || previous == QTextToSpeech::Paused) {
            if (m_stopping)
                m_stopping = false;
            else
                Q_EMIT completed();
        }
        break;
    case QTextToSpeech::Error:
        // Emitted on each entry into the Error state, whatever the previous state.
        Q_EMIT errorOccurred(m_tts->errorString());
        break;
    case QTextToSpeech::Paused:
        break;
    }
}
