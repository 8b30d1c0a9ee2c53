#pragma once

// The one main loop of the speech worker process, shared by every engine:
//   1. send "port", read the start message (the app's first frame);
//   2. load the speech runtime and let the engine build itself from the start message; send
//      "error" with the detail (and end with 1) when either fails, else "ready";
//   3. answer the engine's request command, one request at a time in arrival order, each with a
//      frame that carries the request's "id" ({"id","error":true} when the engine has no answer);
//      other commands ("stop" included) are skipped;
//   4. leave on {"cmd":"dispose"}, at the end of input or when the app is gone, and return 0.

#include "worker/sherpa_onnx_api.h"
#include "worker/worker_message.h"

#include <QLatin1String>
#include <QString>

#include <optional>

class WorkerPort;

// One speech engine as the loop sees it.
class WorkerEngine
{
public:
    virtual ~WorkerEngine() = default;

    // The command of the requests this engine answers ("decode", "speak").
    virtual QLatin1String requestCommand() const = 0;
    // Builds the engine (and warms it up) with the loaded runtime. Returns the detail of the
    // "error" frame when it cannot.
    virtual std::optional<QString> load(const SherpaOnnxLibrary &lib, const WorkerMessage &start) = 0;
    // The answer to one request, without its id; none when the engine failed on it. May throw.
    virtual std::optional<WorkerMessage> answer(const WorkerMessage &request) = 0;
    // Frees what load() built; called once after a successful load.
    virtual void unload() = 0;
};

// Calls a constructor of the speech runtime; one that throws counts as one that returned null.
template<typename Create>
auto createOrNull(Create create) -> decltype(create())
{
    try {
        return create();
    } catch (...) {
        return nullptr;
    }
}

// Runs `engine` until "dispose" or the end of input; returns the process exit code.
// `libraryPath` is the speech runtime to load (SherpaOnnxLibrary::defaultPath() in production).
int runWorkerLoop(WorkerPort &port, const QString &libraryPath, WorkerEngine &engine);
