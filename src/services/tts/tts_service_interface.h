#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

// Reading text aloud, behind one interface with two engines: the offline synthesiser
// (OfflineTtsService) and the operating system's voice (SystemTtsService).
//
// Speech failures never reach the caller: every operation completes normally, and a failed or
// stopped run shows up as `false` on activityChanged. Both signals are broadcast streams: delivered at
// once to whoever is connected, lost when nobody is.
class TtsService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TtsService() override = default;

    // Prepares the engine; the caller passes "zh-CN". Safe to call again.
    virtual QCoro::Task<void> initialize(QString language) = 0;
    // Queues the text after whatever is queued and starts speaking when idle. Text that is empty
    // after trimming is ignored. The language tag ("en-US" / "zh-CN") is used by the device voice.
    virtual QCoro::Task<void> speak(QString text, QString language) = 0;
    // Drops everything queued, cuts off what is playing and reports `false`, even when idle.
    virtual QCoro::Task<void> stop() = 0;
    // 1.0 is normal; applies to speech that starts after the call.
    virtual void setRate(double rate) = 0;
    // 1.0 is normal; the offline engine has no pitch.
    virtual void setPitch(double pitch) = 0;
    // Releases the engine's resources; the owner does not use the service afterwards.
    virtual QCoro::Task<void> dispose() = 0;
    // True between the `true` and the `false` of activityChanged.
    virtual bool isActive() const = 0;

Q_SIGNALS:
    // true: speech output has begun; false: the service has gone quiet (done, failed or stopped).
    void activityChanged(bool active);
    // Offline model download: a fraction 0..1 while it runs, -1 when no download is running.
    void downloadProgressChanged(double fraction);
};
