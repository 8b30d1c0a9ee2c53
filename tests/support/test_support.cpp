/*
 * Helpers shared by tests. isolateUserDirs points HOME and the XDG folders at one temporary root.
 * The dir functions read build paths from environment variables. startLocalServer launches
 * quillo-server and reads its port from the line it prints.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace testsupport {

QString isolateUserDirs()
{
    // A child process started by a test inherits its parent's folders.
    static QTemporaryDir home;
    // An inherited QUILLO_TEST_HOME takes precedence over this process's own temporary folder, so
    // a child shares its parent's root. Writing it back passes the root on to further children.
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
    // QSettings and QStandardPaths build their paths from these names, so a binary named
    // tst_something uses the app's Quillo names.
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

// Each is empty when its variable is not set.
QString binDir() { return fromEnv("QUILLO_BIN_DIR"); }
QString sourceDir() { return fromEnv("QUILLO_SOURCE_DIR"); }
QString depsDir() { return fromEnv("QUILLO_DEPS_DIR"); }

quint16 startLocalServer(QProcess &server, const QStringList &arguments)
{
    server.start(QDir(binDir()).filePath(QStringLiteral("quillo-server")), arguments);
    if (!server.waitForStarted(10000)) {
        qWarning("quillo-server did not start: %s", qPrintable(server.errorString()));
        return 0;
    }
    static const QRegularExpression listening(QStringLiteral("listening on ws://127\\.0\\.0\\.1:(\\d+)/ws"));
    QByteArray out;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && server.state() == QProcess::Running) {
        // The event loop keeps running, so an app under test stays alive while it waits.
        QTest::qWait(50);
        // Output is accumulated across reads because the listening line may arrive split.
        out += server.readAllStandardOutput();
        const auto m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch())
            return quint16(m.captured(1).toUInt());
    }
    qWarning("quillo-server did not start: %s %s", out.constData(), server.readAllStandardError().constData());
    return 0;
}

} // namespace testsupport
