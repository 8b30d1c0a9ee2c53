#include "services/asr/sherpa_asr_service.h"

#include "platform/audio_input.h"
#include "platform/worker_channel.h"
#include "services/asr/asr_model_store.h"
#include "services/asr/pcm_samples.h"
#include "services/asr/recognition_text.h"
#include "services/asr/speech_detector.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>

#include <stdexcept>

namespace {

QString exceptionText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

SherpaAsrService::SherpaAsrService(std::unique_ptr<AsrModelStore> store,
                                   std::unique_ptr<AudioInput> recorder,
                                   WorkerFactory workerFactory, DetectorFactory detectorFactory,
                                   QObject *parent)
    : AsrService(parent),
      m_store(std::move(store)),
      m_recorder(std::move(recorder)),
      m_workerFactory(std::move(workerFactory)),
      m_detectorFactory(std::move(detectorFactory))
{
    m_restartTimer.setSingleShot(true);
    m_restartTimer.setInterval(100);
    // The pause before listening again is a minimum: a coarse timer may fire up to 5 % early.
    m_restartTimer.setTimerType(Qt::PreciseTimer);
}

SherpaAsrService::~SherpaAsrService()
{
    m_lifetime.end();
    // A call still waiting for the initialisation ends with false.
    if (m_initializing)
        m_initializing->complete(false);
    m_restartTimer.stop();
    for (const auto &c : std::as_const(m_captureSubscription))
        disconnect(c);
    if (m_recorder)
        m_recorder->stop();
    releaseWorker();
}

// ---- initialisation ---------------------------------------------------------------------------

QCoro::Task<bool> SherpaAsrService::initialize()
{
    if (m_initialized)
        co_return true;
    if (m_closed)
        co_return false;
    const AliveGuard alive = m_lifetime.guard();
    if (m_initializing) {
        // A second caller shares the outcome of the running attempt rather than starting another
        // download or worker beside it.
        const std::shared_ptr<Completion<bool>> running = m_initializing;
        auto finished = running->wait();
        const bool ok = co_await finished;
        co_return alive && ok;
    }
    // Waiters resume inside complete(), as listeners of a signal would.
    const auto finished = std::make_shared<Completion<bool>>();
    m_initializing = finished;
    auto attempt = initializeOnce();
    const bool ok = co_await attempt;
    if (!alive) {
        finished->complete(false);
        co_return false;
    }
    m_initializing.reset();
    finished->complete(ok);
    co_return ok;
}

QCoro::Task<bool> SherpaAsrService::initializeOnce()
{
    const AliveGuard alive = m_lifetime.guard();
    try {
        if (m_modelPath.isEmpty() || m_tokensPath.isEmpty()) {
            co_await m_store->migrateLayoutOnce();
            if (!alive)
                co_return false;
            const QString dir = m_store->asrDir();
            const bool ready = co_await m_store->isReady();
            if (!alive)
                co_return false;
            if (!ready) {
                if (!m_store->downloadAllowed()) {
                    if (!m_closed)
                        Q_EMIT downloadProgressChanged(-1.0);
                    co_return false;
                }
                // A runtime that cannot load makes the download useless: find out first.
                if (m_runtimeCheck) {
                    auto check = m_runtimeCheck();
                    const std::optional<QString> broken = co_await check;
                    if (!alive)
                        co_return false;
                    if (broken) {
                        if (!m_closed)
                            Q_EMIT downloadProgressChanged(-1.0);
                        throw std::runtime_error(broken->toStdString());
                    }
                }
                // Named first: GCC 12 mishandles lambda temporaries inside a co_await expression.
                AsrModelStore::ProgressCallback onProgress = [this, alive](double fraction) {
                    if (alive && !m_closed)
                        Q_EMIT downloadProgressChanged(fraction);
                };
                AsrModelStore::ErrorCallback onError = [this, alive](const QString &fileName, const QString &errorText) {
                    if (alive)
                        emitError(QStringLiteral("语音模型下载失败（") + fileName + QStringLiteral("）：") + errorText);
                };
                const bool fetched = co_await m_store->downloadAll(std::move(onProgress), std::move(onError));
                if (!alive)
                    co_return false;
                if (!fetched) {
                    emitError(QStringLiteral("语音模型下载失败，请检查网络后重试，或改用文字输入"));
                    co_return false;
                }
                if (!m_closed)
                    Q_EMIT downloadProgressChanged(1.0);
            }
            if (!m_closed)
                Q_EMIT downloadProgressChanged(-1.0);
            const QDir asrDir(dir);
            m_vadModelPath = asrDir.filePath(QStringLiteral("silero_vad.onnx"));
            m_modelPath = asrDir.filePath(QStringLiteral("sensevoice_model.int8.onnx"));
            m_tokensPath = asrDir.filePath(QStringLiteral("tokens.txt"));
        }

        // A bad model file ends the process that loads it, so the worker loads the recogniser and
        // checks the detector file before this process creates its own detector. Both use a
        // private copy of the detector file: the one in the model store may change in between.
        if (const std::optional<QString> failed = m_vadCopy.take(m_vadModelPath))
            throw std::runtime_error(failed->toStdString());
        releaseWorker();
        std::unique_ptr<WorkerChannel> worker = m_workerFactory();
        WorkerChannel *channel = worker.get();
        // Held aside until "ready": a worker still starting takes no requests.
        m_startingWorker = std::move(worker);
        channel->start(WorkerMessage(QVariantMap{
            {QStringLiteral("modelPath"), m_modelPath},
            {QStringLiteral("tokensPath"), m_tokensPath},
            {QStringLiteral("vadModelPath"), m_vadCopy.path()},
        }));
        auto workerStarted = qCoro(channel, &WorkerChannel::started);
        const auto [ready, detail] = co_await workerStarted;
        if (!alive)
            co_return false;
        worker = std::move(m_startingWorker);
        if (m_closed) {
            // Disposed while the worker was starting: it must not outlive the service.
            worker->shutdown();
            worker.release()->deleteLater();
            co_return false;
        }
        if (!ready) {
            worker.release()->deleteLater();
            throw std::runtime_error(detail.toStdString());
        }
        m_worker = std::move(worker);
        connect(m_worker.get(), &WorkerChannel::replied, this, &SherpaAsrService::onReplied);
        connect(m_worker.get(), &WorkerChannel::lost, this,
                [this](const QString &lostDetail, const QList<qint64> &) { onWorkerLost(lostDetail); });
        // Only the bytes the worker checked: a changed file could end this process.
        if (!m_vadCopy.intact())
            throw std::runtime_error("语音活动检测模型文件在校验后被改动，已拒绝加载");
        m_detector = m_detectorFactory(m_vadCopy.path());
        if (!m_detector)
            throw std::runtime_error("the voice activity detector could not be created");
        m_initialized = true;
        co_return true;
    } catch (const std::exception &e) {
        if (!alive)
            co_return false;
        // The worker that answered "error" takes no requests; none may wait on it.
        releaseWorker();
        m_detector.reset();
        m_initialized = false;
        emitError(QStringLiteral("离线语音识别引擎初始化失败: ") + exceptionText(e));
        co_return false;
    }
}

void SherpaAsrService::releaseWorker()
{
    if (!m_worker)
        return;
    disconnect(m_worker.get(), nullptr, this, nullptr);
    // May run inside one of the worker's own signals.
    m_worker.release()->deleteLater();
}

// ---- capture ----------------------------------------------------------------------------------

QCoro::Task<> SherpaAsrService::startListening()
{
    const AliveGuard alive = m_lifetime.guard();
    if (m_capturing) {
        co_await stopListening();
        if (!alive)
            co_return;
        // Let the sound server release the old stream before a new one opens.
        m_restartTimer.stop();
        m_restartTimer.start();
        co_await m_restartTimer;
        if (!alive)
            co_return;
    }
    const bool ready = co_await initialize();
    if (!alive)
        co_return;
    if (!ready) {
        emitError(QStringLiteral("离线语音识别未就绪，请使用文字输入"));
        co_return;
    }
    if (!m_recorder)
        co_return;
    try {
        if (!m_recorder->hasPermission()) {
            emitError(QStringLiteral("无麦克风权限，无法录音"));
            co_return;
        }
        // Subscribed before the start so that not even the first chunk is missed.
        m_captureSubscription = {
            connect(m_recorder.get(), &AudioInput::chunk, this, &SherpaAsrService::onAudioChunk),
            connect(m_recorder.get(), &AudioInput::failed, this,
                    [this](const QString &error) {
                        m_listening = false;
                        emitError(QStringLiteral("录音流异常: ") + error);
                    }),
            connect(m_recorder.get(), &AudioInput::ended, this, [this] { m_listening = false; }),
        };
        if (const std::optional<QString> failure = m_recorder->start())
            throw std::runtime_error(failure->toStdString());
        m_capturing = true;
        m_listening = true;
    } catch (const std::exception &e) {
        for (const auto &c : std::as_const(m_captureSubscription))
            disconnect(c);
        m_captureSubscription.clear();
        m_listening = false;
        emitError(QStringLiteral("启动录音失败: ") + exceptionText(e));
    }
}

void SherpaAsrService::stopCapture()
{
    for (const auto &c : std::as_const(m_captureSubscription))
        disconnect(c);
    m_captureSubscription.clear();
    if (m_recorder)
        m_recorder->stop();
}

void SherpaAsrService::endCapture()
{
    stopCapture();
    m_capturing = false;
    m_listening = false;
    m_smoothedLevel = 0.0;
}

void SherpaAsrService::dropHeldAudio()
{
    if (m_detector) {
        m_detector->resetBuffer();
        m_detector->clear();
    }
}

QCoro::Task<> SherpaAsrService::stopListening()
{
    endCapture();
    if (m_detector) {
        m_detector->flush();
        recognizeSegment();
    }
    // A listener may have disposed the service while the trailing segment was delivered.
    dropHeldAudio();
    co_return;
}

QCoro::Task<> SherpaAsrService::cancelListening()
{
    endCapture();
    dropHeldAudio();
    co_return;
}

// ---- audio handling ---------------------------------------------------------------------------

void SherpaAsrService::onAudioChunk(const QByteArray &pcm)
{
    pcmsamples::toSamples(pcm, m_samples);
    emitLevel(m_samples);
    if (!m_detector || m_samples.empty())
        return;
    m_detector->pushSamples(m_samples.data(), static_cast<int>(m_samples.size()));
    // Whole windows only: the detector decides speech or silence once per call, so other sizes
    // would blur the segment boundaries. Windows are taken while more than 512 samples wait
    // (exactly 512 waits for the next chunk); all of this chunk's windows leave the buffer in
    // one read, then go to the detector one by one, each followed by segment collection.
    const int buffered = m_detector->bufferedSamples();
    const int windows = buffered > windowSize ? (buffered - 1) / windowSize : 0;
    if (windows == 0)
        return;
    m_detector->takeSamples(windows * windowSize, m_windows);
    if (int(m_windows.size()) != windows * windowSize)
        return; // the buffer refused the range; never feed a short window
    const AliveGuard alive = m_lifetime.guard();
    for (int w = 0; w < windows && alive && m_detector; ++w) {
        m_detector->acceptWindow(m_windows.data() + std::size_t(w) * windowSize, windowSize);
        recognizeSegment();
    }
}

void SherpaAsrService::emitLevel(const std::vector<float> &samples)
{
    const std::optional<double> next = pcmsamples::nextLevel(m_smoothedLevel, samples.data(), samples.size());
    if (!next)
        return;
    m_smoothedLevel = *next;
    if (!m_closed)
        Q_EMIT levelChanged(m_smoothedLevel);
}

void SherpaAsrService::recognizeSegment()
{
    const AliveGuard alive = m_lifetime.guard();
    while (alive && m_detector && m_worker && m_detector->hasSegment()) {
        std::vector<float> samples = m_detector->popSegment();
        if (!m_closed)
            Q_EMIT resultReady(AsrResult::interimMarker());
        if (alive)
            decodeAndEmit(std::move(samples));
    }
}

void SherpaAsrService::decodeAndEmit(std::vector<float> samples)
{
    if (!m_worker)
        return;
    const qint64 id = ++m_lastRequestId;
    m_pending[id] = [this](const std::optional<QString> &answer) {
        // No answer: the recogniser failed on this segment, which keeps its marker only.
        if (!answer || m_closed)
            return;
        const QString text = recognitiontext::cleanResult(recognitiontext::stripLangTag(*answer));
        Q_EMIT resultReady(AsrResult::finalResult(recognitiontext::isLowQuality(text) ? QString() : text));
    };
    const WorkerMessage request(
        QVariantMap{
            {QStringLiteral("cmd"), QStringLiteral("decode")},
            {QStringLiteral("id"), id},
            {QStringLiteral("sampleRate"), qint64(sampleRate)},
        },
        QList<float>(samples.begin(), samples.end()));
    if (!m_worker->request(request))
        m_pending.erase(id); // nobody will answer: the same as a failed segment
}

void SherpaAsrService::onReplied(qint64 id, const WorkerMessage &reply)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    const auto slot = std::move(it->second);
    m_pending.erase(it);
    const QVariant text = reply.fields.value(QStringLiteral("text"));
    if (reply.boolean(QStringLiteral("error")) || text.typeId() != QMetaType::QString)
        slot(std::nullopt);
    else
        slot(text.toString());
}

