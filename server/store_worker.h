#pragma once

#include "store.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A thread of its own with a Store of its own, so the thread that serves the sockets never waits
// for the database. Jobs run in the order they were posted. Whatever is queued when the thread
// comes round runs in one transaction (group commit); once that transaction is committed, or
// rolled back because a job or the commit failed, each job's `done` runs on the thread that owns
// this object, in posting order, told whether its writes are stored.
class StoreWorker : public QObject
{
    Q_OBJECT
public:
    using Work = std::function<void(Store &)>;
    using Done = std::function<void(bool stored)>;

    // Opens the store (see Store::open) on the new thread; throws StoreError when it cannot.
    StoreWorker(const QString &connection, const QString &dataDir, QObject *parent = nullptr);
    // Runs the jobs still queued, then closes the store; `done` of those jobs is not called.
    ~StoreWorker() override;

    // Thread-safe. An empty `work` only keeps its place in the order.
    void post(Work work, Done done);

    // Jobs run in one transaction at most.
    static constexpr std::size_t maxGroup = 256;

private:
    struct Job {
        Work work;
        Done done;
    };
    void runGroup(Store &store, std::deque<Job> &group);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
};
