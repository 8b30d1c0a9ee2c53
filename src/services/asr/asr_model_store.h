#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

// The few model-store calls the recogniser makes before its first use: where the recognition
// files live, whether they are complete, and fetching them when the learner has allowed it.
// Kept as a seam so the service's readiness and download paths can be driven without a backend.
class AsrModelStore
{
public:
    using ProgressCallback = std::function<void(double fraction)>;
    using ErrorCallback = std::function<void(const QString &fileName, const QString &errorText)>;

    virtual ~AsrModelStore() = default;

    virtual QCoro::Task<> migrateLayoutOnce() = 0;
    // The recognition model folder (created when missing).
    virtual QString asrDir() = 0;
    virtual QCoro::Task<bool> isReady() = 0;
    // The learner's process-wide consent to downloading models.
    virtual bool downloadAllowed() = 0;
    // Fetches every missing recognition file; false when some could not be fetched from any source.
    virtual QCoro::Task<bool> downloadAll(ProgressCallback onProgress, ErrorCallback onError) = 0;
    // Lets go of this store's running download (its downloadAll ends with false); the transfer
    // stops when no one else waits for it. For the owner's dispose.
    virtual void cancelDownload() {}
};
