#include "test_support.h"

#include <QCoreApplication>
#include <QDir>

namespace testsupport {

QString isolateUserDirs()
{
    // A child process started by a test inherits its parent's folders.
    static QTemporaryDir home;
    const QString root = qEnvironmentVariableIsSet("QUILLO_TEST_HOME")
        ? QString::fromLocal8Bit(qgetenv("QUILLO_TEST_HOME"))
        : home.path();
    qputenv("QUILLO_TEST_HOME", root.toUtf8());
    for (const char *sub : {"config", "data", "cache", "Documents"})
        QDir(root).mkpath(QLatin1String(sub));
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (root + QStringLiteral("/Documents")).toUtf8());
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(QStringLiteral("Quillo"));
    if (QCoreApplication::applicationName().isEmpty() || QCoreApplication::applicationName().startsWith(QLatin1String("tst_")))
        QCoreApplication::setApplicationName(QStringLiteral("Quillo"));
    return root;
}

static QString fromEnv(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

QString binDir() { return fromEnv("QUILLO_BIN_DIR"); }
QString sourceDir() { return fromEnv("QUILLO_SOURCE_DIR"); }
QString depsDir() { return fromEnv("QUILLO_DEPS_DIR"); }

} // namespace testsupport
