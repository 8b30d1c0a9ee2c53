#pragma once

#include "services/models/download_callbacks.h"
#include "services/models/download_cancel.h"

#include <QCoroTask>
#include <QString>

#include <functional>

// At most one download per model in the process. The first caller starts it; callers that come
// while it runs join it: they get its progress and errors from then on and its result at the end.
// A caller whose cancel request fires leaves at once (false); the download itself is cancelled
// when the last caller has left. Main thread only.
namespace modelflights {

// Runs the download; `cancel` fires when no caller waits any more.
using Runner = std::function<QCoro::Task<bool>(DownloadProgressCallback onProgress, DownloadErrorCallback onError,
                                               const DownloadCancel *cancel)>;

// Joins the download running under `key`, or starts one with `run`. `cancel` may be null; when
// given, it must outlive the call.
QCoro::Task<bool> join(QString key, Runner run, DownloadProgressCallback onProgress, DownloadErrorCallback onError,
                       const DownloadCancel *cancel);

// Whether a download runs under `key`.
bool isRunning(const QString &key);

} // namespace modelflights
