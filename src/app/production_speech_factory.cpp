/*
 * Creates the speech services. Each createAsrService call builds a new recogniser with its own
 * microphone input and factories for the worker process and the voice detector. createTtsService
 * returns a new system synthesiser per call for "system". For any other engine it returns one
 * offline synthesiser, created on first request and then reused.
 */
#include "app/production_speech_factory.h"

#include "platform/pcm_audio_player.h"
#include "platform/qt_audio_input.h"
#include "platform/qt_system_speech_engine.h"
#include "platform/worker_host.h"
#include "services/asr/sherpa_asr_service.h"
#include "services/asr/sherpa_speech_detector.h"
#include "services/models/production_model_stores.h"
#include "services/tts/offline_tts_service.h"
#include "services/tts/system_tts_service.h"

ProductionSpeechFactory::ProductionSpeechFactory() = default;
ProductionSpeechFactory::~ProductionSpeechFactory() = default;

std::unique_ptr<AsrService> ProductionSpeechFactory::createAsrService()
{
    auto service = std::make_unique<SherpaAsrService>(
        productionAsrModelStore(), std::make_unique<QtAudioInput>(),
        [] { return std::make_unique<WorkerHost>(QStringLiteral("asr")); },
        [](const QString &vadModelPath) {
            // The detector is built from the model path it is given, with the recogniser's buffer
            // capacity.
            return std::make_unique<SherpaSpeechDetector>(vadModelPath, SherpaAsrService::bufferCapacity);
        });
    service->setRuntimeCheck([] { return WorkerHost::checkRuntime(); });
    return service;
}

std::shared_ptr<TtsService> ProductionSpeechFactory::createTtsService(const QString &engine)
{
    // Every other engine name, unknown ones included, gets the offline synthesiser.
    if (engine == QLatin1String("system"))
        return std::make_shared<SystemTtsService>(std::make_unique<QtSystemSpeechEngine>());
    // Later callers share this instance, and the factory's shared_ptr keeps it alive for as long
    // as the factory lives.
    if (!m_offlineTts) {
        OfflineTtsPeers peers;
        peers.makeWorker = [] { return std::make_unique<WorkerHost>(QStringLiteral("tts")); };
        peers.makePlayer = [] { return std::make_unique<PcmAudioPlayer>(); };
        peers.models = productionTtsModelStore();
        peers.checkRuntime = [] { return WorkerHost::checkRuntime(); };
        m_offlineTts = std::make_shared<OfflineTtsService>(std::move(peers));
    }
    return m_offlineTts;
}
