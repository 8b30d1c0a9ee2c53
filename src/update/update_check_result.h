#pragma once

#include <QString>

// The outcome of asking the backend for the newest desktop build.
enum class UpdateCheckStatus { upToDate, updateAvailable, error };

struct UpdateCheckResult {
    UpdateCheckStatus status = UpdateCheckStatus::error;
    // The running application's full version string.
    QString currentVersion;
    // The newest version's label: "1.4.0", or "1.4.0 (7)" when the server names a build above 0.
    QString latestVersion;
    // Absolute URL of the update archive (only when an update is available).
    QString downloadUrl;
    // The name the archive is saved under ("" when the server named none).
    QString archiveFileName;
    // The release notes, trimmed.
    QString notes;

    static UpdateCheckResult failed() { return {}; }
};
