#pragma once

#include "platform/audio_player.h"

#include <QAudioSink>
#include <QBuffer>
#include <QPointer>

// AudioPlayer on Qt Multimedia: a QAudioSink reads the PCM of a RIFF/WAVE file from memory. The
// sink turning Idle after it was Active means every byte has been handed to the output, which is
// taken as playback complete.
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
    void releaseSink();

    QPointer<QAudioSink> m_sink;
    QBuffer m_buffer;
    QByteArray m_pcm;
    double m_volume = 1.0;
    bool m_wasActive = false;
    bool m_completed = false;
};
