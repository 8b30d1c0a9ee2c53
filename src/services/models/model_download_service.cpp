/*
 * Answers readiness questions and runs the two model downloads by asking the sources for
 * manifests, the store for file state and the downloader for transfers. Each check takes a
 * lifetime guard before its manifest await and returns a neutral result (false or -1) if the
 * service is destroyed meanwhile, without touching the store. A download joins a process-wide
 * flight keyed by model kind and directory, so concurrent callers share one run. The run builds
 * its own service from copied options, turns the manifest into file jobs and passes them to the
 * downloader.
 */
#include "services/models/model_download_service.h"

#include "services/models/model_flights.h"

#include <QDir>

// Starts false, so no model is fetched until something sets it.
bool downloadAllowed = false;

// Only the backend base and hub origins are filled in here; every limit keeps its member
// initialiser.
ModelDownloadService::Options ModelDownloadService::Options::defaults(QString backendHttpBase)
{
    Options o;
    o.backendHttpBase = std::move(backendHttpBase);
    o.hubOrigins = ModelSources::defaultHubOrigins();
    return o;
}

ModelDownloadService::ModelDownloadService()
    : ModelDownloadService(QString())
{
}

ModelDownloadService::ModelDownloadService(QString backendHttpBase)
    : ModelDownloadService(Options::defaults(std::move(backendHttpBase)))
{
}

// The sources get the manifest limits and the downloader the transfer limits, and both share
// connectTimeout. The options are also kept whole so a download run can build an identical service
// of its own.
ModelDownloadService::ModelDownloadService(const Options &options)
    : m_options(options)
    , m_sources({options.backendHttpBase, options.hubOrigins, options.hubManifestTimeout, options.connectTimeout,
                 options.manifestTimeout, options.manifestByteLimit})
    , m_downloader({options.connectTimeout, options.inactivityLimit})
{
}

// The migration is a plain store call; the task completes without ever suspending.
QCoro::Task<void> ModelDownloadService::migrateLayoutOnce() const
{
    m_store.migrateLayoutOnce();
    co_return;
}

QCoro::Task<bool> ModelDownloadService::isReady() const
{
    // Taken before the await: if the service is destroyed during the fetch, alive turns false and
    // the store is never read.
    const AliveGuard alive = m_lifetime.guard();
    const ModelSizes sizes = co_await m_sources.fetchManifestSizes();
    co_return alive && m_store.isAsrReady(sizes);
}

QCoro::Task<qint64> ModelDownloadService::asrPendingBytes() const
{
    const AliveGuard alive = m_lifetime.guard();
    const ModelSizes sizes = co_await m_sources.fetchManifestSizes();
    // Here -1 also covers a service destroyed during the fetch, not only unknown sizes.
    if (!alive)
        co_return -1;
    co_return m_store.asrPendingBytes(sizes);
}

QCoro::Task<bool> ModelDownloadService::isKokoroReady() const
{
    const AliveGuard alive = m_lifetime.guard();
    // Missing files decide at once, without any network request.
    if (!m_store.isKokoroReady())
        co_return false;
    // Files of an older version may be cut short under their final names: the backend's sizes
    // tell. The hub is not asked for a mere check.
    const auto manifest = co_await m_sources.fetchKokoroManifestFromBackend();
    if (!alive)
        co_return false;
    // No manifest from the backend leaves existence to decide, so the answer is true.
    co_return !manifest || m_store.kokoroSizesMatch(*manifest);
}

QCoro::Task<qint64> ModelDownloadService::kokoroPendingBytes() const
{
    const AliveGuard alive = m_lifetime.guard();
    const auto manifest = co_await m_sources.fetchKokoroManifest();
    if (!manifest || !alive)
        co_return -1;
    co_return m_store.kokoroPendingBytes(*manifest);
}

QCoro::Task<bool> ModelDownloadService::downloadAll(DownloadProgressCallback onProgress,
                                                    DownloadErrorCallback onError, const DownloadCancel *cancel) const
{
    // The key includes the directory, so callers for the same directory share one flight while
    // different directories download independently.
    const QString key = QStringLiteral("asr:") + m_store.asrDir();
    // The runner captures a copy of the options, never this: the flight may outlive both this
    // service and the caller that started it.
    modelflights::Runner run = [options = m_options](DownloadProgressCallback p, DownloadErrorCallback e,
                                                     const DownloadCancel *c) {
        return runDownloadAll(options, std::move(p), std::move(e), c);
    };
    co_return co_await modelflights::join(key, std::move(run), std::move(onProgress), std::move(onError), cancel);
}

