#pragma once

#include <QString>

// The rules by which the running build and the backend's newest build are compared.
namespace versioncompare {

// Drops one leading "v": "v1.4.0" → "1.4.0".
QString normalizeTag(const QString &tag);

// Compares dotted versions part by part as integers (a part that is no number counts as 0, a
// missing part as 0): negative when a < b, 0 when equal, positive when a > b. So "1.2" equals
// "1.2.0", "1.10" is above "1.9", and "1.2.3-beta" compares as "1.2.0".
int compareVersion(const QString &a, const QString &b);

// The running version as compared: the version string up to its first "+".
QString comparableVersion(const QString &version);

// The running build number as compared: the number (0 when it is no integer) modulo 1000,
// never negative.
int comparableBuild(const QString &buildNumber);

// The label of the newest version: the version, then " (" + build + ")" when the build is above 0.
QString versionLabel(const QString &latest, long long serverBuild);

} // namespace versioncompare
