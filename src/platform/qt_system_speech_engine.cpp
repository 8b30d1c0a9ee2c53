#include "platform/qt_system_speech_engine.h"

#include <QLocale>
#include <QVoice>

#include <algorithm>

QtSystemSpeechEngine::QtSystemSpeechEngine(const QString &engine, QObject *parent)
    : SystemSpeechEngine(parent)
    , _engineName(engine)
{
}

QTextToSpeech *QtSystemSpeechEngine::_backend()
{
    if (!_tts) {
        _tts = _engineName.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(_engineName, this);
        _last = _tts->state();
        connect(_tts, &QTextToSpeech::stateChanged, this, &QtSystemSpeechEngine::_onStateChanged);
    }
    return _tts;
}

void QtSystemSpeechEngine::setAwaitSpeakCompletion(bool)
{
    // Qt's say() never blocks: completion is always learnt from the state change.
}

bool QtSystemSpeechEngine::setLanguage(const QString &tag)
{
    const QLocale wanted(tag);
    const QList<QLocale> locales = _backend()->availableLocales();
    auto match = std::find(locales.begin(), locales.end(), wanted);
    if (match == locales.end()) {
        // Same language in another region (en-GB for en-US) beats a refusal.
        match = std::find_if(locales.begin(), locales.end(),
                             [&](const QLocale &l) { return l.language() == wanted.language(); });
        if (match == locales.end())
            return false;
    }
    _tts->setLocale(*match);
    return _tts->locale().language() == wanted.language();
}

static double toQtScale(double value)
{
    return std::clamp(value - 1.0, -1.0, 1.0);
}

bool QtSystemSpeechEngine::setSpeechRate(double rate)
{
    _backend()->setRate(toQtScale(rate));
    return true;
}

bool QtSystemSpeechEngine::setPitch(double pitch)
{
    _backend()->setPitch(toQtScale(pitch));
    return true;
}

bool QtSystemSpeechEngine::speak(const QString &text)
{
    if (_backend()->state() == QTextToSpeech::Error)
        return false;
    _stopping = false;
    _tts->say(text);
    return _tts->state() != QTextToSpeech::Error;
}

void QtSystemSpeechEngine::stop()
{
    if (!_tts)
        return;
    if (_tts->state() == QTextToSpeech::Speaking || _tts->state() == QTextToSpeech::Paused)
        _stopping = true;
    _tts->stop();
}

void QtSystemSpeechEngine::_onStateChanged(QTextToSpeech::State state)
{
    const QTextToSpeech::State previous = _last;
    _last = state;
    switch (state) {
    case QTextToSpeech::Speaking:
        if (previous != QTextToSpeech::Speaking && previous != QTextToSpeech::Paused)
            Q_EMIT started();
        break;
    case QTextToSpeech::Ready:
        if (previous == QTextToSpeech::Speaking || previous == QTextToSpeech::Paused) {
            if (_stopping)
                _stopping = false;
            else
                Q_EMIT completed();
        }
        break;
    case QTextToSpeech::Error:
        Q_EMIT errorOccurred(_tts->errorString());
        break;
    case QTextToSpeech::Paused:
        break;
    }
}
