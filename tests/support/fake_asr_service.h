#pragma once

#include "services/asr/asr_service_interface.h"

#include <QStringList>

// A recogniser the test drives: records every call in order ("initialize", "startListening",
// "stopListening", "cancelListening", "dispose") and emits whatever the test asks for.
class FakeAsrService : public AsrService
{
    Q_OBJECT
public:
    using AsrService::AsrService;

    // What initialize() reports.
    bool initializeResult = true;
    QStringList calls;

    QCoro::Task<bool> initialize() override
    {
        calls << QStringLiteral("initialize");
        co_return initializeResult;
    }
    QCoro::Task<> startListening() override { return record(QStringLiteral("startListening"), true); }
    QCoro::Task<> stopListening() override { return record(QStringLiteral("stopListening"), false); }
    QCoro::Task<> cancelListening() override { return record(QStringLiteral("cancelListening"), false); }
    QCoro::Task<> dispose() override { return record(QStringLiteral("dispose"), false); }
    bool isListening() const override { return m_listening; }

    void emitResult(const AsrResult &result) { Q_EMIT resultReady(result); }
    void emitError(const QString &message) { Q_EMIT errorOccurred(AsrError(message)); }
    void emitLevel(double value) { Q_EMIT levelChanged(value); }
    void emitDownloadProgress(double fraction) { Q_EMIT downloadProgressChanged(fraction); }
    // Capture ended on its own (the device went away).
    void setListening(bool listening) { m_listening = listening; }

private:
    QCoro::Task<> record(QString call, bool listening)
    {
        calls << call;
        m_listening = listening;
        co_return;
    }

    bool m_listening = false;
};
