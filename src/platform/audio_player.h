#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Plays one in-memory sound at a time on the default audio output. playbackComplete is emitted
// once when a sound has been played to its end; a stop() or a newer play() ends the current
// sound without it. Deleting the player releases the device.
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
    virtual void stop() = 0;

Q_SIGNALS:
    void playbackComplete();
};
