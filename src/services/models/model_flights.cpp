/*
 * Keeps at most one download per key in a process-wide map. join either creates a Flight,
 * registers it and launches fly, or adds a waiter to the running one. fly passes progress and
 * errors to a copy of the current waiters, then drops the map entry, completes every remaining
 * waiter with the result and fires ended. A waiter whose cancel fires leaves at once, and the last
 * one to leave fires the flight's own cancel.
 */
#include "services/models/model_flights.h"

#include "platform/completion.h"

#include <QHash>
#include <QList>

#include <memory>

namespace modelflights {

namespace {

struct Waiter
{
    int id = 0;
    DownloadProgressCallback onProgress;
    DownloadErrorCallback onError;
    std::shared_ptr<Completion<bool>> done;
};

struct Flight
{
    DownloadCancel cancel;
    QList<Waiter> waiters;
    int nextId = 0;
    Completion<> ended;
};

QHash<QString, std::shared_ptr<Flight>> &flights()
{
    static QHash<QString, std::shared_ptr<Flight>> map;
    return map;
}

void leave(const std::shared_ptr<Flight> &flight, int id)
{
    // The waiter that leaves last fires the shared cancel, which the runner sees as a cancel
    // request.
    flight->waiters.removeIf([id](const Waiter &w) { return w.id == id; });
    if (flight->waiters.isEmpty())
        flight->cancel.cancel();
}

// The download itself, owned by no caller: it runs to its end even when the caller that started
// it has left.
QCoro::Task<void> fly(QString key, std::shared_ptr<Flight> flight, Runner run)
{
    const std::weak_ptr<Flight> weak = flight;
    DownloadProgressCallback progress = [weak](double fraction, const QString &name) {
        if (const auto f = weak.lock()) {
            // A copy, so a waiter leaving from inside a callback does not alter the list being
            // walked.
            const QList<Waiter> waiters = f->waiters;
            for (const Waiter &w : waiters) {
                if (w.onProgress)
                    w.onProgress(fraction, name);
            }
        }
    };
    DownloadErrorCallback error = [weak](const QString &name, const QString &text) {
        if (const auto f = weak.lock()) {
            const QList<Waiter> waiters = f->waiters;
            for (const Waiter &w : waiters) {
                if (w.onError)
                    w.onError(name, text);
            }
        }
    };
    bool ok = false;
    try {
        // An exception from the runner counts as a failed download.
        ok = co_await run(std::move(progress), std::move(error), &flight->cancel);
    } catch (...) {
        ok = false;
    }
    if (flights().value(key) == flight)
        flights().remove(key);
    // Taken out, so each waiter is completed here once and a later leave finds no one.
    const QList<Waiter> waiters = std::exchange(flight->waiters, {});
    for (const Waiter &w : waiters)
        w.done->complete(ok);
    flight->ended.complete();
}

} // namespace

bool isRunning(const QString &key)
{
    return flights().contains(key);
}

QCoro::Task<bool> join(QString key, Runner run, DownloadProgressCallback onProgress, DownloadErrorCallback onError,
                       const DownloadCancel *cancel)
{
    if (cancel && cancel->isCancelled())
        co_return false;
    std::shared_ptr<Flight> flight = flights().value(key);
    // A cancelled download is still winding down (its last chunk going to disk): wait for its end
    // rather than write the same file beside it.
    while (flight && flight->cancel.isCancelled()) {
        // Looped: once the old flight ends, the key may already hold another flight that was
        // itself cancelled.
        auto ending = flight->ended.wait();
        co_await ending;
        flight = flights().value(key);
    }
    if (cancel && cancel->isCancelled())
        co_return false;
    const bool start = !flight;
    if (start) {
        flight = std::make_shared<Flight>();
        flights().insert(key, flight);
    }
    const int id = flight->nextId++;
    const auto done = std::make_shared<Completion<bool>>();
    flight->waiters.append(Waiter{id, std::move(onProgress), std::move(onError), done});
    QMetaObject::Connection leaving;
    if (cancel) {
        const std::weak_ptr<Flight> weak = flight;
        leaving = QObject::connect(cancel, &DownloadCancel::cancelled, cancel, [weak, id, done] {
            if (const auto f = weak.lock())
                leave(f, id);
            done->complete(false);
        });
    }
    if (start)
        fly(key, flight, std::move(run));
    auto waiting = done->wait();
    const bool ok = co_await waiting;
    QObject::disconnect(leaving);
    co_return ok;
}

} // namespace modelflights
