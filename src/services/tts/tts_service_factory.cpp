#include "services/tts/tts_service_factory.h"

#include "services/tts/tts_service_sherpa.h"
#include "services/tts/tts_service_system.h"

std::shared_ptr<TtsService> createTtsService(const QString &engine)
{
    if (engine == QLatin1String("system"))
        return std::make_shared<TtsServiceSystemImpl>();
    // The offline service owns a worker that lives until the process ends; it is never deleted,
    // so that no Qt object outlives the application object at static destruction.
    static const std::shared_ptr<TtsService> offline(new TtsServiceImpl(), [](TtsService *) {});
    return offline;
}
