/*
 * Fakes for the speech recogniser's collaborators: a model store, a microphone, a worker channel
 * and a speech detector, plus a recorder of what the service emits. Each fake except the
 * microphone shares a State with the test through a shared_ptr. The test sets behaviour there
 * before the service calls in, and reads counters afterwards, even once the service has replaced
 * or destroyed the fake. The test plays the other side by hand: it feeds PCM through the
 * microphone, arms segment lengths on the detector, and answers, fails or kills the worker it
 * reaches through the State's current pointer.
 */
#pragma once

#include "platform/audio_input.h"
#include "platform/worker_channel.h"
#include "services/asr/asr_model_store.h"
#include "services/asr/asr_service_interface.h"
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
    // Shared by the test and every store built over it: ready, allowed, downloadSucceeds and the
    // two lists steer the answers, and the three counters record calls.
    struct State
    {
        bool ready = true;
        bool allowed = false;
        bool downloadSucceeds = true;
        // downloadAll passes each value, in order, to the progress callback; the defaults report
        // 0.5 and then 1.0.
        QList<double> progressToReport{0.5, 1.0};
        // Each (file, text) pair goes to the error callback before any progress is reported,
        // whatever downloadSucceeds says.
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
    // Reports every armed error, then every armed progress value, then returns downloadSucceeds;
    // the download counter rises on every call, failing ones included.
    QCoro::Task<bool> downloadAll(ProgressCallback onProgress, ErrorCallback onError) override
    {
        ++m_state->downloads;
        for (const auto &[file, text] : std::as_const(m_state->errorsToReport))
            onError(file, text);
        for (double p : std::as_const(m_state->progressToReport))
            onProgress(p);
        // Only a successful download flips ready, so a later isReady() returns true; a failed one
        // leaves the store as it was.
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
    // When set, start() returns this text as its failure and leaves running false.
    std::optional<QString> startFailure;
    int starts = 0;
    int stops = 0;
    bool running = false;

    bool hasPermission() override { return permission; }
    // Counts every attempt, failed ones included, so a test can tell a refused start from no start
    // at all.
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
    // Emits whether or not start() succeeded; if nothing happens then, it is because the service
    // is not connected.
    void feed(const QByteArray &pcm) { Q_EMIT chunk(pcm); }
    void breakStream(const QString &text) { Q_EMIT failed(text); }
    void endStream() { Q_EMIT ended(); }
};

// The worker's side of the channel, played by the test. Like the real host it announces itself
// from the event loop, never from within start().
class FakeWorker : public WorkerChannel
{
public:
    using State_ = WorkerChannel::State;
    // One request as the worker saw it: the message id, the number of samples, and the integer
    // sampleRate field.
    struct Request
    {
        qint64 id;
        qsizetype samples;
        qint64 sampleRate;
    };
    // current tracks the newest worker built over this state; being a QPointer, it reads null once
    // that worker is destroyed.
    struct State
    {
        bool startsReady = true;
        QString startDetail;
        // Delay before started is emitted; 0 still defers it to the event loop rather than
        // emitting inside start().
        int startDelayMs = 0;
        int starts = 0;
        int shutdowns = 0;
        WorkerMessage startMessage;
        QList<Request> requests;
        QPointer<FakeWorker> current;
    };

    // Each new worker overwrites current, so after a restart the test reaches the replacement, not
    // the first one.
    explicit FakeWorker(std::shared_ptr<State> state) : m_state(std::move(state)) { m_state->current = this; }

    // Records the message and enters Starting; the single-shot timer, parented to this worker,
    // announces the outcome later from the event loop, so a caller that connects to started after
    // start() returns still hears it.
    void start(const WorkerMessage &startMessage) override
    {
        ++m_state->starts;
        m_state->startMessage = startMessage;
        m_phase = State_::Starting;
        QTimer::singleShot(m_state->startDelayMs, this, [this] {
            // shutdown() may already have settled the phase; then the late timer must not announce
            // a second start.
            if (m_phase != State_::Starting)
                return;
            m_phase = m_state->startsReady ? State_::Ready : State_::Failed;
            Q_EMIT started(m_state->startsReady, m_state->startDetail);
        });
    }
    // Refused unless Ready. Every request made while Ready is recorded, but only a decode command
    // is answered true, so other commands are logged yet reported as not accepted.
    bool request(const WorkerMessage &message) override
    {
        if (m_phase != State_::Ready)
            return false;
        m_state->requests.append({message.id(), message.samples.size(), message.integer(QStringLiteral("sampleRate"))});
        return message.cmd() == QLatin1String("decode");
    }
    // Accepted only while Ready, and nothing is recorded.
    bool post(const WorkerMessage &) override { return m_phase == State_::Ready; }
    // Counted on every call. During Starting, the pending start is answered at once with a failure
    // rather than left to the timer, which then finds the phase changed and stays silent.
    void shutdown() override
    {
        ++m_state->shutdowns;
        if (m_phase == State_::Starting) {
            // As the host does: whoever waits for the start hears of it at once.
            m_phase = State_::Failed;
            Q_EMIT started(false, QStringLiteral("语音引擎已停止"));
            return;
        }
        m_phase = State_::Ended;
    }
    State_ state() const override { return m_phase; }

    // Sends a reply carrying the id and text. The fake does not check the id, so duplicates and
    // ids never requested reach the service exactly as sent.
    void answer(qint64 id, const QString &text)
    {
        Q_EMIT replied(id, WorkerMessage({{QStringLiteral("id"), id}, {QStringLiteral("text"), text}}));
    }
    // A reply with the error flag and no text.
    void failOn(qint64 id)
    {
        Q_EMIT replied(id, WorkerMessage({{QStringLiteral("id"), id}, {QStringLiteral("error"), true}}));
    }
    // Ended is set before lost is emitted, so any request made by code reacting to lost is
    // refused.
    void die(const QString &detail)
    {
        m_phase = State_::Ended;
        Q_EMIT lost(detail, {});
    }

private:
    std::shared_ptr<State> m_state;
    State_ m_phase = State_::Idle;
};

// The buffer behaves like the library's (a FIFO of samples); the detector records every window
// and produces segments when the test arms it.
class FakeDetector : public SpeechDetector
{
public:
    struct State
    {
        // Length of each window passed to acceptWindow, in order.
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

    // Appends at the back; takeSamples removes from the front, making the buffer first in, first
    // out.
    void pushSamples(const float *samples, int count) override { m_buffer.insert(m_buffer.end(), samples, samples + count); }
    int bufferedSamples() const override { return static_cast<int>(m_buffer.size()); }
    // Moves the oldest count samples into out. Precondition: count is at most bufferedSamples().
    void takeSamples(int count, std::vector<float> &out) override
    {
        out.assign(m_buffer.begin(), m_buffer.begin() + count);
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + count);
    }
    void resetBuffer() override
    {
        ++m_state->bufferResets;
        m_buffer.clear();
    }
    // Sample values are ignored. After recording the length, every armed segment is queued at once
    // and the arming cleared, so one arming yields segments for exactly one window: arming {8000,
    // 4000} and then one window queues two segments.
    void acceptWindow(const float *, int count) override
    {
        m_state->windows.append(count);
        for (int n : std::as_const(m_state->segmentsOnNextWindow))
            m_segments.push_back(n);
        m_state->segmentsOnNextWindow.clear();
    }
    bool hasSegment() const override { return !m_segments.empty(); }
    // Precondition: hasSegment(). Returns a segment of the queued length, every sample 0.1.
    std::vector<float> popSegment() override
    {
        const int n = m_segments.front();
        m_segments.pop_front();
        return std::vector<float>(static_cast<std::size_t>(n), 0.1f);
    }
    // Turns armed unfinished speech into one final segment and clears it, so a second flush yields
    // nothing; with unfinished at 0 only the counter changes.
    void flush() override
    {
        ++m_state->flushes;
        if (m_state->unfinished > 0)
            m_segments.push_back(m_state->unfinished);
        m_state->unfinished = 0;
    }
    // Drops queued segments and unfinished speech without producing any; the sample buffer is
    // untouched, which is resetBuffer's job.
    void clear() override
    {
        ++m_state->clears;
        m_segments.clear();
        m_state->unfinished = 0;
    }

private:
    std::shared_ptr<State> m_state;
    std::deque<float> m_buffer;
    // Lengths of segments found but not yet popped, oldest first.
    std::deque<int> m_segments;
};

// Everything a service emitted, in order.
struct AsrRecorder
{
    QList<AsrResult> results;
    QList<QString> errors;
    QList<double> levels;
    QList<double> progress;

    // Each connection uses the service as its context, so the lambdas disconnect when the service
    // is destroyed; until then they write through this, so the recorder must outlive every
    // emission. Errors keep only their message text.
    void attach(AsrService *service)
    {
        QObject::connect(service, &AsrService::results, service, [this](const AsrResult &r) { results.append(r); });
        QObject::connect(service, &AsrService::errors, service, [this](const AsrError &e) { errors.append(e.message()); });
        QObject::connect(service, &AsrService::level, service, [this](double v) { levels.append(v); });
        QObject::connect(service, &AsrService::downloadProgress, service, [this](double v) { progress.append(v); });
    }
};
