/*
 * Plays WAV sounds through one QAudioSink that pulls from m_stream, which grows as sounds are
 * queued. m_ends holds each queued sound's end as a byte offset from the sink's start. A polling
 * timer compares these offsets with the sink's processed time and emits playbackComplete for each
 * sound passed. Once the queue is empty, a linger timer keeps the sink open so a following sound
 * can reuse it, then releases it. m_generation changes whenever a sink is opened or released, so
 * loops that emit signals can see that a receiver stopped or restarted the player.
 */
#include "platform/pcm_audio_player.h"

#include <QAudioFormat>
#include <QMediaDevices>
#include <QtEndian>


namespace {

struct WavData
{
    QAudioFormat format;
    QByteArray pcm;
};

// Walks the RIFF chunks; only "fmt " and "data" matter. Returns false for anything that is not a
// plain uncompressed WAVE file.
bool parseWav(const QByteArray &bytes, WavData &out)
{
    // The header is 12 bytes: "RIFF", a 4-byte size that is not checked here, then "WAVE".
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return false;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    qsizetype pos = 12;
    bool haveFormat = false;
    int channels = 0, rate = 0, bits = 0, tag = 0;
    // Each chunk has an 8-byte header, a 4-byte id followed by a little-endian size.
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(p + pos + 4);
        const qsizetype body = pos + 8;
        const qsizetype available = bytes.size() - body;
        if (id == "fmt ") {
            // The fields read lie within the first 16 bytes: the tag at 0, channels at 2, rate at
            // 4, bits per sample at 14.
            if (size < 16 || available < 16)
                return false;
            tag = qFromLittleEndian<quint16>(p + body);
            channels = qFromLittleEndian<quint16>(p + body + 2);
            rate = int(qFromLittleEndian<quint32>(p + body + 4));
            bits = qFromLittleEndian<quint16>(p + body + 14);
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat)
                return false;
            // A data chunk whose declared size runs past the buffer is cut to the bytes present;
            // any chunks after it are ignored.
            out.pcm = bytes.mid(body, qMin<qsizetype>(size, available));
            break;
        }
        // Chunk bodies are padded to an even length: a 17-byte chunk advances 8 + 17 + 1 = 26
        // bytes.
        pos = body + size + (size & 1);
    }
    if (!haveFormat || channels < 1 || rate < 1)
        return false;
    out.format.setChannelCount(channels);
    out.format.setSampleRate(rate);
    // Tag 1 is integer PCM and tag 3 is IEEE float; only these four tag-and-width pairs are
    // accepted.
    if (tag == 1 && bits == 16)
        out.format.setSampleFormat(QAudioFormat::Int16);
    else if (tag == 1 && bits == 32)
        out.format.setSampleFormat(QAudioFormat::Int32);
    else if (tag == 1 && bits == 8)
        out.format.setSampleFormat(QAudioFormat::UInt8);
    else if (tag == 3 && bits == 32)
        out.format.setSampleFormat(QAudioFormat::Float);
    else
        return false;
    return true;
}

} // namespace

PcmAudioPlayer::PcmAudioPlayer(QObject *parent)
    : AudioPlayer(parent)
{
    m_stream.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_progressTimer.setInterval(kProgressPollMs);
    m_progressTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_progressTimer, &QTimer::timeout, this, &PcmAudioPlayer::checkProgress);
    m_lingerTimer.setSingleShot(true);
    m_lingerTimer.setInterval(kLingerMs);
    connect(&m_lingerTimer, &QTimer::timeout, this, &PcmAudioPlayer::releaseSink);
}

PcmAudioPlayer::~PcmAudioPlayer()
{
    releaseSink();
}

void PcmAudioPlayer::setVolume(double volume)
{
    // Clamped: 1.5 becomes 1.0 and -0.2 becomes 0.
    m_volume = qBound(0.0, volume, 1.0);
    if (m_sink)
        m_sink->setVolume(m_volume);
}

bool PcmAudioPlayer::play(const QByteArray &bytes, const QString &mimeType)
{
    // The sounds cut off are dropped without playbackComplete, and the new sound then starts on a
    // fresh sink.
    releaseSink();
    return enqueue(bytes, mimeType);
}

bool PcmAudioPlayer::enqueue(const QByteArray &bytes, const QString &mimeType)
{
    if (mimeType != QLatin1String("audio/wav") && mimeType != QLatin1String("audio/x-wav"))
        return false;
    WavData wav;
    if (!parseWav(bytes, wav))
        return false;
    // A sound in another format is accepted only when nothing is queued; the lingering sink is
    // then dropped and a new one opened.
    if (m_sink && wav.format != m_format) {
        // One stream has one format: a sound of another one waits until the stream is empty.
        if (!m_ends.isEmpty())
            return false;
        releaseSink();
    }
    if (m_sink) {
        // Stopping the linger timer keeps the reused sink from being released under the new sound.
        m_lingerTimer.stop();
        m_ends.append(m_stream.append(wav.pcm) - m_streamStart);
    } else if (!openSink(wav.format, wav.pcm)) {
        return false;
    }
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
    return true;
}

