/*
 * Stands in for the synthesiser's model store: its answers come from public fields the test sets,
 * and downloads are only counted.
 */
#pragma once

#include "services/tts/tts_model_store.h"

#include <QList>
#include <QString>

#include <functional>
#include <stdexcept>

// The synthesiser's model store: reports what the test set, counts downloads.
class FakeTtsModelStore : public TtsModelStore
{
public:
    QString dir = QStringLiteral("/models/kokoro");
    bool present = true;
    bool allowed = false;
    bool downloadResult = true;
    bool folderUnavailable = false; // the documents folder cannot be used
    QList<double> downloadSteps = {0.25, 0.5, 1.0};
    int downloads = 0;

    QCoro::Task<void> migrateLayoutOnce() override { co_return; }
    // Throws instead of returning when folderUnavailable is set, so callers take their error path.
    QString kokoroDir() override
    {
        if (folderUnavailable)
            throw std::runtime_error("The documents folder is not available");
        return dir;
    }
    QCoro::Task<bool> isKokoroReady() override { co_return present; }
    bool downloadAllowed() override { return allowed; }
    // Reports every step whatever the outcome, then sets present to downloadResult, so a failed
    // download also marks the model absent.
    QCoro::Task<bool> downloadKokoro(std::function<void(double)> onProgress) override
    {
        ++downloads;
        for (double f : downloadSteps)
            onProgress(f);
        present = downloadResult;
        co_return downloadResult;
    }
};
