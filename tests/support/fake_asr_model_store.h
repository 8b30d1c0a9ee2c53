/*
 * Stands in for the recogniser's model store: every call reads or updates a State the test shares
 * through a shared_ptr, so the test can set answers and read counters after handing the store
 * over. The directory is fixed at construction.
 */
#pragma once

#include "services/asr/asr_model_store.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

// The recogniser's model store: records the calls, reports what the test set.
class FakeAsrModelStore : public AsrModelStore
{
public:
    struct State
    {
        bool ready = true;
        bool allowed = false;
        bool downloadSucceeds = true;
        QList<double> progressToReport{0.5, 1.0};
        QList<QPair<QString, QString>> errorsToReport;
        int migrateCalls = 0;
        // Counts isReady() calls only, not downloads or cancels.
        int readyChecks = 0;
        int downloads = 0;
        int cancels = 0;
    };

    explicit FakeAsrModelStore(std::shared_ptr<State> state, QString dir = QStringLiteral("/models/asr"))
        : m_state(std::move(state)), m_dir(std::move(dir))
    {
    }

    QCoro::Task<> migrateLayoutOnce() override
    {
        ++m_state->migrateCalls;
        co_return;
    }
    QString asrDir() override { return m_dir; }
    QCoro::Task<bool> isReady() override
    {
        ++m_state->readyChecks;
        co_return m_state->ready;
    }
    bool downloadAllowed() override { return m_state->allowed; }
    // Reports every queued error, then every progress step, even when the download fails. Only
    // success sets ready, so a failure leaves ready as the test set it.
    QCoro::Task<bool> downloadAll(ProgressCallback onProgress, ErrorCallback onError) override
    {
        ++m_state->downloads;
        for (const auto &[file, text] : std::as_const(m_state->errorsToReport))
            onError(file, text);
        for (double p : std::as_const(m_state->progressToReport))
            onProgress(p);
        if (m_state->downloadSucceeds)
            m_state->ready = true;
        co_return m_state->downloadSucceeds;
    }

    void cancelDownload() override { ++m_state->cancels; }

private:
    std::shared_ptr<State> m_state;
    QString m_dir;
};
