/*
 * String helpers that compare the running build with the backend's newest one.
 */
#include "update/version_compare.h"

#include <QStringList>

namespace versioncompare {

QString normalizeTag(const QString &tag)
{
    return tag.startsWith(QLatin1Char('v')) ? tag.mid(1) : tag;
}

int compareVersion(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    const qsizetype length = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < length; ++i) {
        // toLongLong gives 0 for a part such as "3-beta", so comparing "1.2.3-beta" with "1.2.3"
        // yields -1.
        const long long l = i < left.size() ? left.at(i).toLongLong() : 0; // 0 when no number
        const long long r = i < right.size() ? right.at(i).toLongLong() : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

QString comparableVersion(const QString &version)
{
    const qsizetype plus = version.indexOf(QLatin1Char('+'));
    // "1.4.0+abc" compares as "1.4.0"; without a "+" the whole string is kept.
    return plus < 0 ? version : version.left(plus);
}

int comparableBuild(const QString &buildNumber)
{
    bool ok = false;
    const long long build = buildNumber.trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    // C++ % keeps the dividend's sign, so -1 gives -1 and is lifted to 999, while 1234 gives 234.
    const long long rest = build % 1000;
    return static_cast<int>(rest < 0 ? rest + 1000 : rest);
}

QString versionLabel(const QString &latest, long long serverBuild)
{
    return serverBuild > 0 ? QStringLiteral("%1 (%2)").arg(latest).arg(serverBuild) : latest;
}

} // namespace versioncompare
