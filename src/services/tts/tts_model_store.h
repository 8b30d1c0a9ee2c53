#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// What the offline synthesis service needs from the model store: the Kokoro folder, whether it
// is complete, and its download when the learner has allowed downloads.
class TtsModelStore
{
public:
    virtual ~TtsModelStore() = default;

    virtual QCoro::Task<void> migrateLayoutOnce() = 0;
    virtual QString kokoroDir() = 0;
    virtual QCoro::Task<bool> isKokoroReady() = 0;
    // The process-wide permission the learner gave (or refused) for model downloads.
    virtual bool downloadAllowed() = 0;
    // onProgress receives fractions 0..1; the result says whether the model is now complete.
    virtual QCoro::Task<bool> downloadKokoro(std::function<void(double)> onProgress) = 0;
    // Lets go of this store's running download (its downloadKokoro ends with false); the transfer
    // stops when no one else waits for it. For the owner's dispose.
    virtual void cancelDownload() {}
};
