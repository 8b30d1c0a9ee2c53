#pragma once

#include "platform/pcm_audio_player.h"

#include <QList>

// The real player, keeping a copy of every sound it was given (to compare with what was heard).
class KeepingAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    explicit KeepingAudioPlayer(QList<QByteArray> *played) : m_played(played)
    {
        connect(&m_player, &AudioPlayer::playbackComplete, this, &AudioPlayer::playbackComplete);
    }
    void setVolume(double volume) override { m_player.setVolume(volume); }
    bool play(const QByteArray &bytes, const QString &mimeType) override
    {
        m_played->append(bytes);
        return m_player.play(bytes, mimeType);
    }
    bool enqueue(const QByteArray &bytes, const QString &mimeType) override
    {
        m_played->append(bytes);
        return m_player.enqueue(bytes, mimeType);
    }
    void stop() override { m_player.stop(); }

private:
    QList<QByteArray> *m_played;
    PcmAudioPlayer m_player;
};
