#pragma once

#include <QByteArray>
#include <QList>

namespace ttsaudio {

// One rendered sentence as an in-memory mono 16-bit WAV: 20 ms of silence first, then the
// samples raised by 1.15 with an 80 ms linear fade-in (over all of them when shorter), clipped.
QByteArray wavBytes(const QList<float> &samples, int sampleRate);

} // namespace ttsaudio
