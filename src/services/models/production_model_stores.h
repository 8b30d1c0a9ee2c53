#pragma once

#include "services/asr/asr_model_store.h"
#include "services/tts/tts_model_store.h"

#include <QString>

#include <memory>

// The model stores of the two speech services in the running app, on the backend of the stored
// endpoint: the one place that reads it for model management.

// backendHttpBase of the stored "ws_url", read at each call.
QString storedBackendHttpBase();

std::unique_ptr<AsrModelStore> productionAsrModelStore();
std::shared_ptr<TtsModelStore> productionTtsModelStore();
