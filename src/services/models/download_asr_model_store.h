#pragma once

#include "services/asr/asr_model_store.h"
#include "services/models/backend_base_source.h"
#include "services/models/download_cancel.h"

#include <memory>

// The recogniser's model store in the app: the per-user store and downloader, and the learner's
// process-wide download consent.
class DownloadAsrModelStore : public AsrModelStore
{
public:
    explicit DownloadAsrModelStore(BackendBaseSource backendBase);

    QCoro::Task<> migrateLayoutOnce() override;
    QString asrDir() override;
    QCoro::Task<bool> isReady() override;
    bool downloadAllowed() override;
    QCoro::Task<bool> downloadAll(ProgressCallback onProgress, ErrorCallback onError) override;

    void cancelDownload() override;

private:
    // The cancel request of this store's downloads; replaced once fired.
    std::shared_ptr<DownloadCancel> m_cancel = std::make_shared<DownloadCancel>();
    BackendBaseSource m_backendBase;
};
