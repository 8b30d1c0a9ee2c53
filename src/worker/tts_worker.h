#pragma once

// The synthesis worker: runs inside the quillo-speech-worker process ("tts" mode), so that the
// speech library ending the process on a bad model file cannot take the app with it.
//
// Start message (the app's first frame): "model", "voices", "tokens", "dataDir" (paths in the
// Kokoro folder) and "lexicon" (lexicon files joined with ","). The worker sends "port", loads
// the runtime, creates the Kokoro synthesiser, warms it up with one sentence, and sends "ready"
// or "error" (then ends). It then serves, one at a time in arrival order,
//   {"cmd":"speak","id","text","speed"?} → {"id","sampleRate"} + samples, or {"id","error":true}
// skips "stop" and anything else, and leaves on {"cmd":"dispose"} or at the end of its input.

#include "worker/sherpa_onnx_api.h"

#include <QString>

class WorkerPort;

namespace ttsworker {

// Threads for the synthesiser on a machine with `processors` processors: all of them up to two,
// else one is left to the rest of the application, and never more than six.
int threadCount(int processors);

// The Kokoro synthesiser settings. The strings must outlive the returned struct.
sherpa::OfflineTtsConfig ttsConfig(const char *model, const char *voices, const char *tokens,
                                   const char *dataDir, const char *lexicon, int numThreads);

// The generation settings of every request and of the warm-up.
sherpa::GenerationConfig generationConfig(float speed);

} // namespace ttsworker

// Runs the worker until "dispose" or the end of input; returns the process exit code.
// `libraryPath` is the speech runtime to load (SherpaOnnxLibrary::defaultPath() in production).
int runTtsWorker(WorkerPort &port, const QString &libraryPath);
