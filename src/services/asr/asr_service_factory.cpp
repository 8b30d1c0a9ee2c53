/*
 * Wires the desktop recogniser: a wrapper owns one offline engine, relays the engine's signals as
 * its own and forwards each operation to it, building the engine from production seams by default.
 */
#include "services/asr/asr_service_factory.h"

#include "platform/qt_audio_input.h"
#include "platform/worker_host.h"
#include "services/asr/asr_service_sherpa.h"
#include "services/models/production_model_stores.h"
#include "services/asr/sherpa_speech_detector.h"

// Delegates so that both constructors share the relay wiring; the engine exists before the wrapper
// does.
AsrServiceImpl::AsrServiceImpl(QObject *parent) : AsrServiceImpl(_createEngine(), parent) {}

AsrServiceImpl::AsrServiceImpl(std::unique_ptr<SherpaAsrServiceImpl> engine, QObject *parent)
    : AsrService(parent), m_engine(std::move(engine))
{
    // Signal to signal: delivered inside the engine's emit, so listeners here see each event at
    // the same moment as listeners on the engine would.
    connect(m_engine.get(), &AsrService::results, this, &AsrService::results);
    connect(m_engine.get(), &AsrService::errors, this, &AsrService::errors);
    connect(m_engine.get(), &AsrService::level, this, &AsrService::level);
    connect(m_engine.get(), &AsrService::downloadProgress, this, &AsrService::downloadProgress);
}

// Defined here, where the engine type is complete, so the unique_ptr can delete it.
AsrServiceImpl::~AsrServiceImpl() = default;

// Each operation returns the engine's own task, so callers await the engine directly; the wrapper
// holds no state.
QCoro::Task<bool> AsrServiceImpl::initialize() { return m_engine->initialize(); }
QCoro::Task<> AsrServiceImpl::startListening() { return m_engine->startListening(); }
QCoro::Task<> AsrServiceImpl::stopListening() { return m_engine->stopListening(); }
QCoro::Task<> AsrServiceImpl::cancelListening() { return m_engine->cancelListening(); }
QCoro::Task<> AsrServiceImpl::dispose() { return m_engine->dispose(); }
bool AsrServiceImpl::isListening() const { return m_engine->isListening(); }


std::unique_ptr<SherpaAsrServiceImpl> AsrServiceImpl::_createEngine()
{
    return std::make_unique<SherpaAsrServiceImpl>(
        productionAsrModelStore(), std::make_unique<QtAudioInput>(),
        [] { return std::make_unique<WorkerHost>(QStringLiteral("asr")); },
        [](const QString &vadModelPath) {
            // Called only once the engine knows the detector model's path; the buffer size is the
            // engine's own.
            return std::make_unique<SherpaSpeechDetector>(vadModelPath, SherpaAsrServiceImpl::bufferCapacity);
        });
}

std::unique_ptr<AsrService> createAsrService()
{
    return std::make_unique<AsrServiceImpl>();
}
