#pragma once

#include "worker/worker_message.h"

#include <optional>

// The worker process's end of the channel: blocking, framed reads from the app on one file
// descriptor and writes to it on another. A worker talks to the app only through this.
class WorkerPort
{
public:
    WorkerPort(int readFd, int writeFd) : m_readFd(readFd), m_writeFd(writeFd) {}

    // The port over this process's stdin/stdout. Moves stdout out of the way first (fd 1 then
    // points at stderr), so that a stray print from a library can never corrupt a frame.
    static WorkerPort fromStdio();

    // Blocks for the next message. nullopt at end of input (the app closed the channel or died)
    // or when a frame is malformed.
    std::optional<WorkerMessage> receive();
    // Writes one whole frame. False when the app is gone.
    bool send(const WorkerMessage &message);

    // The fixed status frames of the start-up protocol.
    bool sendPort();                            // {"status":"port","pid":…}, always first
    bool sendReady();                           // {"status":"ready"}
    bool sendError(const QString &detail);      // {"status":"error","detail":…}

private:
    bool readExactly(char *data, qsizetype size);

    int m_readFd;
    int m_writeFd;
};
