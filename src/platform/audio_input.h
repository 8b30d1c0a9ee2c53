#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// The microphone as a stream of byte chunks of signed 16-bit little-endian PCM, 16 000 samples
// per second, one channel. A seam so that the recogniser can be driven without a sound server
// (and its permission refusal tested) while the real capture stays one small class.
class AudioInput : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~AudioInput() override = default;

    // Whether the microphone may be used at all; asked before every start.
    virtual bool hasPermission() = 0;
    // Starts capture; returns the failure text when it could not start.
    virtual std::optional<QString> start() = 0;
    // Stops capture; no chunk, failure or end is emitted afterwards. Harmless when not started.
    virtual void stop() = 0;

Q_SIGNALS:
    void chunk(const QByteArray &pcm);
    // The running capture broke; nothing follows.
    void failed(const QString &error);
    // The capture ended by itself (the device went away without an error).
    void ended();
};
