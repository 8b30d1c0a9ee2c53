#include "services/models/download_asr_model_store.h"

QCoro::Task<> DownloadAsrModelStore::migrateLayoutOnce()
{
    co_await m_service.migrateLayoutOnce();
}

QString DownloadAsrModelStore::asrDir()
{
    return m_service.asrDir();
}

QCoro::Task<bool> DownloadAsrModelStore::isReady()
{
    co_return co_await m_service.isReady();
}

bool DownloadAsrModelStore::downloadAllowed()
{
    return ::downloadAllowed;
}

QCoro::Task<bool> DownloadAsrModelStore::downloadAll(ProgressCallback onProgress, ErrorCallback onError)
{
    // The recogniser shows one overall fraction; which file is on the way does not matter to it.
    DownloadProgressCallback progress = [onProgress = std::move(onProgress)](double fraction, const QString &) {
        onProgress(fraction);
    };
    DownloadErrorCallback error = [onError = std::move(onError)](const QString &fileName, const QString &text) {
        onError(fileName, text);
    };
    co_return co_await m_service.downloadAll(std::move(progress), std::move(error));
}
