#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Plays in-memory sounds on the default audio output. play() starts a sound at once, cutting off
// whatever plays; enqueue() lines a sound up behind the ones playing or queued, to follow on
// without a gap. playbackComplete is emitted once for each sound, in order, when it has been heard
// to its end; stop() and play() drop the sounds they cut off without it. Deleting the player
// releases the device.
class AudioPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioPlayer() override = default;

    // 0..1, applies at once, also to the sound now playing.
    virtual void setVolume(double volume) = 0;
    // False when the sound cannot be started (unsupported data, no output device).
    virtual bool play(const QByteArray &bytes, const QString &mimeType) = 0;
    // As play(), but behind the sounds already playing or queued. Also false when the sound
    // cannot join them (another sample format); it can be queued once they have ended.
    virtual bool enqueue(const QByteArray &bytes, const QString &mimeType) = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void playbackComplete();
};
