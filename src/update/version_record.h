#pragma once

#include "update/update_check_result.h"

#include <QByteArray>
#include <QString>

// The running build as the check compares it: its full version string and its build number.
struct AppBuild {
    QString version;
    QString buildNumber;
    // The values this program was built with.
    static AppBuild current();
};

// Reads the backend's version record (the body of a 200 answer to "/api/version") against the
// running build. Every malformed record (no JSON object, a missing or empty "version", a field of
// the wrong type) gives the error result.
UpdateCheckResult evaluateVersionRecord(const QByteArray &body, const QString &httpBase, const AppBuild &app);
