#pragma once

#include "services/models/download_callbacks.h"
#include "services/models/download_cancel.h"
#include "services/models/model_download_exception.h"
#include "services/models/model_downloader.h"
#include "services/models/model_files.h"
#include "services/models/model_sources.h"
#include "services/models/model_store.h"
#include "platform/lifetime.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

// The model management of the two speech models (recognition and synthesis) behind one face: the
// store (paths, readiness, migration), the sources (manifests, URLs) and the downloader
// (transfers, retries, progress). Every operation delegates to one of them.
//
// Threading: everything here runs on the main event loop. The network waits are coroutines; file
// checks and renames are plain calls on the local file system.
//
// Lifetime: a ModelDownloadService holds nothing but its configuration, so callers make one where
// they need it; its tasks stop at their next wait once it is gone (keep it in the awaiting
// coroutine's frame to see them through).

// Process-wide permission to fetch models. The training screen sets it from the learner's answer;
// the recognition and offline synthesis services read it before they download anything and fetch
// nothing while it is false. Main thread only.
extern bool downloadAllowed;

class ModelDownloadService
{
public:
    struct Options
    {
        // The backend's HTTP base, "http(s)://host[:port]" (see backendHttpBase).
        QString backendHttpBase;
        // Model hub origins, mirror first: https, no trailing slash.
        QStringList hubOrigins;
        // Limit for a file request to reach the server and send its request.
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
        // Limit without a body chunk while a file is received.
        std::chrono::milliseconds inactivityLimit{std::chrono::minutes(10)};
        // Overall limit for a hub (or mirror) manifest request.
        std::chrono::milliseconds hubManifestTimeout{std::chrono::seconds(15)};
        // Overall limit for a backend manifest request (the connect limit applies too).
        std::chrono::milliseconds manifestTimeout{std::chrono::seconds(60)};
        // Largest manifest body accepted.
        qint64 manifestByteLimit = 1 << 20;

        // The build-time hub origins and the limits above, for the given backend.
        static Options defaults(QString backendHttpBase);
    };

    // Without a backend: for callers that only use the store's directories.
    ModelDownloadService();
    explicit ModelDownloadService(QString backendHttpBase);
    explicit ModelDownloadService(const Options &options);

    const ModelStore &store() const { return m_store; }
    const ModelSources &sources() const { return m_sources; }
    const ModelDownloader &downloader() const { return m_downloader; }

    // The three recognition files, in the order of checks and downloads.
    static const QList<ModelFileSpec> &asrFiles() { return ModelStore::asrFiles(); }

    QString modelDir() const { return m_store.modelDir(); }
    QString asrDir() const { return m_store.asrDir(); }
    QString kokoroDir() const { return m_store.kokoroDir(); }
    // backendHttpBase + "/api/models".
    QString modelBaseUrl() const { return m_sources.modelBaseUrl(); }

    QCoro::Task<void> migrateLayoutOnce() const;

    // Recognition model: complete (existence, and length where the manifest knows the size).
    QCoro::Task<bool> isReady() const;
    // Bytes still to fetch for recognition: 0, a byte count, or -1 (missing, sizes unknown).
    QCoro::Task<qint64> asrPendingBytes() const;
    // Synthesis model: the required files and the espeak-ng-data directory exist and, where the
    // backend's synthesis manifest gives sizes, every file has its size (the backend unreachable:
    // existence decides).
    QCoro::Task<bool> isKokoroReady() const;
    // Bytes still to fetch for synthesis (possibly 0), or -1 when no manifest is available.
    QCoro::Task<qint64> kokoroPendingBytes() const;

    // Recognition manifest from the backend; empty on any failure.
    QCoro::Task<ModelSizes> fetchManifestSizes() const { return m_sources.fetchManifestSizes(); }

    // Fetches the missing recognition files: backend, then the hub hosts. True when all three
    // are in place. One download per model runs in the process: a call made while one runs waits
    // for it (and gets its progress and errors meanwhile). When `cancel` fires the call ends with
    // false at once; the download stops once no caller waits for it, keeping its partial file.
    // A manifest request that runs out of time is reported as an error of the file "manifest".
    QCoro::Task<bool> downloadAll(DownloadProgressCallback onProgress, DownloadErrorCallback onError,
                                  const DownloadCancel *cancel = nullptr) const;
    // Fetches the missing synthesis files from the manifest's source. Note the argument order.
    // One download at a time and `cancel` as for downloadAll.
    QCoro::Task<bool> downloadKokoro(DownloadErrorCallback onError, DownloadProgressCallback onProgress,
                                     const DownloadCancel *cancel = nullptr) const;

private:
    static QCoro::Task<bool> runDownloadAll(Options options, DownloadProgressCallback onProgress,
                                            DownloadErrorCallback onError, const DownloadCancel *cancel);
    static QCoro::Task<bool> runDownloadKokoro(Options options, DownloadErrorCallback onError,
                                               DownloadProgressCallback onProgress, const DownloadCancel *cancel);

    Options m_options;
    ModelStore m_store;
    ModelSources m_sources;
    ModelDownloader m_downloader;
    Lifetime m_lifetime;
};
