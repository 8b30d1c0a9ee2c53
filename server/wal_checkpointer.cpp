/*
 * Runs a thread with its own Store that, only when the driver is SQLite, calls checkpoint every
 * interval and once more when told to stop. If the open fails, the thread logs and ends, so the
 * destructor's join still returns.
 */
#include "wal_checkpointer.h"

#include "store.h"

#include <QDebug>

WalCheckpointer::WalCheckpointer(const QString &connection, const QString &dataDir, std::chrono::milliseconds interval)
{
    m_thread = std::thread([this, connection, dataDir, interval] {
        std::unique_ptr<Store> store;
        try {
            store = Store::open(connection, dataDir);
        } catch (const std::exception &e) {
            qWarning().noquote() << "[server] checkpoints cannot open the store:" << e.what();
            return;
        }
        if (store->driver() != Store::Driver::sqlite)
            return;
        std::unique_lock lock(m_mutex);
        for (;;) {
            // wait_for returns true as soon as m_stopping is set, so the final checkpoint runs at
            // once. The mutex is dropped around checkpoint so the destructor never waits on disk
            // just to set the flag.
            const bool stopping = m_wake.wait_for(lock, interval, [this] { return m_stopping; });
            lock.unlock();
            store->checkpoint();
            lock.lock();
            if (stopping)
                return;
        }
    });
}

WalCheckpointer::~WalCheckpointer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}
