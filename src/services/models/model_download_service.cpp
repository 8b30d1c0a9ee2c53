#include "services/models/model_download_service.h"

#include <QDir>

bool downloadAllowed = false;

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

ModelDownloadService::ModelDownloadService(const Options &options)
    : m_sources({options.backendHttpBase, options.hubOrigins, options.hubManifestTimeout})
    , m_downloader({options.connectTimeout, options.inactivityLimit})
{
}

QCoro::Task<void> ModelDownloadService::migrateLayoutOnce() const
{
    m_store.migrateLayoutOnce();
    co_return;
}

QCoro::Task<bool> ModelDownloadService::isReady() const
{
    const AliveGuard alive = m_lifetime.guard();
    const ModelSizes sizes = co_await m_sources.fetchManifestSizes();
    co_return alive && m_store.isAsrReady(sizes);
}

QCoro::Task<qint64> ModelDownloadService::asrPendingBytes() const
{
    const AliveGuard alive = m_lifetime.guard();
    const ModelSizes sizes = co_await m_sources.fetchManifestSizes();
    if (!alive)
        co_return -1;
    co_return m_store.asrPendingBytes(sizes);
}

QCoro::Task<bool> ModelDownloadService::isKokoroReady() const
{
    co_return m_store.isKokoroReady();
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
                                                    DownloadErrorCallback onError) const
{
    const AliveGuard alive = m_lifetime.guard();
    const QDir dir(m_store.asrDir());
    QList<ModelDownloader::FileJob> jobs;
    for (const ModelFileSpec &spec : ModelStore::asrFiles())
        jobs.append({spec.localName, dir.filePath(spec.localName), -1, true, m_sources.asrBackendUrl(spec),
                     m_sources.asrHubUrls(spec)});
    const ModelSizes sizes = co_await m_sources.fetchManifestSizes();
    if (!alive)
        co_return false;
    for (qsizetype i = 0; i < jobs.size(); ++i)
        jobs[i].size = ModelStore::expectedSize(ModelStore::asrFiles()[i], sizes);
    co_return co_await m_downloader.downloadFiles(std::move(jobs), std::move(onProgress), std::move(onError));
}

QCoro::Task<bool> ModelDownloadService::downloadKokoro(DownloadErrorCallback onError,
                                                       DownloadProgressCallback onProgress) const
{
    const AliveGuard alive = m_lifetime.guard();
    const QString dir = m_store.kokoroDir();
    const auto manifest = co_await m_sources.fetchKokoroManifest();
    if (!alive)
        co_return false;
    if (!manifest) {
        if (onError)
            onError(QStringLiteral("manifest"), QStringLiteral("所有镜像均不可用"));
        co_return false;
    }
    QList<ModelDownloader::FileJob> jobs;
    for (const KokoroFile &f : manifest->files)
        jobs.append({f.name, ModelStore::kokoroLocalPath(dir, f.name), f.size, false,
                     ModelSources::kokoroFileUrl(*manifest, f.name), {}});
    co_return co_await m_downloader.downloadFiles(std::move(jobs), std::move(onProgress), std::move(onError));
}
