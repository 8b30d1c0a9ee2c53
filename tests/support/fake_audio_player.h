/*
 * Plays sounds by timer alone: play() starts one at once and drops the queue, enqueue() lines one
 * up behind the current sound, and each timeout starts the next. Starts, ends, markers and volumes
 * go into a shared State the test reads, with times measured on its clock.
 */
#pragma once

#include "platform/audio_player.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <memory>

// A player that "plays" each sound for playMs and records what it was given. Queued sounds start
// the moment the one before them ends.
class FakeAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    struct State
    {
        int playMs = 10; // below 0: as long as the sound lasts
        bool failPlay = false;
        QList<int> playedMarkers;  // the marker of each sound started
        QList<double> volumes;     // every volume set, in order
        QList<qint64> playStartMs; // when each play began (ms on `clock`)
        QList<qint64> playEndMs;   // when each play reported its end
        int stops = 0;
        bool playing = false;
        QElapsedTimer clock;
        State() { clock.start(); }
    };

    explicit FakeAudioPlayer(std::shared_ptr<State> shared) : m_state(std::move(shared))
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The next sound begins before playbackComplete is emitted, so a listener sees playing
        // true again while sounds remain; one end is logged per finished sound.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_state->playing = false;
            m_state->playEndMs.append(m_state->clock.elapsed());
            if (!m_queue.isEmpty()) {
                const Sound next = m_queue.takeFirst();
                begin(next);
            }
            Q_EMIT playbackComplete();
        });
    }

    // Reads the last 16-bit little-endian sample and scales it back to a marker, e.g. 113 / 32767
    // / 1.15 * 1000 ≈ 2.999, which rounds to 3.
    static int markerOf(const QByteArray &wav)
    {
        const auto *p = reinterpret_cast<const uchar *>(wav.constData());
        const qint16 last = qFromLittleEndian<qint16>(p + wav.size() - 2);
        return int(std::lround(last / 32767.0 / 1.15 * 1000.0));
    }

    void setVolume(double volume) override { m_state->volumes.append(volume); }
    bool play(const QByteArray &bytes, const QString &mimeType) override
    {
        if (m_state->failPlay || mimeType != QLatin1String("audio/wav"))
            return false;
        m_queue.clear();
        begin(soundOf(bytes));
        return true;
    }
    // When idle this is play(); otherwise the sound waits its turn. failPlay or a non-WAV type
    // refuses it and leaves the queue untouched.
    bool enqueue(const QByteArray &bytes, const QString &mimeType) override
    {
        if (!m_state->playing)
            return play(bytes, mimeType);
        if (m_state->failPlay || mimeType != QLatin1String("audio/wav"))
            return false;
        m_queue.append(soundOf(bytes));
        return true;
    }
    // Ends silently: no playEndMs entry, no playbackComplete, and any queued sounds are dropped.
    void stop() override
    {
        ++m_state->stops;
        m_state->playing = false;
        m_queue.clear();
        m_timer.stop();
    }

private:
    struct Sound
    {
        int marker = 0;
        int ms = 0;
    };
    // With playMs below 0 the duration comes from the byte count and the rate read at byte 24,
    // e.g. 2400 16-bit samples at 24000: (4844 - 44) / 2 * 1000 / 24000 = 100 ms.
    Sound soundOf(const QByteArray &bytes) const
    {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        const int rate = int(qFromLittleEndian<quint32>(p + 24));
        return {markerOf(bytes), m_state->playMs >= 0 ? m_state->playMs : int((bytes.size() - 44) / 2 * 1000LL / rate)};
    }
    void begin(const Sound &sound)
    {
        m_state->playedMarkers.append(sound.marker);
        m_state->playStartMs.append(m_state->clock.elapsed());
        m_state->playing = true;
        m_timer.start(sound.ms);
    }

    std::shared_ptr<State> m_state;
    QTimer m_timer;
    QList<Sound> m_queue;
};
