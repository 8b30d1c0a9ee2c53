#pragma once

#include "services/tts/tts_service_interface.h"

#include <QList>
#include <QPair>
#include <QStringList>

// A synthesiser the test drives: records every call in order ("initialize:zh-CN",
// "speak:<text>|<language>", "stop", "rate:<r>", "pitch:<p>", "dispose") and the texts spoken,
// and reports activity when the test asks for it. stop() reports `false` as the real services do.
class FakeTtsService : public TtsService
{
    Q_OBJECT
public:
    using TtsService::TtsService;

    QStringList calls;
    // Every speak(), as (text, language).
    QList<QPair<QString, QString>> spoken;
    double rate = 1.0;
    double pitch = 1.0;

    QCoro::Task<void> initialize(QString language) override
    {
        calls << QStringLiteral("initialize:") + language;
        co_return;
    }
    QCoro::Task<void> speak(QString text, QString language) override
    {
        calls << QStringLiteral("speak:%1|%2").arg(text, language);
        spoken.append({text, language});
        co_return;
    }
    QCoro::Task<void> stop() override
    {
        calls << QStringLiteral("stop");
        setActive(false);
        co_return;
    }
    void setRate(double value) override
    {
        calls << QStringLiteral("rate:%1").arg(value);
        rate = value;
    }
    void setPitch(double value) override
    {
        calls << QStringLiteral("pitch:%1").arg(value);
        pitch = value;
    }
    QCoro::Task<void> dispose() override
    {
        calls << QStringLiteral("dispose");
        co_return;
    }
    bool isActive() const override { return m_active; }

    // Speech output begins (true) or goes quiet (false): isActive() follows, activityChanged is
    // emitted.
    void setActive(bool active)
    {
        m_active = active;
        Q_EMIT activityChanged(active);
    }
    void emitDownloadProgress(double fraction) { Q_EMIT downloadProgressChanged(fraction); }

private:
    bool m_active = false;
};
