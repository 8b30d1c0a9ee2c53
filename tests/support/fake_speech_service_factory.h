#pragma once

#include "fake_asr_service.h"
#include "fake_tts_service.h"
#include "services/speech_service_factory.h"

#include <QPointer>
#include <QStringList>

#include <memory>

// Hands out fake speech services and keeps a handle on each, so a test can drive the services a
// controller got. Like the app's factory, "system" gives a new synthesiser on every call and any
// other engine the one shared offline synthesiser.
class FakeSpeechServiceFactory : public SpeechServiceFactory
{
public:
    // Every recogniser handed out, oldest first (null once its owner deleted it).
    QList<QPointer<FakeAsrService>> asrServices;
    // Every device-voice synthesiser handed out, oldest first.
    QList<std::shared_ptr<FakeTtsService>> systemTtsServices;
    // The engine names asked for, in order.
    QStringList ttsEngines;
    std::shared_ptr<FakeTtsService> offlineTts = std::make_shared<FakeTtsService>();

    std::unique_ptr<AsrService> createAsrService() override
    {
        auto service = std::make_unique<FakeAsrService>();
        asrServices.append(service.get());
        return service;
    }
    std::shared_ptr<TtsService> createTtsService(const QString &engine) override
    {
        ttsEngines << engine;
        if (engine == QLatin1String("system")) {
            systemTtsServices.append(std::make_shared<FakeTtsService>());
            return systemTtsServices.last();
        }
        return offlineTts;
    }
    FakeAsrService *lastAsr() const { return asrServices.isEmpty() ? nullptr : asrServices.last().data(); }
};
