#pragma once

// The recognition worker: runs inside the quillo-speech-worker process ("asr" mode), because the
// speech library ends the whole process on some bad model files and must not take the app with it.
//
// Start message (the app's first frame):
//   "modelPath"    asrDir/sensevoice_model.int8.onnx
//   "tokensPath"   asrDir/tokens.txt
//   "vadModelPath" asrDir/silero_vad.onnx — loaded once as a check, with the same settings as the
//                  service's detector, so that a file that would end the process ends only us.
// Then the worker sends "port", builds and warms up the recogniser, sends "ready" or "error", and
// serves {"cmd":"decode","id","sampleRate", samples} → {"id","text"} or {"id","error":true}, one at
// a time in arrival order, until {"cmd":"dispose"} or the end of its input.

#include "worker/sherpa_onnx_api.h"

#include <QString>

#include <optional>

class WorkerPort;

namespace asrworker {

inline constexpr int kSampleRate = 16000;
// The detector keeps at most this many seconds of audio.
inline constexpr float kVadBufferSeconds = 30.0f;

// The Silero detector settings of the recognition service (threshold 0.5, min silence 0.5 s,
// min speech 0.2 s, 512-sample windows, max speech 5 s, 16 kHz, 1 thread, cpu). `modelPath` must
// outlive the returned struct.
sherpa::VadModelConfig vadConfig(const char *modelPath);

// The SenseVoice recogniser settings. The strings must outlive the returned struct.
sherpa::OfflineRecognizerConfig recognizerConfig(const char *modelPath, const char *tokensPath);

// Fewer "<symbol> <id>" lines than this cannot be a token table.
inline constexpr int kMinTokens = 2;

// Why the token table at `path` cannot serve the recogniser (unreadable, a line that is not
// "<symbol> <id>", fewer than kMinTokens entries), or nothing when it can.
std::optional<QString> checkTokens(const QString &path);

} // namespace asrworker

// Runs the worker until "dispose" or the end of input; returns the process exit code.
// `libraryPath` is the speech runtime to load (SherpaOnnxLibrary::defaultPath() in production).
int runAsrWorker(WorkerPort &port, const QString &libraryPath);
