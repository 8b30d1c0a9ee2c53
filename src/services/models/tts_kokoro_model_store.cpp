#include "services/models/tts_kokoro_model_store.h"

#include "services/models/model_download_service.h"

TtsKokoroModelStore::TtsKokoroModelStore(BackendBaseSource backendBase)
    : m_backendBase(std::move(backendBase))
{
}

QCoro::Task<void> TtsKokoroModelStore::migrateLayoutOnce()
{
    ModelStore().migrateLayoutOnce();
    co_return;
}

QString TtsKokoroModelStore::kokoroDir()
{
    return ModelStore().kokoroDir();
}

QCoro::Task<bool> TtsKokoroModelStore::isKokoroReady()
{
    const ModelDownloadService service(m_backendBase());
    co_return co_await service.isKokoroReady();
}

bool TtsKokoroModelStore::downloadAllowed()
{
    return ::downloadAllowed;
}

QCoro::Task<bool> TtsKokoroModelStore::downloadKokoro(std::function<void(double)> onProgress)
{
    // The service reports nothing about single files: the status callback does nothing.
    const ModelDownloadService service(m_backendBase());
    // The frame keeps the cancel request alive while the download runs.
    const std::shared_ptr<DownloadCancel> cancel = m_cancel;
    // The callbacks are named: GCC 12 destroys a lambda made inside a co_await expression twice,
    // and the second destruction of the caller's callback corrupts the heap.
    DownloadErrorCallback onError = [](const QString &, const QString &) {};
    DownloadProgressCallback onFileProgress = [onProgress](double fraction, const QString &) { onProgress(fraction); };
    auto download = service.downloadKokoro(std::move(onError), std::move(onFileProgress), cancel.get());
    co_return co_await download;
}

void TtsKokoroModelStore::cancelDownload()
{
    const std::shared_ptr<DownloadCancel> fired = std::exchange(m_cancel, std::make_shared<DownloadCancel>());
    fired->cancel();
}
