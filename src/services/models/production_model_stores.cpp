/*
 * Builds the app's model stores. Each store is handed a function that rereads the stored WebSocket
 * URL, so a changed endpoint applies to the next check or download.
 */
#include "services/models/production_model_stores.h"

#include "services/backend_url.h"
#include "services/models/download_asr_model_store.h"
#include "services/models/tts_kokoro_model_store.h"
#include "services/settings_service.h"

QString storedBackendHttpBase()
{
    return backendHttpBase(SettingsService().loadWsUrl());
}

std::unique_ptr<AsrModelStore> productionAsrModelStore()
{
    return std::make_unique<DownloadAsrModelStore>(&storedBackendHttpBase);
}

std::shared_ptr<TtsModelStore> productionTtsModelStore()
{
    return std::make_shared<TtsKokoroModelStore>(&storedBackendHttpBase);
}
