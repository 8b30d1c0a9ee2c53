#include "services/asr/asr_service_sherpa.h"

#include "platform/audio_input.h"
#include "platform/worker_channel.h"
#include "services/asr/asr_model_store.h"
#include "services/asr/speech_detector.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// The recogniser's text is filtered with ECMAScript semantics: \s there covers the Unicode
// spaces too (the ideographic space above all, common in Chinese text), while \w stays ASCII.
// PCRE's \s without Unicode properties is ASCII only, so the class is spelled out.
const QString kSpace = QStringLiteral(
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]");

const QRegularExpression &langTagPattern()
{
    static const QRegularExpression re(kSpace + QStringLiteral("*<\\|?([A-Za-z0-9_]+)\\|?>"));
    return re;
}

const QRegularExpression &spaceRunPattern()
{
    static const QRegularExpression re(kSpace + QStringLiteral("+"));
    return re;
}

const QRegularExpression &meaningfulCharPattern()
{
    static const QRegularExpression re(QStringLiteral("[a-zA-Z0-9_\\x{4E00}-\\x{9FFF}]"));
    return re;
}

// Trimming with the same notion of white space as the patterns above.
QString trimSpace(const QString &s)
{
    static const QRegularExpression edges(QStringLiteral("^%1+|%1+$").arg(kSpace));
    QString out = s;
    return out.remove(edges);
}

QString exceptionText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

SherpaAsrServiceImpl::SherpaAsrServiceImpl(std::unique_ptr<AsrModelStore> store,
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
}

SherpaAsrServiceImpl::~SherpaAsrServiceImpl()
{
    m_restartTimer.stop();
    for (const auto &c : std::as_const(m_captureSubscription))
        disconnect(c);
    if (m_recorder)
        m_recorder->stop();
    _releaseWorker();
}

// ---- pure steps -------------------------------------------------------------------------------

std::vector<float> SherpaAsrServiceImpl::_toSamples(const QByteArray &pcm)
{
    std::vector<float> samples;
    _toSamples(pcm, samples);
    return samples;
}

void SherpaAsrServiceImpl::_toSamples(const QByteArray &pcm, std::vector<float> &samples)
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

std::optional<double> SherpaAsrServiceImpl::_nextLevel(double smoothed, const float *samples, std::size_t count)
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

QString SherpaAsrServiceImpl::_stripLangTag(const QString &text)
{
    const QRegularExpressionMatch m = langTagPattern().match(text);
    if (!m.hasMatch())
        return text;
    return trimSpace(text.mid(m.capturedEnd()));
}

QString SherpaAsrServiceImpl::_cleanResult(const QString &text)
{
    QString out = text;
    out.replace(spaceRunPattern(), QStringLiteral(" "));
    return trimSpace(out);
}

bool SherpaAsrServiceImpl::_isLowQuality(const QString &text)
{
    return text.isEmpty() || !meaningfulCharPattern().match(text).hasMatch();
}

// ---- initialisation ---------------------------------------------------------------------------

QCoro::Task<bool> SherpaAsrServiceImpl::initialize()
{
    if (m_initialized)
        co_return true;
    if (m_closed)
        co_return false;
    QPointer<SherpaAsrServiceImpl> self(this);
    if (m_initializing) {
        // A second caller shares the outcome of the running attempt rather than starting another
        // download or worker beside it.
        const bool ok = co_await qCoro(this, &SherpaAsrServiceImpl::_initializeFinished);
        co_return self && ok;
    }
    m_initializing = true;
    const bool ok = co_await _initializeOnce();
    if (!self)
        co_return false;
    m_initializing = false;
    Q_EMIT _initializeFinished(ok);
    co_return ok;
}

