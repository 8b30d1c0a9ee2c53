#pragma once

#include "platform/audio_input.h"
#include "services/asr/asr_model_store.h"
#include "services/asr/asr_service_interface.h"
#include "services/asr/recognition_worker.h"
#include "services/asr/speech_detector.h"

#include <QCoroTimer>
#include <QList>
#include <QPointer>
#include <QTimer>

#include <deque>

// Test doubles for the recogniser's seams. Each records what the service asked of it and lets
// the test play the other side by hand.

class FakeModelStore : public AsrModelStore
{
public:
    struct State
    {
        bool ready = true;
        bool allowed = false;
        bool downloadSucceeds = true;
        QList<double> progressToReport{0.5, 1.0};
        QList<QPair<QString, QString>> errorsToReport;
        int migrateCalls = 0;
        int readyChecks = 0;
        int downloads = 0;
    };

    explicit FakeModelStore(std::shared_ptr<State> state, QString dir = QStringLiteral("/models/asr"))
        : m_state(std::move(state)), m_dir(std::move(dir))
    {
    }

    QCoro::Task<> migrateLayoutOnce() override
    {
        ++m_state->migrateCalls;
        co_return;
    }
    QString asrDir() override { return m_dir; }
    QCoro::Task<bool> isReady() override
    {
        ++m_state->readyChecks;
        co_return m_state->ready;
    }
    bool downloadAllowed() override { return m_state->allowed; }
    // Reports every scripted error, then every progress value, all before returning; ready turns
    // true only on success, so a later isReady() sees the download's outcome. With the defaults
    // the service sees progress 0.5 then 1.0 and a true result.
    QCoro::Task<bool> downloadAll(ProgressCallback onProgress, ErrorCallback onError) override
    {
        ++m_state->downloads;
        for (const auto &[file, text] : std::as_const(m_state->errorsToReport))
            onError(file, text);
        for (double p : std::as_const(m_state->progressToReport))
            onProgress(p);
        if (m_state->downloadSucceeds)
            m_state->ready = true;
        co_return m_state->downloadSucceeds;
    }

private:
    std::shared_ptr<State> m_state;
    QString m_dir;
};

class FakeAudioInput : public AudioInput
{
public:
    bool permission = true;
    std::optional<QString> startFailure;
    int starts = 0;
    int stops = 0;
    bool running = false;

    bool hasPermission() override { return permission; }
    // A scripted failure is returned as is and leaves running false; otherwise the input counts as
    // running until stop().
    std::optional<QString> start() override
    {
        ++starts;
        if (startFailure)
            return startFailure;
        running = true;
        return std::nullopt;
    }
    void stop() override
    {
        ++stops;
        running = false;
    }
    // The test plays the sound server: it picks each chunk's bytes and the moment the stream
    // breaks.
    void feed(const QByteArray &pcm) { Q_EMIT chunk(pcm); }
    void breakStream(const QString &text) { Q_EMIT failed(text); }
};

class FakeWorker : public RecognitionWorker
{
public:
    struct Request
    {
        qint64 id;
        std::size_t samples;
        int sampleRate;
    };
    struct State
    {
        std::optional<QString> startOutcome;
        int startDelayMs = 0;
        int starts = 0;
        int disposes = 0;
        QString modelPath, tokensPath, vadPath;
        QList<Request> requests;
        // Set by each new worker's constructor and cleared by QPointer when that worker is
        // destroyed, so it points at the most recently built worker while that worker lives.
        QPointer<FakeWorker> current;
    };

    explicit FakeWorker(std::shared_ptr<State> state) : m_state(std::move(state)) { m_state->current = this; }

    // Records the paths it was given, then, when startDelayMs is positive, waits on a single-shot
    // timer so a test can act while the start is pending; the scripted outcome, empty by default,
    // is returned afterwards.
    QCoro::Task<std::optional<QString>> start(QString modelPath, QString tokensPath, QString vadPath) override
    {
        ++m_state->starts;
        m_state->modelPath = modelPath;
        m_state->tokensPath = tokensPath;
        m_state->vadPath = vadPath;
        if (m_state->startDelayMs > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(m_state->startDelayMs);
            co_await timer;
        }
        co_return m_state->startOutcome;
    }
    // Keeps only the request's id, sample count and rate; no answer comes until the test calls
    // answer() with that id.
    void decode(qint64 id, const std::vector<float> &samples, int sampleRate) override
    {
        m_state->requests.append({id, samples.size(), sampleRate});
    }
    void dispose() override { ++m_state->disposes; }

