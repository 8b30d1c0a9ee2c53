// quillo-speech-worker: hosts one speech engine in a process of its own, so that the speech
// library ending the process on a bad model file cannot take the app down. The app starts it with
// the engine's name as the only argument and talks to it over stdin/stdout (see worker_port.h).

#include "worker/asr_worker.h"
#include "worker/sherpa_onnx_api.h"
#include "worker/tts_worker.h"
#include "worker/worker_port.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    // Take stdout for the frames before anything (Qt included) can print to it.
    WorkerPort port = WorkerPort::fromStdio();
    QCoreApplication app(argc, argv); // for the executable's folder (lib/ lies beside it)
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "asr") == 0)
        return runAsrWorker(port, SherpaOnnxLibrary::defaultPath());
    if (std::strcmp(mode, "tts") == 0)
        return runTtsWorker(port, SherpaOnnxLibrary::defaultPath());
    if (std::strcmp(mode, "check") == 0) {
        // Only whether the speech runtime loads: exit 0, or 1 with the reason on stderr.
        SherpaOnnxLibrary lib;
        if (lib.load(SherpaOnnxLibrary::defaultPath()))
            return 0;
        std::fprintf(stderr, "%s\n", lib.errorString().toUtf8().constData());
        return 1;
    }
    std::fprintf(stderr, "usage: quillo-speech-worker asr|tts|check\n");
    return 2;
}
