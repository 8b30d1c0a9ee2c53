#include "platform/pcm_audio_player.h"

#include <QAudioFormat>
#include <QMediaDevices>
#include <QtEndian>

#include <climits>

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
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return false;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    qsizetype pos = 12;
    bool haveFormat = false;
    int channels = 0, rate = 0, bits = 0, tag = 0;
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(p + pos + 4);
        const qsizetype body = pos + 8;
        const qsizetype available = bytes.size() - body;
        if (id == "fmt ") {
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
            out.pcm = bytes.mid(body, qMin<qsizetype>(size, available));
            break;
        }
        pos = body + size + (size & 1);
    }
    if (!haveFormat || channels < 1 || rate < 1)
        return false;
    out.format.setChannelCount(channels);
    out.format.setSampleRate(rate);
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
    m_drainTimer.setInterval(kDrainPollMs);
    m_drainTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_drainTimer, &QTimer::timeout, this, &PcmAudioPlayer::checkDrained);
}

void PcmAudioPlayer::checkDrained()
{
    if (!m_sink || m_completed) {
        m_drainTimer.stop();
        return;
    }
    // The played position of the stream reaches the end of the sound; a backend whose position
    // never gets there ends after the longest latency a sound server holds back.
    const bool heard = m_sink->processedUSecs() >= m_durationUs;
    if (!heard && m_drainStopwatch.elapsed() < kMaxDrainMs)
        return;
    m_drainTimer.stop();
    m_completed = true;
    Q_EMIT playbackComplete();
}

PcmAudioPlayer::~PcmAudioPlayer()
{
    releaseSink();
}

void PcmAudioPlayer::setVolume(double volume)
{
    m_volume = qBound(0.0, volume, 1.0);
    if (m_sink)
        m_sink->setVolume(m_volume);
}

bool PcmAudioPlayer::play(const QByteArray &bytes, const QString &mimeType)
{
    releaseSink();
    if (mimeType != QLatin1String("audio/wav") && mimeType != QLatin1String("audio/x-wav"))
        return false;
    WavData wav;
    if (!parseWav(bytes, wav))
        return false;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return false;

    m_pcm = wav.pcm;
    m_durationUs = wav.format.durationForBytes(qint32(qMin<qsizetype>(m_pcm.size(), INT_MAX)));
    m_buffer.setData(m_pcm);
    if (!m_buffer.open(QIODevice::ReadOnly))
        return false;
    m_wasActive = false;
    m_completed = false;
    auto *sink = new QAudioSink(device, wav.format, this);
    m_sink = sink;
    sink->setVolume(m_volume);
    connect(sink, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
        if (sink != m_sink)
            return;
        if (state == QAudio::ActiveState)
            m_wasActive = true;
        // Idle after Active: the buffer has run dry, everything was handed to the output. The
        // sound server still holds the last part; the end is reported once that was played.
        const bool drained = state == QAudio::IdleState && (m_wasActive || m_buffer.atEnd());
        if (drained && !m_completed && !m_drainTimer.isActive()) {
            m_drainStopwatch.start();
            m_drainTimer.start();
        }
    });
    sink->start(&m_buffer);
    if (sink->error() == QAudio::OpenError || sink->state() == QAudio::StoppedState) {
        releaseSink();
        return false;
    }
    return true;
}

void PcmAudioPlayer::stop()
{
    releaseSink();
}

void PcmAudioPlayer::releaseSink()
{
    m_drainTimer.stop();
    if (m_sink) {
        QAudioSink *sink = m_sink;
        m_sink.clear();
        disconnect(sink, nullptr, this, nullptr);
        sink->stop();
        sink->deleteLater();
    }
    m_buffer.close();
}
