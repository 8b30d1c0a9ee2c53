#pragma once

// The seam between a speech service and its worker process. WorkerHost runs the real worker;
// service tests put a fake behind the same interface.
//
// Protocol, as the service sees it: start() → started(true) once the worker reported "ready", or
// started(false, detail) when it reported "error" or ended before that. Then request() sends maps
// carrying an integer "id"; each answer comes back on replied() with the same id, in the order the
// requests were sent. If the worker ends without being asked to, lost() releases every request
// still waiting; after shutdown(), ended() releases those it left unanswered. A released request
// gets no reply.

#include "worker/worker_message.h"

#include <QList>
#include <QObject>
#include <QString>

class WorkerChannel : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Idle,     // not started yet
        Starting, // process launched, waiting for "ready"/"error"
        Ready,    // serving requests
        Failed,   // never became ready (started(false) was emitted)
        Ended,    // was ready, then ended (lost or after shutdown)
    };
    Q_ENUM(State)

    explicit WorkerChannel(QObject *parent = nullptr) : QObject(parent) {}
    ~WorkerChannel() override = default;

    // Launches the worker and hands it its start message. started() follows exactly once, never
    // from within start() itself, so a caller may connect or co_await after calling it:
    //     channel->start(init);
    //     const auto [ok, detail] = co_await qCoro(channel, &WorkerChannel::started);
    // Only valid in Idle; ignored otherwise.
    virtual void start(const WorkerMessage &startMessage) = 0;

    // Sends a request with an integer "id". Returns false, sending nothing, unless Ready or when
    // the message has no integer "id".
    virtual bool request(const WorkerMessage &message) = 0;

    // Sends a message that has no answer (e.g. "cmd" = "stop"). A "cmd" = "dispose" is treated as
    // shutdown(). Returns false, sending nothing, unless Ready.
    virtual bool post(const WorkerMessage &message) = 0;

    // Asks a ready worker to leave: it answers everything sent before, then ends, and ended()
    // releases what it left unanswered. A worker still starting is stopped at once and
    // started(false) is emitted from within this call. Otherwise nothing happens.
    virtual void shutdown() = 0;

    virtual State state() const = 0;

    // Signals are emitted from the event loop with the channel in use: to get rid of a channel
    // from a slot, use deleteLater(), never delete.
Q_SIGNALS:
    void started(bool ok, const QString &detail);
    void replied(qint64 id, const WorkerMessage &reply);
    // The worker ended after "ready" without being asked to (killed, crashed, protocol broken).
    void lost(const QString &detail, const QList<qint64> &releasedIds);
    // The worker ended after shutdown().
    void ended(const QList<qint64> &releasedIds);
};
