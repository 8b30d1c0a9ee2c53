#pragma once

#include "services/asr/asr_error.h"
#include "services/asr/asr_result.h"

#include <QCoroTask>
#include <QObject>

// What the training screen needs from a speech recogniser. The four streams are signals with
// direct delivery: every listener connected at the time gets the event inside the emitting call,
// and an event nobody listens to is lost. No operation throws; failures arrive on `errorOccurred`.
class AsrService : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~AsrService() override = default;

    // Prepares models, detector and recogniser; true once ready. Idempotent after success.
    virtual QCoro::Task<bool> initialize() = 0;
    // Completes once capture runs or has failed (failures go to `errorOccurred`).
    virtual QCoro::Task<> startListening() = 0;
    // Stops capture and hands the speech still held back to the recogniser; completes once it has
    // been handed over, not when its result arrives.
    virtual QCoro::Task<> stopListening() = 0;
    // Stops capture and drops the audio not yet handed to the recogniser.
    virtual QCoro::Task<> cancelListening() = 0;
    // Stops everything and ends the recogniser; no stream emits afterwards.
    virtual QCoro::Task<> dispose() = 0;

    virtual bool isListening() const = 0;

Q_SIGNALS:
    void resultReady(const AsrResult &result);
    void errorOccurred(const AsrError &error);
    // Smoothed loudness in [0, 1], one value per captured chunk.
    void levelChanged(double value);
    // Fraction in [0, 1] while a model downloads, 1.0 after success, -1.0 when there is none to show.
    void downloadProgressChanged(double fraction);
};