QCoro::Task<bool> SherpaAsrServiceImpl::_initializeOnce()
{
    QPointer<SherpaAsrServiceImpl> self(this);
    try {
        if (m_modelPath.isEmpty() || m_tokensPath.isEmpty()) {
            co_await m_store->migrateLayoutOnce();
            if (!self)
                co_return false;
            const QString dir = m_store->asrDir();
            const bool ready = co_await m_store->isReady();
            if (!self)
                co_return false;
            if (!ready) {
                if (!m_store->downloadAllowed()) {
                    if (!m_closed)
                        Q_EMIT downloadProgress(-1.0);
                    co_return false;
                }
                // Named first: GCC 12 mishandles lambda temporaries inside a co_await expression.
                AsrModelStore::ProgressCallback onProgress = [self](double fraction) {
                    if (self && !self->m_closed)
                        Q_EMIT self->downloadProgress(fraction);
                };
                AsrModelStore::ErrorCallback onError = [self](const QString &fileName, const QString &errorText) {
                    if (self)
                        self->_emitError(QStringLiteral("语音模型下载失败（") + fileName + QStringLiteral("）：") + errorText);
                };
                const bool fetched = co_await m_store->downloadAll(std::move(onProgress), std::move(onError));
                if (!self)
                    co_return false;
                if (!fetched) {
                    _emitError(QStringLiteral("语音模型下载失败，请检查网络后重试，或改用文字输入"));
                    co_return false;
                }
                if (!m_closed)
                    Q_EMIT downloadProgress(1.0);
            }
            if (!m_closed)
                Q_EMIT downloadProgress(-1.0);
            const QDir asrDir(dir);
            m_vadModelPath = asrDir.filePath(QStringLiteral("silero_vad.onnx"));
            m_modelPath = asrDir.filePath(QStringLiteral("sensevoice_model.int8.onnx"));
            m_tokensPath = asrDir.filePath(QStringLiteral("tokens.txt"));
        }

        // A bad model file ends the process that loads it, so the worker loads the recogniser and
        // checks the detector file before this process creates its own detector.
        _releaseWorker();
        std::unique_ptr<WorkerChannel> worker = m_workerFactory();
        WorkerChannel *channel = worker.get();
        // Held aside until "ready": a worker still starting takes no requests.
        m_startingWorker = std::move(worker);
        channel->start(WorkerMessage(QVariantMap{
            {QStringLiteral("modelPath"), m_modelPath},
            {QStringLiteral("tokensPath"), m_tokensPath},
            {QStringLiteral("vadModelPath"), m_vadModelPath},
        }));
        const auto [ready, detail] = co_await qCoro(channel, &WorkerChannel::started);
        if (!self)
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
        connect(m_worker.get(), &WorkerChannel::replied, this, &SherpaAsrServiceImpl::_onReplied);
        connect(m_worker.get(), &WorkerChannel::lost, this,
                [this](const QString &lostDetail, const QList<qint64> &) { _onWorkerLost(lostDetail); });
        m_detector = m_detectorFactory(m_vadModelPath);
        if (!m_detector)
            throw std::runtime_error("the voice activity detector could not be created");
        m_initialized = true;
        co_return true;
    } catch (const std::exception &e) {
        if (!self)
            co_return false;
        // The worker that answered "error" takes no requests; none may wait on it.
        _releaseWorker();
        m_detector.reset();
        m_initialized = false;
        _emitError(QStringLiteral("离线语音识别引擎初始化失败: ") + exceptionText(e));
        co_return false;
    }
}

void SherpaAsrServiceImpl::_releaseWorker()
{
    if (!m_worker)
        return;
    disconnect(m_worker.get(), nullptr, this, nullptr);
    // May run inside one of the worker's own signals.
    m_worker.release()->deleteLater();
}

// ---- capture ----------------------------------------------------------------------------------