void SherpaAsrService::onWorkerLost(const QString &detail)
{
    // Requests in flight will never be answered: release them, keeping their markers only.
    m_pending.clear();
    releaseWorker();
    // The next start brings up a fresh worker.
    m_initialized = false;
    emitError(QStringLiteral("离线语音识别引擎初始化失败: ") + detail);
}

// ---- disposal ---------------------------------------------------------------------------------

QCoro::Task<> SherpaAsrService::dispose()
{
    co_await stopListening();
    m_restartTimer.stop();
    // Closed first: nothing below may reach a listener, not even the failure of a worker that
    // is stopped while it starts.
    m_closed = true;
    // A model download started for this service stops waiting; another user of the same model
    // keeps it going.
    m_store->cancelDownload();
    if (m_startingWorker) {
        // Ends the initialisation waiting for it at once; that initialisation returns false.
        m_startingWorker->shutdown();
    }
    if (m_worker) {
        // The worker answers what it already has, then ends; those answers are no longer wanted.
        m_worker->shutdown();
        releaseWorker();
    }
    m_pending.clear();
    m_detector.reset();
    m_initialized = false;
    m_recorder.reset();
    co_return;
}

void SherpaAsrService::emitError(const QString &message)
{
    if (!m_closed)
        Q_EMIT errorOccurred(AsrError(message));
}
