#pragma once

#include "services/models/backend_base_source.h"
#include "services/models/download_cancel.h"

#include <memory>
#include "services/tts/tts_model_store.h"

// TtsModelStore on the application's model store: a fresh ModelDownloadService for every call,
// for the backend of the moment, and the process-wide download permission.
class TtsKokoroModelStore : public TtsModelStore
{
public:
    explicit TtsKokoroModelStore(BackendBaseSource backendBase);

    QCoro::Task<void> migrateLayoutOnce() override;
    QString kokoroDir() override;
    QCoro::Task<bool> isKokoroReady() override;
    bool downloadAllowed() override;
    QCoro::Task<bool> downloadKokoro(std::function<void(double)> onProgress) override;

    void cancelDownload() override;

private:
    // The cancel request of this store's downloads; replaced once fired.
    std::shared_ptr<DownloadCancel> m_cancel = std::make_shared<DownloadCancel>();
    BackendBaseSource m_backendBase;
};
