#pragma once

#include "services/asr/asr_service_interface.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class AsrModelStore;
class AudioInput;
class SpeechDetector;
class WorkerChannel;
struct WorkerMessage;

// Offline recognition: microphone capture, a smoothed loudness level, Silero voice-activity
// segmentation on the main loop in 512-sample windows, and SenseVoice decoding in a separate
// worker process. Each finished segment yields an interim marker at once and, when the worker
// answers, one final result with the cleaned text.
class SherpaAsrServiceImpl : public AsrService
{
    Q_OBJECT

public:
    // The recognition worker: a separate process in production, a fake in tests.
    using WorkerFactory = std::function<std::unique_ptr<WorkerChannel>()>;
    // Loads the speech runtime and creates the detector and its sample buffer; throws on failure.
    using DetectorFactory = std::function<std::unique_ptr<SpeechDetector>(const QString &vadModelPath)>;

    static constexpr int sampleRate = 16000;
    static constexpr int windowSize = 512;
    static constexpr int bufferCapacity = 480000;

    SherpaAsrServiceImpl(std::unique_ptr<AsrModelStore> store, std::unique_ptr<AudioInput> recorder,
                         WorkerFactory workerFactory, DetectorFactory detectorFactory,
                         QObject *parent = nullptr);
    ~SherpaAsrServiceImpl() override;

    QCoro::Task<bool> initialize() override;
    QCoro::Task<> startListening() override;
    QCoro::Task<> stopListening() override;
    QCoro::Task<> cancelListening() override;
    QCoro::Task<> dispose() override;
    bool isListening() const override { return m_listening; }

    // Pure steps of the pipeline, public so they can be checked case by case.
    // Little-endian 16-bit PCM to floats in [-1, 1); an odd trailing byte is dropped.
    static std::vector<float> _toSamples(const QByteArray &pcm);
    // The same into a vector kept from chunk to chunk.
    static void _toSamples(const QByteArray &pcm, std::vector<float> &samples);
    // The next smoothed level after a chunk, or none for a chunk without samples.
    static std::optional<double> _nextLevel(double smoothed, const float *samples, std::size_t count);
    static QString _stripLangTag(const QString &text);
    static QString _cleanResult(const QString &text);
    static bool _isLowQuality(const QString &text);

Q_SIGNALS:
    // Internal: ends the wait of a call that overlapped a running initialisation.
    void _initializeFinished(bool ok);

private:
    QCoro::Task<bool> _initializeOnce();
    void _releaseWorker();
    void _onAudioChunk(const QByteArray &pcm);
    void _emitLevel(const std::vector<float> &samples);
    void _recognizeSegment();
    void _decodeAndEmit(std::vector<float> samples);
    void _onReplied(qint64 id, const WorkerMessage &reply);
    void _onWorkerLost(const QString &detail);
    void _stopCapture();
    void _emitError(const QString &message);

    std::unique_ptr<AsrModelStore> m_store;
    std::unique_ptr<AudioInput> m_recorder;
    WorkerFactory m_workerFactory;
    DetectorFactory m_detectorFactory;

    std::unique_ptr<SpeechDetector> m_detector;
    // The worker port: set once the worker has announced "ready".
    std::unique_ptr<WorkerChannel> m_worker;
    // A worker launched by a running initialisation that has not announced itself yet.
    std::unique_ptr<WorkerChannel> m_startingWorker;
    QList<QMetaObject::Connection> m_captureSubscription;
    QTimer m_restartTimer;
    // Kept from chunk to chunk, so that steady capture allocates nothing per chunk.
    std::vector<float> m_samples;
    std::vector<float> m_windows; // this chunk's whole windows on their way to the detector

    QString m_vadModelPath;
    QString m_modelPath;
    QString m_tokensPath;
    double m_smoothedLevel = 0.0;
    bool m_listening = false;
    bool m_initialized = false;
    bool m_initializing = false;
    bool m_capturing = false;
    bool m_closed = false;
    // Decode requests awaiting their answer, by id; each slot emits the final result.
    std::map<qint64, std::function<void(const std::optional<QString> &)>> m_pending;
    qint64 m_lastRequestId = 0;
};
