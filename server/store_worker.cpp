/*
 * Runs database jobs on a thread of their own, which opens its own Store. The constructor blocks
 * until that open succeeds or fails. post appends a job to a mutex-protected queue and wakes the
 * thread, which drains up to maxGroup jobs at a time and hands them to runGroup. runGroup wraps
 * the jobs in one transaction, then queues their done callbacks back to this object's thread. The
 * destructor sets m_stopping and joins; the loop leaves only once the queue is empty.
 */
#include "store_worker.h"

#include <QDebug>

#include <future>

StoreWorker::StoreWorker(const QString &connection, const QString &dataDir, QObject *parent)
    : QObject(parent)
{
    std::promise<std::string> opened;
    std::future<std::string> result = opened.get_future();
    // The thread takes `opened` by reference, which holds because the constructor does not return
    // before result.get() receives the single value that each path sets.
    m_thread = std::thread([this, connection, dataDir, &opened] {
        std::unique_ptr<Store> store;
        try {
            store = Store::open(connection, dataDir);
        } catch (const std::exception &e) {
            opened.set_value(e.what());
            return;
        }
        opened.set_value(std::string());
        std::deque<Job> group;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // Woken by post or by the destructor; once stopping, the loop keeps taking jobs
                // while any are queued and breaks only on an empty queue.
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty())
                    break;
                // With 600 queued jobs, groups of 256, 256 and 88 run in turn; the lock is
                // released before runGroup, so post never waits on the database.
                const std::size_t n = std::min(m_queue.size(), maxGroup);
                group.insert(group.end(), std::make_move_iterator(m_queue.begin()),
                             std::make_move_iterator(m_queue.begin() + std::ptrdiff_t(n)));
                m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(n));
            }
            runGroup(*store, group);
            group.clear();
        }
    });
    // A non-empty message means the open failed and the thread has already returned, so the join
    // is quick and the message becomes a StoreError.
    const std::string why = result.get();
    if (!why.empty()) {
        m_thread.join();
        throw StoreError(why);
    }
}

StoreWorker::~StoreWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void StoreWorker::post(Work work, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Job{std::move(work), std::move(done)});
    }
    m_wake.notify_one();
}

void StoreWorker::runGroup(Store &store, std::deque<Job> &group)
{
    // A throw from begin, any job or commit rolls back and marks the whole group unstored.
    bool stored = true;
    try {
        store.begin();
        for (Job &job : group)
            if (job.work)
                job.work(store);
        store.commit();
    } catch (const std::exception &e) {
        // On PostgreSQL a failed statement spoils its whole transaction: every job of the group
        // is told that its writes are not stored.
        qWarning().noquote() << "[server] store failure:" << e.what();
        store.rollback();
        stored = false;
    }
    // The callbacks are moved out and run later on this object's thread by one queued call, in
    // group order, each told the same outcome; a group without callbacks posts nothing.
    QList<Done> done;
    done.reserve(qsizetype(group.size()));
    for (Job &job : group)
        if (job.done)
            done.append(std::move(job.done));
    if (done.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this,
        [done = std::move(done), stored] {
            for (const Done &d : done)
                d(stored);
        },
        Qt::QueuedConnection);
}