QCoro::Task<bool> ModelDownloadService::downloadKokoro(DownloadErrorCallback onError,
                                                       DownloadProgressCallback onProgress,
                                                       const DownloadCancel *cancel) const
{
    const QString key = QStringLiteral("kokoro:") + m_store.kokoroDir();
    modelflights::Runner run = [options = m_options](DownloadProgressCallback p, DownloadErrorCallback e,
                                                     const DownloadCancel *c) {
        // Error comes before progress here to match runDownloadKokoro, while join takes progress
        // first.
        return runDownloadKokoro(options, std::move(e), std::move(p), c);
    };
    co_return co_await modelflights::join(key, std::move(run), std::move(onProgress), std::move(onError), cancel);
}

// The runs own a service of their own: they outlive the caller that started them.
QCoro::Task<bool> ModelDownloadService::runDownloadAll(Options options, DownloadProgressCallback onProgress,
                                                       DownloadErrorCallback onError, const DownloadCancel *cancel)
{
    // This local service lives in the run's own frame, keeping store, sources and downloader alive
    // until the run ends.
    const ModelDownloadService self(options);
    const QDir dir(self.m_store.asrDir());
    QList<ModelDownloader::FileJob> jobs;
    // Jobs start with size -1; the loop below fills sizes and hashes by index, so it relies on
    // asrFiles() returning the same list in the same order.
    for (const ModelFileSpec &spec : ModelStore::asrFiles())
        jobs.append({spec.localName, dir.filePath(spec.localName), -1, true, self.m_sources.asrBackendUrl(spec),
                     self.m_sources.asrHubUrls(spec), {}});
    const ModelSources::AsrManifestResult manifest = co_await self.m_sources.fetchAsrManifest();
    // A cancel during the manifest fetch ends the run before any transfer and reports nothing.
    if (cancel && cancel->isCancelled())
        co_return false;
    // A manifest timeout is reported but not fatal: the transfers still run with whatever sizes
    // came back.
    if (!manifest.timeoutError.isEmpty() && onError)
        onError(QStringLiteral("manifest"), ModelDownloadException(manifest.timeoutError).text());
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        const ModelFileSpec &spec = ModelStore::asrFiles()[i];
        jobs[i].size = ModelStore::expectedSize(spec, manifest.manifest.sizes);
        // The hash is looked up by name, then by local name; if neither is found it stays empty
        // and no checksum is checked.
        jobs[i].sha256 = manifest.manifest.sha256.value(spec.name, manifest.manifest.sha256.value(spec.localName));
    }
    co_return co_await self.m_downloader.downloadFiles(std::move(jobs), std::move(onProgress), std::move(onError),
                                                       cancel);
}

QCoro::Task<bool> ModelDownloadService::runDownloadKokoro(Options options, DownloadErrorCallback onError,
                                                          DownloadProgressCallback onProgress,
                                                          const DownloadCancel *cancel)
{
    const ModelDownloadService self(options);
    const QString dir = self.m_store.kokoroDir();
    const auto manifest = co_await self.m_sources.fetchKokoroManifest();
    if (cancel && cancel->isCancelled())
        co_return false;
    // Without a manifest there are no file names or URLs to fetch, so the run fails with one error
    // for "manifest".
    if (!manifest) {
        if (onError)
            onError(QStringLiteral("manifest"), QStringLiteral("所有镜像均不可用"));
        co_return false;
    }
    QList<ModelDownloader::FileJob> jobs;
    // A file present at another length than the manifest's is resumed or fetched again.
    for (const KokoroFile &f : manifest->files)
        jobs.append({f.name, ModelStore::kokoroLocalPath(dir, f.name), f.size, true,
                     ModelSources::kokoroFileUrl(*manifest, f.name), {}, f.sha256});
    co_return co_await self.m_downloader.downloadFiles(std::move(jobs), std::move(onProgress), std::move(onError),
                                                       cancel);
}
