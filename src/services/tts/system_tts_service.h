#pragma once

#include "platform/system_speech_engine.h"
#include "services/tts/tts_service_interface.h"

#include <QList>

#include <memory>

// The device voice: hands each queued text to the operating system's text-to-speech, one after
// the other. activityChanged's `true` comes from the platform's start event (one per utterance); the
// `false` comes when the queue is done, on a cancel or error event, or on stop.
class SystemTtsService : public TtsService
{
    Q_OBJECT
public:
    // `engine` is the platform's text-to-speech (QtSystemSpeechEngine in the app).
    explicit SystemTtsService(std::unique_ptr<SystemSpeechEngine> engine, QObject *parent = nullptr);
    ~SystemTtsService() override;

    QCoro::Task<void> initialize(QString language) override;
    QCoro::Task<void> speak(QString text, QString language) override;
    QCoro::Task<void> stop() override;
    void setRate(double rate) override;
    void setPitch(double pitch) override;
    QCoro::Task<void> dispose() override;
    bool isActive() const override { return m_speaking; }

    double rate() const { return m_rate; }
    double pitch() const { return m_pitch; }

private:
    // One queued utterance: the text and the language to speak it in.
    struct QueuedUtterance
    {
        QString text;
        QString language;
    };

    bool initializeSync(const QString &language);
    void playNextItem();
    void onStart();
    void onCompletion();
    void onCancel();
    void finish();
    void emitActivity(bool active);

    std::unique_ptr<SystemSpeechEngine> m_engine;
    QList<QueuedUtterance> m_queue;
    bool m_speaking = false;
    bool m_cancelled = false;
    double m_rate = 1.0;
    double m_pitch = 1.0;
    bool m_initialised = false;
    // After dispose both event sources are closed: nothing is emitted any more.
    bool m_closed = false;
};
