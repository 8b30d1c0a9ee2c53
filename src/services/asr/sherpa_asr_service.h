#pragma once

#include "platform/completion.h"
#include "platform/lifetime.h"
#include "services/asr/asr_service_interface.h"
#include "services/asr/private_model_copy.h"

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
class SherpaAsrService : public AsrService
{
    Q_OBJECT

public:
    // The recognition worker: a separate process in production, a fake in tests.
    using WorkerFactory = std::function<std::unique_ptr<WorkerChannel>()>;
    // Loads the speech runtime and creates the detector and its sample buffer; throws on failure.
    using DetectorFactory = std::function<std::unique_ptr<SpeechDetector>(const QString &vadModelPath)>;

    // Whether the speech runtime loads: nothing when it does, otherwise why not.
    using RuntimeCheck = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr int sampleRate = 16000;
    static constexpr int windowSize = 512;
    static constexpr int bufferCapacity = 480000;

    SherpaAsrService(std::unique_ptr<AsrModelStore> store, std::unique_ptr<AudioInput> recorder,
                     WorkerFactory workerFactory, DetectorFactory detectorFactory,
                     QObject *parent = nullptr);
    ~SherpaAsrService() override;

    // Checked before a model download, so that a runtime that cannot load is reported before
    // anything is fetched. None: no check.
    void setRuntimeCheck(RuntimeCheck check) { m_runtimeCheck = std::move(check); }

    QCoro::Task<bool> initialize() override;
    QCoro::Task<> startListening() override;
    QCoro::Task<> stopListening() override;
    QCoro::Task<> cancelListening() override;
    QCoro::Task<> dispose() override;
    bool isListening() const override { return m_listening; }

private:
    QCoro::Task<bool> initializeOnce();
    void releaseWorker();
    void onAudioChunk(const QByteArray &pcm);
    void emitLevel(const std::vector<float> &samples);
    void recognizeSegment();
    void decodeAndEmit(std::vector<float> samples);
    void onReplied(qint64 id, const WorkerMessage &reply);
    void onWorkerLost(const QString &detail);
    void stopCapture();
    // stopCapture, and the state of a service that is not listening.
    void endCapture();
    // Drops the audio the detector still holds.
    void dropHeldAudio();
    void emitError(const QString &message);

    std::unique_ptr<AsrModelStore> m_store;
    std::unique_ptr<AudioInput> m_recorder;
    WorkerFactory m_workerFactory;
    DetectorFactory m_detectorFactory;
    RuntimeCheck m_runtimeCheck;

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
    PrivateModelCopy m_vadCopy; // what the worker checked and the detector loads
    QString m_modelPath;
    QString m_tokensPath;
    double m_smoothedLevel = 0.0;
    bool m_listening = false;
    bool m_initialized = false;
    // The initialisation in progress: a call that overlaps it shares its outcome.
    std::shared_ptr<Completion<bool>> m_initializing;
    bool m_capturing = false;
    bool m_closed = false;
    // Decode requests awaiting their answer, by id; each slot emits the final result.
    std::map<qint64, std::function<void(const std::optional<QString> &)>> m_pending;
    qint64 m_lastRequestId = 0;
    Lifetime m_lifetime;
};
