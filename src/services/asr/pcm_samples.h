#pragma once

#include <QByteArray>

#include <cstddef>
#include <optional>
#include <vector>

// The recogniser's first steps on a captured chunk: pure functions.
namespace pcmsamples {

// Little-endian 16-bit PCM to floats in [-1, 1); an odd trailing byte is dropped.
std::vector<float> toSamples(const QByteArray &pcm);
// The same into a vector kept from chunk to chunk (resized to fit).
void toSamples(const QByteArray &pcm, std::vector<float> &samples);

// The next smoothed loudness level after a chunk: 0.6 × the previous one plus 0.4 × three times
// the chunk's mean power, clamped to [0, 1]. None for a chunk without samples.
std::optional<double> nextLevel(double smoothed, const float *samples, std::size_t count);

} // namespace pcmsamples