QCoro::Task<> SherpaAsrServiceImpl::startListening()
{
    QPointer<SherpaAsrServiceImpl> self(this);
    if (m_capturing) {
        co_await stopListening();
        if (!self)
            co_return;
        // Let the sound server release the old stream before a new one opens.
        m_restartTimer.stop();
        m_restartTimer.start();
        co_await m_restartTimer;
        if (!self)
            co_return;
    }
    const bool ready = co_await initialize();
    if (!self)
        co_return;
    if (!ready) {
        _emitError(QStringLiteral("离线语音识别未就绪，请使用文字输入"));
        co_return;
    }
    if (!m_recorder)
        co_return;
    try {
        if (!m_recorder->hasPermission()) {
            _emitError(QStringLiteral("无麦克风权限，无法录音"));
            co_return;
        }
        // Subscribed before the start so that not even the first chunk is missed.
        m_captureSubscription = {
            connect(m_recorder.get(), &AudioInput::chunk, this, &SherpaAsrServiceImpl::_onAudioChunk),
            connect(m_recorder.get(), &AudioInput::failed, this,
                    [this](const QString &error) {
                        m_listening = false;
                        _emitError(QStringLiteral("录音流异常: ") + error);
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
        _emitError(QStringLiteral("启动录音失败: ") + exceptionText(e));
    }
}

void SherpaAsrServiceImpl::_stopCapture()
{
    for (const auto &c : std::as_const(m_captureSubscription))
        disconnect(c);
    m_captureSubscription.clear();
    if (m_recorder)
        m_recorder->stop();
}

QCoro::Task<> SherpaAsrServiceImpl::stopListening()
{
    _stopCapture();
    m_capturing = false;
    m_listening = false;
    m_smoothedLevel = 0.0;
    if (m_detector) {
        m_detector->flush();
        _recognizeSegment();
    }
    // A listener may have disposed the service while the trailing segment was delivered.
    if (m_detector) {
        m_detector->resetBuffer();
        m_detector->clear();
    }
    co_return;
}

QCoro::Task<> SherpaAsrServiceImpl::cancelListening()
{
    _stopCapture();
    m_capturing = false;
    m_listening = false;
    m_smoothedLevel = 0.0;
    if (m_detector) {
        m_detector->resetBuffer();
        m_detector->clear();
    }
    co_return;
}

// ---- audio handling ---------------------------------------------------------------------------

void SherpaAsrServiceImpl::_onAudioChunk(const QByteArray &pcm)
{
    _toSamples(pcm, m_samples);
    _emitLevel(m_samples);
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
    QPointer<SherpaAsrServiceImpl> self(this);
    for (int w = 0; w < windows && self && m_detector; ++w) {
        m_detector->acceptWindow(m_windows.data() + std::size_t(w) * windowSize, windowSize);
        _recognizeSegment();
    }
}

void SherpaAsrServiceImpl::_emitLevel(const std::vector<float> &samples)
{
    const std::optional<double> next = _nextLevel(m_smoothedLevel, samples.data(), samples.size());
    if (!next)
        return;
    m_smoothedLevel = *next;
    if (!m_closed)
        Q_EMIT level(m_smoothedLevel);
}

void SherpaAsrServiceImpl::_recognizeSegment()
{
    QPointer<SherpaAsrServiceImpl> self(this);
    while (self && m_detector && m_worker && m_detector->hasSegment()) {
        std::vector<float> samples = m_detector->popSegment();
        if (!m_closed)
            Q_EMIT results(AsrResult::interimMarker());
        if (self)
            _decodeAndEmit(std::move(samples));
    }
}

void SherpaAsrServiceImpl::_decodeAndEmit(std::vector<float> samples)
{
    if (!m_worker)
        return;
    const qint64 id = ++m_lastRequestId;
    m_pending[id] = [this](const std::optional<QString> &answer) {
        // No answer: the recogniser failed on this segment, which keeps its marker only.
        if (!answer || m_closed)
            return;
        const QString text = _cleanResult(_stripLangTag(*answer));
        Q_EMIT results(AsrResult::finalResult(_isLowQuality(text) ? QString() : text));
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

void SherpaAsrServiceImpl::_onReplied(qint64 id, const WorkerMessage &reply)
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

void SherpaAsrServiceImpl::_onWorkerLost(const QString &detail)
{
    // Requests in flight will never be answered: release them, keeping their markers only.
    m_pending.clear();
    _releaseWorker();
    // The next start brings up a fresh worker.
    m_initialized = false;
    _emitError(QStringLiteral("离线语音识别引擎初始化失败: ") + detail);
}

// ---- disposal ---------------------------------------------------------------------------------

QCoro::Task<> SherpaAsrServiceImpl::dispose()
{
    co_await stopListening();
    m_restartTimer.stop();
    // Closed first: nothing below may reach a listener, not even the failure of a worker that
    // is stopped while it starts.
    m_closed = true;
    if (m_startingWorker) {
        // Ends the initialisation waiting for it at once; that initialisation returns false.
        m_startingWorker->shutdown();
    }
    if (m_worker) {
        // The worker answers what it already has, then ends; those answers are no longer wanted.
        m_worker->shutdown();
        _releaseWorker();
    }
    m_pending.clear();
    m_detector.reset();
    m_initialized = false;
    m_recorder.reset();
    co_return;
}

void SherpaAsrServiceImpl::_emitError(const QString &message)
{
    if (!m_closed)
        Q_EMIT errors(AsrError(message));
}
