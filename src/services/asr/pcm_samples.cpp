#include "services/asr/pcm_samples.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace pcmsamples {

std::vector<float> toSamples(const QByteArray &pcm)
{
    std::vector<float> samples;
    toSamples(pcm, samples);
    return samples;
}

void toSamples(const QByteArray &pcm, std::vector<float> &samples)
{
    const std::size_t count = static_cast<std::size_t>(pcm.size() / 2);
    samples.resize(count);
    const char *bytes = pcm.constData();
    // Scaling by a power of two is exact, so the product equals the quotient by 32768; written
    // this way (and with a plain load on little-endian machines) the loop vectorises.
    constexpr float scale = 1.0f / 32768.0f;
    for (std::size_t i = 0; i < count; ++i) {
        qint16 v;
        std::memcpy(&v, bytes + 2 * i, sizeof v);
        if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
            v = qFromLittleEndian(v);
        samples[i] = static_cast<float>(v) * scale;
    }
}

std::optional<double> nextLevel(double smoothed, const float *samples, std::size_t count)
{
    if (count == 0)
        return std::nullopt;
    // Four running sums let the compiler keep several lanes busy; the order of additions only
    // moves the last bits of a meter value.
    double partial[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        for (std::size_t lane = 0; lane < 4; ++lane)
            partial[lane] += static_cast<double>(samples[i + lane]) * samples[i + lane];
    }
    for (; i < count; ++i)
        partial[0] += static_cast<double>(samples[i]) * samples[i];
    const double sumOfSquares = (partial[0] + partial[1]) + (partial[2] + partial[3]);
    // The mean power without a square root, scaled so that ordinary speech moves the meter.
    const double meanSquare = sumOfSquares / static_cast<double>(count);
    const double value = std::clamp(3.0 * std::clamp(meanSquare, 0.0, 1.0), 0.0, 1.0);
    return 0.6 * smoothed + 0.4 * value;
}

} // namespace pcmsamples
