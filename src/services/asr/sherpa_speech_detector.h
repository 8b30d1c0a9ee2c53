#pragma once

#include "worker/sherpa_onnx_api.h"
#include "services/asr/speech_detector.h"

#include <QByteArray>
#include <QString>

// The Silero detector and circular sample buffer of the speech runtime, in this process. Create
// it only after the recognition worker has loaded the same detector file: a file the library
// rejects ends the process that loads it.
class SherpaSpeechDetector : public SpeechDetector
{
public:
    // Loads the runtime from `libraryPath` and creates the detector (settings of the recogniser)
    // and a buffer of `bufferCapacity` samples. Throws std::runtime_error with the reason.
    SherpaSpeechDetector(const QString &vadModelPath, int bufferCapacity,
                         const QString &libraryPath = SherpaOnnxLibrary::defaultPath());
    ~SherpaSpeechDetector() override;
    SherpaSpeechDetector(const SherpaSpeechDetector &) = delete;
    SherpaSpeechDetector &operator=(const SherpaSpeechDetector &) = delete;

    void pushSamples(const float *samples, int count) override;
    int bufferedSamples() const override;
    void takeSamples(int count, std::vector<float> &out) override;
    void resetBuffer() override;

    void acceptWindow(const float *samples, int count) override;
    bool hasSegment() const override;
    std::vector<float> popSegment() override;
    void flush() override;
    // A full reset, not the library's Clear: Clear drops only finished segments and leaves speech
    // in progress inside the detector, which would then reappear at the front of the next
    // utterance after a cancel.
    void clear() override;

private:
    SherpaOnnxLibrary m_lib;
    QByteArray m_modelPath; // the configuration points into it
    const sherpa::VoiceActivityDetector *m_vad = nullptr;
    const sherpa::CircularBuffer *m_buffer = nullptr;
};
