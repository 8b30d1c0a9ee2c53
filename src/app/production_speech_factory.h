#pragma once

#include "services/speech_service_factory.h"

#include <memory>

class OfflineTtsService;

// The speech services of the desktop app: recognition with the per-user model store, the default
// microphone, the Silero detector and the speech worker process; synthesis with the speech worker
// process and Qt Multimedia (offline) or the platform's text-to-speech ("system"). The factory
// owns the one offline synthesiser of the process.
class ProductionSpeechFactory : public SpeechServiceFactory
{
public:
    ProductionSpeechFactory();
    ~ProductionSpeechFactory() override;

    std::unique_ptr<AsrService> createAsrService() override;
    std::shared_ptr<TtsService> createTtsService(const QString &engine) override;

private:
    std::shared_ptr<OfflineTtsService> m_offlineTts;
};
