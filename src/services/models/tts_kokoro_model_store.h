#pragma once

#include "services/tts/tts_model_store.h"

// TtsModelStore on the application's model store: a fresh ModelDownloadService for every call
// (it keeps no state) and the process-wide download permission.
class TtsKokoroModelStore : public TtsModelStore
{
public:
    QCoro::Task<void> migrateLayoutOnce() override;
    QString kokoroDir() override;
    QCoro::Task<bool> isKokoroReady() override;
    bool downloadAllowed() override;
    QCoro::Task<bool> downloadKokoro(std::function<void(double)> onProgress) override;
};
