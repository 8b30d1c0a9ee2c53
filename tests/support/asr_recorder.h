/*
 * Collects what an ASR service emits: after attach(), each signal's value is appended to its own
 * list in the order it arrives, and errors keep only their message text.
 */
#pragma once

#include "services/asr/asr_service_interface.h"

#include <QList>
#include <QObject>
#include <QString>

// Everything a service emitted, in order.
struct AsrRecorder
{
    QList<AsrResult> results;
    QList<QString> errors;
    QList<double> levels;
    QList<double> progress;

    void attach(AsrService *service)
    {
        // The service is the connection context, so these connections end when the service is
        // destroyed; the recorder itself must outlive every emission.
        QObject::connect(service, &AsrService::resultReady, service, [this](const AsrResult &r) { results.append(r); });
        QObject::connect(service, &AsrService::errorOccurred, service, [this](const AsrError &e) { errors.append(e.message()); });
        QObject::connect(service, &AsrService::levelChanged, service, [this](double v) { levels.append(v); });
        QObject::connect(service, &AsrService::downloadProgressChanged, service, [this](double v) { progress.append(v); });
    }
};
