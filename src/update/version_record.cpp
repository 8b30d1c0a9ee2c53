/*
 * Turns the body of a version answer into an update-check result for the running build. The body
 * must be a JSON object: readText collects the four optional text fields and "build" is read on
 * its own. A field of the wrong type, or a version that normalises to empty, gives
 * UpdateCheckResult::failed(). The download URL is made absolute against the HTTP base, and the
 * running version and build are compared with the record's to pick upToDate or updateAvailable.
 * Only updateAvailable carries the URL, archive name and notes.
 */
#include "update/version_record.h"

#include "update/version_compare.h"

#include "build_config.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <optional>

AppBuild AppBuild::current()
{
    // Both values come from constants compiled into the program, read as Latin-1.
    return {QString::fromLatin1(buildconfig::appVersion), QString::fromLatin1(buildconfig::appBuildNumber)};
}

namespace {

// An optional text field: absent or null is "no value"; any other type is malformed.
bool readText(const QJsonObject &object, const char *key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Returning true with out untouched lets the caller's value_or default apply.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

} // namespace

UpdateCheckResult evaluateVersionRecord(const QByteArray &body, const QString &httpBase, const AppBuild &app)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return UpdateCheckResult::failed();
    const QJsonObject record = document.object();

    std::optional<QString> version, fileName, fileUrl, notes;
    if (!readText(record, "version", version) || !readText(record, "windows_filename", fileName)
        || !readText(record, "windows_filename_url", fileUrl) || !readText(record, "notes", notes))
        return UpdateCheckResult::failed();
    // A missing version reaches normalizeTag as an empty string, and an empty outcome fails the
    // check.
    const QString latest = versioncompare::normalizeTag(version.value_or(QString()));
    if (latest.isEmpty())
        return UpdateCheckResult::failed();

    long long serverBuild = 0;
    const QJsonValue build = record.value(QLatin1String("build"));
    if (!build.isUndefined() && !build.isNull()) {
        // JSON numbers arrive as doubles, so a string, bool or non-finite value fails the check;
        // an absent or null "build" leaves serverBuild at 0.
        if (!build.isDouble() || !std::isfinite(build.toDouble()))
            return UpdateCheckResult::failed();
        // Fractions are dropped toward zero: 12.9 becomes 12 and -3.7 becomes -3.
        serverBuild = static_cast<long long>(std::trunc(build.toDouble()));
    }

    QString downloadUrl = fileUrl.value_or(QStringLiteral("/api/download/windows"));
    // A relative path is joined onto the base, so a record without "windows_filename_url" and a
    // base B give B followed by /api/download/windows.
    if (!downloadUrl.startsWith(QLatin1String("http")))
        downloadUrl = httpBase + downloadUrl;

    const int order = versioncompare::compareVersion(versioncompare::comparableVersion(app.version), latest);
    // The build number decides only when the versions compare equal: with equal versions, a server
    // build of 42 against a local comparable build of 41 is newer, and 42 against 42 is not.
    const bool newer = order < 0 || (order == 0 && serverBuild > versioncompare::comparableBuild(app.buildNumber));

    UpdateCheckResult result;
    result.currentVersion = app.version;
    // Set for both outcomes, because the prompt compares this label with the dismissed one.
    result.latestVersion = versioncompare::versionLabel(latest, serverBuild);
    if (!newer) {
        result.status = UpdateCheckStatus::upToDate;
        return result;
    }
    result.status = UpdateCheckStatus::updateAvailable;
    result.downloadUrl = downloadUrl;
    result.archiveFileName = fileName.value_or(QString());
    result.notes = notes.value_or(QString()).trimmed();
    return result;
}