bool PcmAudioPlayer::openSink(const QAudioFormat &format, const QByteArray &pcm)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;
    // A new generation lets a checkProgress loop still running for the earlier sink see the
    // change.
    ++m_generation;
    m_format = format;
    m_stream.clear();
    m_stream.setFrameBytes(format.bytesPerFrame());
    m_handedOver.invalidate();
    // The sink's played position counts from its start; the first sound is there before it.
    m_streamStart = m_stream.position();
    m_ends.append(m_stream.append(pcm) - m_streamStart);
    auto *sink = new QAudioSink(device, format, this);
    m_sink = sink;
    sink->setVolume(m_volume);
    // The buffer holds kBufferMs of audio; bytesForDuration takes microseconds, hence the factor
    // of 1000.
    sink->setBufferSize(format.bytesForDuration(qint64(kBufferMs) * 1000));
    connect(sink, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
        // Only an error stop of the current sink counts; a clean stop or a replaced sink is
        // ignored.
        if (sink != m_sink || state != QAudio::StoppedState || sink->error() == QAudio::NoError)
            return;
        // The device went away: what was queued will not be heard, and nobody may wait for it.
        const qsizetype pending = m_ends.size();
        releaseSink();
        const QPointer<PcmAudioPlayer> self(this);
        // One completion per dropped sound; the loop stops if a receiver deleted the player.
        for (qsizetype i = 0; i < pending && self; ++i)
            Q_EMIT playbackComplete();
    });
    sink->start(&m_stream);
    if (sink->error() == QAudio::OpenError || sink->state() == QAudio::StoppedState) {
        releaseSink();
        return false;
    }
    m_progressTimer.start();
    return true;
}

qint64 PcmAudioPlayer::usecsFor(qint64 bytes) const
{
    const int frame = m_format.bytesPerFrame();
    const int rate = m_format.sampleRate();
    if (frame <= 0 || rate <= 0)
        return 0;
    // Dividing by the frame size first counts whole frames. Example: 16-bit stereo at 48 000 Hz
    // has 4-byte frames, so 96 000 bytes give 24 000 frames, or 500 000 µs.
    return bytes / frame * 1000000 / rate;
}

void PcmAudioPlayer::checkProgress()
{
    if (!m_sink || m_ends.isEmpty()) {
        m_progressTimer.stop();
        return;
    }
    const qint64 played = m_sink->processedUSecs();
    const quint64 generation = m_generation;
    const QPointer<PcmAudioPlayer> self(this);
    while (!m_ends.isEmpty()) {
        const qint64 end = m_ends.first();
        bool done = played >= usecsFor(end);
        // Fallback for when processed time lags: once the stream has handed all of a sound's bytes
        // to the sink, the sound counts as done kMaxDrainMs later.
        if (!done && m_stream.position() - m_streamStart >= end) {
            if (!m_handedOver.isValid())
                m_handedOver.start();
            done = m_handedOver.elapsed() >= kMaxDrainMs;
        }
        if (!done)
            break;
        m_ends.removeFirst();
        // Reset so the next sound's drain wait starts from its own hand-over.
        m_handedOver.invalidate();
        Q_EMIT playbackComplete();
        // The receiver may have stopped, restarted or deleted the player.
        if (!self || generation != m_generation)
            return;
    }
    if (m_ends.isEmpty()) {
        m_progressTimer.stop();
        // All sounds are done. Polling stops, and the linger timer leaves time for an enqueue to
        // reuse the sink.
        m_lingerTimer.start();
    }
}

void PcmAudioPlayer::stop()
{
    releaseSink();
}

// Drops every queued sound without emitting.
void PcmAudioPlayer::releaseSink()
{
    m_progressTimer.stop();
    m_lingerTimer.stop();
    m_ends.clear();
    m_handedOver.invalidate();
    m_stream.clear();
    if (m_sink) {
        ++m_generation;
        QAudioSink *sink = m_sink;
        m_sink.clear();
        // Disconnecting before stop() keeps the stateChanged handler from reacting to this stop.
        // deleteLater is used because this can run inside one of the sink's own signals.
        disconnect(sink, nullptr, this, nullptr);
        sink->stop();
        sink->deleteLater();
    }
}
