/*
 * Wraps the speech runtime's Silero detector and circular sample buffer, loaded into this process
 * through SherpaOnnxLibrary, behind the SpeechDetector interface. The constructor loads the
 * library and creates both objects or throws, releasing whatever it already made. Every other
 * method forwards a single library call, skips counts of zero or less, and copies library-owned
 * samples into a std::vector before freeing them.
 */
#include "services/asr/sherpa_speech_detector.h"

#include "worker/asr_worker.h"

#include <QFileInfo>

#include <stdexcept>

SherpaSpeechDetector::SherpaSpeechDetector(const QString &vadModelPath, int bufferCapacity, const QString &libraryPath)
    : m_modelPath(QFile::encodeName(vadModelPath))
{
    if (bufferCapacity <= 0) // the library ends the process on a capacity of 0 or less
        throw std::invalid_argument("the sample buffer needs a positive capacity");
    if (!m_lib.load(libraryPath))
        throw std::runtime_error(m_lib.errorString().toStdString());
    // The same settings the worker checked the file with.
    const sherpa::VadModelConfig config = asrworker::vadConfig(m_modelPath.constData());
    m_vad = m_lib.createVoiceActivityDetector(&config, asrworker::kVadBufferSeconds);
    if (!m_vad)
        throw std::runtime_error("cannot create the voice activity detector from " + vadModelPath.toStdString());
    m_buffer = m_lib.createCircularBuffer(bufferCapacity);
    if (!m_buffer) {
        // A constructor that throws runs no destructor, so the detector created above has to be
        // released here before throwing.
        m_lib.destroyVoiceActivityDetector(m_vad);
        m_vad = nullptr;
        throw std::runtime_error("cannot create the sample buffer");
    }
}

SherpaSpeechDetector::~SherpaSpeechDetector()
{
    if (m_buffer)
        m_lib.destroyCircularBuffer(m_buffer);
    if (m_vad)
        m_lib.destroyVoiceActivityDetector(m_vad);
}

void SherpaSpeechDetector::pushSamples(const float *samples, int count)
{
    if (count > 0)
        m_lib.circularBufferPush(m_buffer, samples, count);
}

int SherpaSpeechDetector::bufferedSamples() const
{
    return m_lib.circularBufferSize(m_buffer);
}

void SherpaSpeechDetector::takeSamples(int count, std::vector<float> &out)
{
    // Cleared first, so a count of zero or less, or a failed copy, leaves `out` empty instead of
    // holding the previous chunk's samples.
    out.clear();
    if (count <= 0)
        return;
    // Get copies `count` samples starting at the head, which is the oldest sample. They leave the
    // buffer only through the Pop below, after the copy has been taken and freed.
    const float *copy = m_lib.circularBufferGet(m_buffer, m_lib.circularBufferHead(m_buffer), count);
    if (!copy)
        return;
    out.assign(copy, copy + count);
    m_lib.circularBufferFree(copy);
    m_lib.circularBufferPop(m_buffer, count);
}

void SherpaSpeechDetector::resetBuffer()
{
    m_lib.circularBufferReset(m_buffer);
}

void SherpaSpeechDetector::acceptWindow(const float *samples, int count)
{
    if (count > 0)
        m_lib.voiceActivityDetectorAcceptWaveform(m_vad, samples, count);
}

bool SherpaSpeechDetector::hasSegment() const
{
    // The library returns nonzero for an empty queue, so 0 means at least one finished segment is
    // waiting.
    return m_lib.voiceActivityDetectorEmpty(m_vad) == 0;
}

std::vector<float> SherpaSpeechDetector::popSegment()
{
    std::vector<float> out;
    const sherpa::SpeechSegment *segment = m_lib.voiceActivityDetectorFront(m_vad);
    if (!segment)
        return out; // popping an empty queue is undefined in the library
    if (segment->samples && segment->n > 0)
        out.assign(segment->samples, segment->samples + segment->n);
    // The segment from Front is released on its own after its samples are copied out. Only then is
    // the queue entry popped.
    m_lib.destroySpeechSegment(segment);
    m_lib.voiceActivityDetectorPop(m_vad);
    return out;
}

void SherpaSpeechDetector::flush()
{
    m_lib.voiceActivityDetectorFlush(m_vad);
}

void SherpaSpeechDetector::clear()
{
    m_lib.voiceActivityDetectorReset(m_vad);
}
