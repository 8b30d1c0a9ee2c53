#pragma once

#include "platform/audio_player.h"

#include <QAudioSink>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

// AudioPlayer on Qt Multimedia: a QAudioSink reads the PCM of a RIFF/WAVE file from memory. The
// sink turning Idle after it was Active means every byte has been handed to the output; playback
// is complete once the stream's played position has also reached the end of the sound, so that a
// next sound never cuts off what the sound server still holds.
class PcmAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    explicit PcmAudioPlayer(QObject *parent = nullptr);
    ~PcmAudioPlayer() override;

    void setVolume(double volume) override;
    // Accepts "audio/wav" with integer PCM (8, 16 or 32 bit) or 32-bit float samples.
    bool play(const QByteArray &bytes, const QString &mimeType) override;
    void stop() override;

private:
    static constexpr int kDrainPollMs = 5;
    static constexpr int kMaxDrainMs = 2000;

    void releaseSink();
    void checkDrained();

    QPointer<QAudioSink> m_sink;
    QBuffer m_buffer;
    QByteArray m_pcm;
    double m_volume = 1.0;
    bool m_wasActive = false;
    bool m_completed = false;
    qint64 m_durationUs = 0;
    QTimer m_drainTimer; // polls the played position once everything was handed over
    QElapsedTimer m_drainStopwatch;
};
