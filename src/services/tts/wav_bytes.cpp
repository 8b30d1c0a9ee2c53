/*
 * Builds an in-memory PCM WAV with a 44-byte header from float samples. The samples are first
 * shaped in a float buffer (leading silence, gain, fade-in, clipping). The header is written next,
 * and then the buffer is quantised to 16-bit little-endian values.
 */
#include "services/tts/wav_bytes.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ttsaudio {

QByteArray wavBytes(const QList<float> &samples, int sampleRate)
{
    const int r = sampleRate;
    const qsizetype n = samples.size();
    // At 24000 Hz, lead is 480 samples and fade is 1920 samples, or n when the input is shorter.
    const qsizetype lead = std::lround(r * 20.0 / 1000.0);
    const qsizetype fade = std::min<qsizetype>(std::lround(r * 80.0 / 1000.0), n);

    // The signal is held as 32-bit floats before it is quantised.
    std::vector<float> buffer(size_t(lead + n), 0.0f);
    for (qsizetype i = 0; i < n; ++i) {
        double x = double(samples[i]) * 1.15;
        if (i < fade)
            x = x * double(i + 1) / double(fade);
        buffer[size_t(lead + i)] = float(std::clamp(x, -1.0, 1.0));
    }

    // Each mono 16-bit sample takes two bytes; the RIFF size field below is this value plus 36.
    const quint32 dataBytes = quint32(2 * (lead + n));
    QByteArray out(44 + qsizetype(dataBytes), Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(out.data());
    std::memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(36 + dataBytes, p + 4);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(1, p + 22);
    qToLittleEndian<quint32>(quint32(r), p + 24);
    // The byte rate is 2*r and the block alignment is 2, because one frame is a single 16-bit
    // sample.
    qToLittleEndian<quint32>(quint32(2 * r), p + 28);
    qToLittleEndian<quint16>(2, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, p + 40);
    uchar *pcm = p + 44;
    for (size_t i = 0; i < buffer.size(); ++i) {
        // The clamp to the 16-bit range is applied after rounding the scaled value.
        const long v = std::clamp<long>(std::lround(double(buffer[i]) * 32767.0), -32768, 32767);
        qToLittleEndian<qint16>(qint16(v), pcm + 2 * i);
    }
    return out;
}

} // namespace ttsaudio
