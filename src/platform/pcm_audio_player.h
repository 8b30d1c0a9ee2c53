#pragma once

#include "platform/audio_player.h"
#include "platform/pcm_stream_device.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTimer>

// AudioPlayer on Qt Multimedia: one QAudioSink pulls the PCM of RIFF/WAVE sounds from a queue
// (PcmStreamDevice). Queued sounds follow each other in that one stream, sample after sample;
// between two sounds that were not queued in time the stream carries silence rather than
// stopping. A sound is complete once the stream's played position has passed its last sample, so
// the end reported is the end heard. A stream left with nothing to play is closed after a while.
class PcmAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    explicit PcmAudioPlayer(QObject *parent = nullptr);
    ~PcmAudioPlayer() override;

    void setVolume(double volume) override;
    // Both accept "audio/wav" with integer PCM (8, 16 or 32 bit) or 32-bit float samples.
    bool play(const QByteArray &bytes, const QString &mimeType) override;
    bool enqueue(const QByteArray &bytes, const QString &mimeType) override;
    void stop() override;

private:
    static constexpr int kProgressPollMs = 5;
    // A sound handed over this long ago counts as heard even when the backend's played position
    // never gets there.
    static constexpr int kMaxDrainMs = 2000;
    // The output buffer: how far the stream runs ahead of what is heard.
    static constexpr int kBufferMs = 200;
    // An open stream with nothing to play is closed after this long.
    static constexpr int kLingerMs = 1000;

    // Opens a stream of `format` that starts with `pcm`.
    bool openSink(const QAudioFormat &format, const QByteArray &pcm);
    void releaseSink();
    void checkProgress();
    qint64 usecsFor(qint64 bytes) const;

    QPointer<QAudioSink> m_sink;
    QAudioFormat m_format;
    PcmStreamDevice m_stream;
    qint64 m_streamStart = 0; // the device's position when the sink started
    QList<qint64> m_ends;     // positions in the sink's stream at which the queued sounds end, in order
    double m_volume = 1.0;
    quint64 m_generation = 0; // counts the streams opened and closed
    QTimer m_progressTimer;   // polls the played position while sounds are queued
    QTimer m_lingerTimer;
    QElapsedTimer m_handedOver; // since the first queued sound was entirely handed to the sink
};
