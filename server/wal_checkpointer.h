#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Keeps a SQLite store's write-ahead log short from a thread of its own: every interval it
// copies the log into the database file (a passive checkpoint, which never blocks the store
// workers' commits). Automatic checkpoints are off on every connection, so the disk sync they
// bring never delays a reply. Does nothing for PostgreSQL.
class WalCheckpointer
{
public:
    WalCheckpointer(const QString &connection, const QString &dataDir,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    // Runs one last checkpoint, then ends the thread.
    ~WalCheckpointer();

    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};
