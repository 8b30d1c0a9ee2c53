#include "services/models/download_asr_model_store.h"

#include "services/models/model_download_service.h"

// Each call builds the service for the backend of the moment and keeps it in its own frame.

DownloadAsrModelStore::DownloadAsrModelStore(BackendBaseSource backendBase)
    : m_backendBase(std::move(backendBase))
{
}

QCoro::Task<> DownloadAsrModelStore::migrateLayoutOnce()
{
    ModelStore().migrateLayoutOnce();
    co_return;
}

QString DownloadAsrModelStore::asrDir()
{
    return ModelStore().asrDir();
}

QCoro::Task<bool> DownloadAsrModelStore::isReady()
{
    const ModelDownloadService service(m_backendBase());
    co_return co_await service.isReady();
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
    const ModelDownloadService service(m_backendBase());
    // The frame keeps the cancel request alive while the download runs.
    const std::shared_ptr<DownloadCancel> cancel = m_cancel;
    co_return co_await service.downloadAll(std::move(progress), std::move(error), cancel.get());
}

void DownloadAsrModelStore::cancelDownload()
{
    const std::shared_ptr<DownloadCancel> fired = std::exchange(m_cancel, std::make_shared<DownloadCancel>());
    fired->cancel();
}
