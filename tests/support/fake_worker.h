#pragma once

#include "platform/worker_channel.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

// The worker's side of the channel, played by the test, for recognition and synthesis alike.
// Like the real host it announces itself from the event loop, never from within start(), and it
// takes requests only when ready.
//
// Requests wait for the test, which answers them by id (answer, failOn) or in order
// (answerNext), until it turns `manual` off: then each request is answered in order, one every
// replyDelayMs, as the synthesis worker would. A synthesised text gets a marker number (in order
// of first appearance) and its audio is a constant signal of marker / 1000, so a player can tell
// which sentence it was given.
class FakeWorker : public WorkerChannel
{
public:
    using Phase = WorkerChannel::State;
    struct State
    {
        // Start-up.
        bool startsReady = true;
        QString startDetail;
        int startDelayMs = 0;
        // Runs just before the start is announced, with the worker done checking its files.
        std::function<void()> beforeStarted;
        int starts = 0;
        int shutdowns = 0;
        WorkerMessage startMessage;
        // Every request and post, in order.
        QList<WorkerMessage> requests;
        // The newest worker.
        QPointer<FakeWorker> current;

        // Answering.
        bool manual = true;
        int replyDelayMs = 10;
        int samplesPerSentence = 2400;
        int sampleRate = 24000;
        QSet<QString> alwaysFail;    // every request for these texts fails
        QSet<QString> failFirstTime; // only the first request for these fails
        QHash<QString, int> markers;
        int outstandingCount = 0;

        // Requests sent and not yet answered.
        int outstanding() const { return outstandingCount; }
        int markerOf(const QString &text)
        {
            if (!markers.contains(text))
                markers.insert(text, int(markers.size()) + 1);
            return markers.value(text);
        }
        QStringList spokenTexts() const
        {
            QStringList out;
            for (const WorkerMessage &r : requests)
                if (r.cmd() == QLatin1String("speak"))
                    out << r.string(QStringLiteral("text"));
            return out;
        }
    };

    explicit FakeWorker(std::shared_ptr<State> state) : m_state(std::move(state))
    {
        m_state->current = this;
        m_replyTimer.setSingleShot(true);
        m_replyTimer.setTimerType(Qt::PreciseTimer);
        connect(&m_replyTimer, &QTimer::timeout, this, [this] { answerNext(); });
    }

    void start(const WorkerMessage &startMessage) override
    {
        ++m_state->starts;
        m_state->startMessage = startMessage;
        m_phase = Phase::Starting;
        QTimer::singleShot(m_state->startDelayMs, this, [this] {
            if (m_phase != Phase::Starting)
                return;
            if (m_state->beforeStarted)
                m_state->beforeStarted();
            m_phase = m_state->startsReady ? Phase::Ready : Phase::Failed;
            Q_EMIT started(m_state->startsReady, m_state->startDetail);
        });
    }
    bool request(const WorkerMessage &message) override
    {
        if (m_phase != Phase::Ready || message.id() < 0)
            return false;
        m_state->requests.append(message);
        ++m_state->outstandingCount;
        m_queue.push_back(message);
        if (!m_state->manual && !m_replyTimer.isActive())
            m_replyTimer.start(m_state->replyDelayMs);
        return true;
    }
    bool post(const WorkerMessage &message) override
    {
        if (m_phase != Phase::Ready)
            return false;
        m_state->requests.append(message);
        return true;
    }
    void shutdown() override
    {
        ++m_state->shutdowns;
        if (m_phase == Phase::Starting) {
            // As the host does: whoever waits for the start hears of it at once.
            m_phase = Phase::Failed;
            Q_EMIT started(false, QStringLiteral("语音引擎已停止"));
            return;
        }
        m_phase = Phase::Ended;
    }
    Phase state() const override { return m_phase; }

    // A recognised text for request `id`.
    void answer(qint64 id, const QString &text)
    {
        forget(id);
        Q_EMIT replied(id, WorkerMessage({{QStringLiteral("id"), id}, {QStringLiteral("text"), text}}));
    }
    // The engine failed on request `id`.
    void failOn(qint64 id)
    {
        forget(id);
        Q_EMIT replied(id, WorkerMessage({{QStringLiteral("id"), id}, {QStringLiteral("error"), true}}));
    }
    // Answers the oldest open request with synthesised audio (or a failure, see alwaysFail and
    // failFirstTime).
    void answerNext()
    {
        if (m_queue.empty())
            return;
        const WorkerMessage request = m_queue.front();
        m_queue.pop_front();
        --m_state->outstandingCount;
        const qint64 id = request.id();
        const QString text = request.string(QStringLiteral("text"));
        const bool failOnce = m_state->failFirstTime.remove(text);
        WorkerMessage reply({{QStringLiteral("id"), id}});
        if (m_state->alwaysFail.contains(text) || failOnce) {
            reply.fields.insert(QStringLiteral("error"), true);
        } else {
            reply.fields.insert(QStringLiteral("sampleRate"), qint64(m_state->sampleRate));
            reply.samples = QList<float>(m_state->samplesPerSentence, float(m_state->markerOf(text) / 1000.0));
        }
        if (!m_queue.empty() && !m_state->manual)
            m_replyTimer.start(m_state->replyDelayMs);
        Q_EMIT replied(id, reply);
    }
    // Turns `manual` off and goes on answering in order.
    void resume()
    {
        m_state->manual = false;
        if (!m_queue.empty() && !m_replyTimer.isActive())
            m_replyTimer.start(m_state->replyDelayMs);
    }
    // The worker process goes away: open requests are released unanswered.
    void die(const QString &detail = QStringLiteral("worker killed"))
    {
        m_phase = Phase::Ended;
        m_replyTimer.stop();
        QList<qint64> released;
        for (const WorkerMessage &request : m_queue)
            released << request.id();
        m_queue.clear();
        m_state->outstandingCount = 0;
        Q_EMIT lost(detail, released);
    }

private:
    void forget(qint64 id)
    {
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->id() == id) {
                m_queue.erase(it);
                --m_state->outstandingCount;
                return;
            }
        }
    }

    std::shared_ptr<State> m_state;
    Phase m_phase = Phase::Idle;
    std::deque<WorkerMessage> m_queue;
    QTimer m_replyTimer;
};
