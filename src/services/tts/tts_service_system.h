#pragma once

#include "platform/system_speech_engine.h"
#include "services/tts/tts_service_interface.h"

#include <QList>

#include <memory>

// One queued utterance of the device voice: the text and the language to speak it in.
struct _SystemTtsItem
{
    QString text;
    QString language;
};

// The device voice: hands each queued text to the operating system's text-to-speech, one after
// the other. onActivity's `true` comes from the platform's start event (one per utterance); the
// `false` comes when the queue is done, on a cancel or error event, or on stop.
class TtsServiceSystemImpl : public TtsService
{
    Q_OBJECT
public:
    // Without an engine, the platform's default text-to-speech is used.
    explicit TtsServiceSystemImpl(std::unique_ptr<SystemSpeechEngine> engine = {}, QObject *parent = nullptr);
    ~TtsServiceSystemImpl() override;

    QCoro::Task<void> initialize(QString language) override;
    QCoro::Task<void> speak(QString text, QString language) override;
    QCoro::Task<void> stop() override;
    void setRate(double rate) override;
    void setPitch(double pitch) override;
    QCoro::Task<void> dispose() override;
    bool isActive() const override { return _speaking; }

    double rate() const { return _rate; }
    double pitch() const { return _pitch; }

private:
    bool _initializeSync(const QString &language);
    void _playNextItem();
    void _onStart();
    void _onCompletion();
    void _onCancel();
    void _finish();
    void _emitActivity(bool active);

    std::unique_ptr<SystemSpeechEngine> _engine;
    QList<_SystemTtsItem> _queue;
    bool _speaking = false;
    bool _cancelled = false;
    double _rate = 1.0;
    double _pitch = 1.0;
    bool _initialised = false;
    // After dispose both event sources are closed: nothing is emitted any more.
    bool _closed = false;
};
