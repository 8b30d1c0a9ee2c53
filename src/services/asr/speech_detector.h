#pragma once

#include <vector>

// The voice-activity side of the recogniser: the circular sample buffer the captured audio waits
// in, and the Silero detector it is fed to in fixed windows. The service decides when and how
// much to feed; this seam only forwards to the library, so tests can count what reaches it.
class SpeechDetector
{
public:
    virtual ~SpeechDetector() = default;

    // Sample buffer.
    virtual void pushSamples(const float *samples, int count) = 0;
    virtual int bufferedSamples() const = 0;
    // Removes the `count` oldest buffered samples into `out` (count <= bufferedSamples()); `out`
    // is reused from chunk to chunk.
    virtual void takeSamples(int count, std::vector<float> &out) = 0;
    virtual void resetBuffer() = 0;

    // Detector.
    virtual void acceptWindow(const float *samples, int count) = 0;
    virtual bool hasSegment() const = 0;
    // Removes the oldest finished segment and returns its samples.
    virtual std::vector<float> popSegment() = 0;
    // Closes the unfinished segment, so that trailing speech becomes a segment.
    virtual void flush() = 0;
    // Drops queued segments and the detector's state.
    virtual void clear() = 0;
};
