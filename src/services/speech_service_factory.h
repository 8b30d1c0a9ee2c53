#pragma once

#include "services/asr/asr_service_interface.h"
#include "services/tts/tts_service_interface.h"

#include <QString>

#include <memory>

// Where the training screen gets its speech services from. The app hands it the production
// factory; tests hand it a fake.
class SpeechServiceFactory
{
public:
    virtual ~SpeechServiceFactory() = default;

    // A new recogniser for the caller to own.
    virtual std::unique_ptr<AsrService> createAsrService() = 0;
    // The synthesiser for the engine named by the stored "tts_engine" setting. "system": a new
    // device-voice service on every call. Anything else: the offline service, of which there is
    // one per process, so every such call returns the very same object.
    virtual std::shared_ptr<TtsService> createTtsService(const QString &engine) = 0;
};