    void answer(qint64 id, const std::optional<QString> &text) { Q_EMIT answered(id, text); }
    void die(const QString &detail) { Q_EMIT lost(detail); }

private:
    std::shared_ptr<State> m_state;
};

// The buffer behaves like the library's (a FIFO of samples); the detector records every window
// and produces segments when the test arms it.
class FakeDetector : public SpeechDetector
{
public:
    struct State
    {
        QList<int> windows;
        // Segment lengths the detector will report after the next window.
        QList<int> segmentsOnNextWindow;
        // Length of the unfinished speech a flush turns into a segment (0: none).
        int unfinished = 0;
        int flushes = 0;
        int clears = 0;
        int bufferResets = 0;
        QString vadPath;
    };

    explicit FakeDetector(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    // pushSamples and takeSamples keep the buffer first-in first-out: pushing 3 then 2 samples and
    // taking 4 leaves only the last pushed sample.
    void pushSamples(const float *samples, int count) override { m_buffer.insert(m_buffer.end(), samples, samples + count); }
    int bufferedSamples() const override { return static_cast<int>(m_buffer.size()); }
    // count must not exceed bufferedSamples(); the samples are copied out before they are erased.
    std::vector<float> takeSamples(int count) override
    {
        std::vector<float> out(m_buffer.begin(), m_buffer.begin() + count);
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + count);
        return out;
    }
    void resetBuffer() override
    {
        ++m_state->bufferResets;
        m_buffer.clear();
    }
    // Sample values are ignored: only the window length is recorded, and lengths armed since the
    // last window are queued once, so arming {8000} yields one segment after the next window and
    // none after the one after it.
    void acceptWindow(const float *, int count) override
    {
        m_state->windows.append(count);
        for (int n : std::as_const(m_state->segmentsOnNextWindow))
            m_segments.push_back(n);
        m_state->segmentsOnNextWindow.clear();
    }
    bool hasSegment() const override { return !m_segments.empty(); }
    // Callers check hasSegment() first; a queued length n becomes n samples of 0.1, so a segment
    // of 8000 reaches the worker as 8000 samples.
    std::vector<float> popSegment() override
    {
        const int n = m_segments.front();
        m_segments.pop_front();
        return std::vector<float>(static_cast<std::size_t>(n), 0.1f);
    }
    // Unfinished speech becomes at most one segment: it is reset to 0, so a second flush adds
    // nothing.
    void flush() override
    {
        ++m_state->flushes;
        if (m_state->unfinished > 0)
            m_segments.push_back(m_state->unfinished);
        m_state->unfinished = 0;
    }
    // Drops queued segments and unfinished speech but leaves the sample buffer, which only
    // resetBuffer() empties.
    void clear() override
    {
        ++m_state->clears;
        m_segments.clear();
        m_state->unfinished = 0;
    }

private:
    std::shared_ptr<State> m_state;
    std::deque<float> m_buffer;
    std::deque<int> m_segments;
};

// Everything a service emitted, in order.
struct AsrRecorder
{
    QList<AsrResult> results;
    QList<QString> errors;
    QList<double> levels;
    QList<double> progress;

    // Each connection uses the service as its context, so it ends when the service is destroyed;
    // errors keep only the message text.
    void attach(AsrService *service)
    {
        QObject::connect(service, &AsrService::results, service, [this](const AsrResult &r) { results.append(r); });
        QObject::connect(service, &AsrService::errors, service, [this](const AsrError &e) { errors.append(e.message()); });
        QObject::connect(service, &AsrService::level, service, [this](double v) { levels.append(v); });
        QObject::connect(service, &AsrService::downloadProgress, service, [this](double v) { progress.append(v); });
    }
};
