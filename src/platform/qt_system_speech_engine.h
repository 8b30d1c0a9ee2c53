#pragma once

#include "platform/system_speech_engine.h"

#include <QTextToSpeech>

// SystemSpeechEngine on Qt TextToSpeech. Qt reports a state, not events, so the events are read
// from its transitions: Ready → Speaking is a start, Speaking → Ready a completion, the error
// state an error. Qt's rate and pitch run from -1 to 1 with 0 as normal; the application's scale
// has 1.0 as normal, so the value passed to Qt is (value − 1) clamped to -1..1.
class QtSystemSpeechEngine : public SystemSpeechEngine
{
    Q_OBJECT
public:
    // engine: a Qt TextToSpeech plugin name ("flite", "speechd", "sapi", …); empty picks Qt's default.
    explicit QtSystemSpeechEngine(const QString &engine = QString(), QObject *parent = nullptr);

    void setAwaitSpeakCompletion(bool await) override;
    bool setLanguage(const QString &tag) override;
    bool setSpeechRate(double rate) override;
    bool setPitch(double pitch) override;
    bool speak(const QString &text) override;
    void stop() override;

private:
    // Made on first use: some engines start a speech server as soon as they are created.
    QTextToSpeech *m_backend();
    void onStateChanged(QTextToSpeech::State state);

    QString m_engineName;
    QTextToSpeech *m_tts = nullptr;
    QTextToSpeech::State m_last = QTextToSpeech::Ready;
    // Set by stop(): the transition back to Ready that the stop causes is not a completion.
    bool m_stopping = false;
};
