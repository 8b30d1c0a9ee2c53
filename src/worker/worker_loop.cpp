/*
 * Drives one engine through the whole process life: a handshake, one load, a serve loop and one
 * unload. Failures before "ready" return 1, and every exit once serving has begun unloads the
 * engine and returns 0.
 */
#include "worker/worker_loop.h"

#include "worker/worker_port.h"

namespace {

void unloadQuietly(WorkerEngine &engine)
{
    try {
        engine.unload();
    } catch (...) {
    }
}

} // namespace

int runWorkerLoop(WorkerPort &port, const QString &libraryPath, WorkerEngine &engine)
{
    if (!port.sendPort())
        return 1;
    const std::optional<WorkerMessage> start = port.receive();
    if (!start)
        return 1;

    SherpaOnnxLibrary lib;
    if (!lib.load(libraryPath)) {
        port.sendError(lib.errorString());
        return 1;
    }
    if (const std::optional<QString> failure = engine.load(lib, *start)) {
        port.sendError(*failure);
        return 1;
    }
    if (!port.sendReady()) {
        // The engine is already built here, so it is freed even though the app never heard
        // "ready".
        unloadQuietly(engine);
        return 1;
    }

    // Serve until "dispose" or until the app closes our input.
    const QString kId = QStringLiteral("id");
    while (const std::optional<WorkerMessage> message = port.receive()) {
        const QString cmd = message->cmd();
        if (cmd == QLatin1String("dispose"))
            break;
        if (cmd != engine.requestCommand())
            continue;
        // The id is read before answering so that the reply still carries it when the engine
        // throws; an absent or non-integer id becomes -1.
        const qint64 id = message->id();
        std::optional<WorkerMessage> reply;
        try {
            reply = engine.answer(*message);
        } catch (...) {
            reply.reset();
        }
        if (reply)
            reply->fields.insert(kId, id);
        else
            reply = WorkerMessage({{kId, id}, {QStringLiteral("error"), true}});
        // A failed write means the app is gone; the loop stops but still falls through to unload.
        if (!port.send(*reply))
            break;
    }
    unloadQuietly(engine);
    return 0;
}
