#pragma once

#include "services/tts/tts_service_interface.h"

#include <QString>

#include <memory>

// Picks the engine named by the stored "tts_engine" setting.
// "system": a new device-voice service on every call. Anything else: the offline service, of
// which there is one per process, so every such call returns the very same object.
std::shared_ptr<TtsService> createTtsService(const QString &engine);
