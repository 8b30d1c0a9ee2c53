/*
 * Runs a throwaway PostgreSQL server for one test program, kept entirely inside a private
 * temporary folder. The constructor picks the server binaries under /usr/lib/postgresql and notes
 * whether the process has an effective root id. start() hands the folder to the postgres user when
 * root, runs initdb, launches postgres on a Unix socket in that folder, and polls until a
 * connection opens. createDatabase() reaches the running server through the same socket to drop
 * and recreate one database, then returns its connection string. stop() ends the server and is
 * also called from the destructor.
 */
#include "postgres_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace {
// listen_addresses is left empty below, so no TCP port is bound. With -k the number only forms the
// socket file name, so every instance can use 5432 without clashing.
constexpr int socketPort = 5432; // only names the socket file inside our folder
}

PostgresServer::PostgresServer()
{
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    // Subfolders are sorted by name and the last one is used. If the folder is missing or empty,
    // m_bin stays empty and start() reports that PostgreSQL is not installed.
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (!versions.isEmpty())
        m_bin = lib.filePath(versions.last() + QStringLiteral("/bin"));
    // An effective id of 0 switches on the chown in start() and the runuser prefix in asOwner().
    m_root = geteuid() == 0;
}

PostgresServer::~PostgresServer()
{
    stop();
}

QString PostgresServer::socketDir() const
{
    return m_dir.filePath(QStringLiteral("sock"));
}

QStringList PostgresServer::asOwner(const QString &program, const QStringList &args) const
{
    QStringList cmd;
    // As root, each server tool runs as the postgres user through runuser, with "--" ending
    // runuser's own options.
    if (m_root)
        cmd << QStringLiteral("runuser") << QStringLiteral("-u") << QStringLiteral("postgres") << QStringLiteral("--");
    // For example, asOwner("initdb", {"-D", d}) as root gives {"runuser", "-u", "postgres", "--",
    // "<bin>/initdb", "-D", d}. Callers take the first element as the program for QProcess.
    cmd << QDir(m_bin).filePath(program) << args;
    return cmd;
}

QString PostgresServer::start()
{
    // Both checks come before any folder is touched, so a missing install leaves nothing behind.
    if (m_bin.isEmpty() || !QFileInfo::exists(QDir(m_bin).filePath(QStringLiteral("postgres"))))
        return QStringLiteral("PostgreSQL is not installed (Debian package postgresql)");
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    // The socket folder must exist before postgres starts, because -k names it as the socket
    // directory.
    QDir(m_dir.path()).mkpath(QStringLiteral("sock"));
    if (m_root) {
        QProcess chown;
        // This runs after mkpath so the sock folder changes owner too; without it, initdb and
        // postgres running as postgres could not write into the temporary folder.
        chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), m_dir.path()});
        if (!chown.waitForFinished(10000) || chown.exitCode() != 0)
            return QStringLiteral("cannot hand the folder to the postgres user");
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    QProcess init;
    // "-A trust" lets the probe and admin connections below log in without a password. "-U" names
    // the superuser they use, and --no-sync skips flushing the new cluster to disk.
    QStringList cmd = asOwner(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-A"), QStringLiteral("trust"),
                                                         QStringLiteral("-U"), QStringLiteral("quillo"), QStringLiteral("-E"),
                                                         QStringLiteral("UTF8"), QStringLiteral("--no-sync")});
    init.start(cmd.takeFirst(), cmd);
    // initdb gets up to 120 s. On timeout or a non-zero exit, its stderr becomes the returned
    // reason.
    if (!init.waitForFinished(120000) || init.exitCode() != 0)
        return QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(init.readAllStandardError());
    // The -c settings turn off TCP and fsync and keep connections and shared memory small for a
    // test cluster.
    cmd = asOwner(QStringLiteral("postgres"),
                  {QStringLiteral("-D"), data, QStringLiteral("-k"), socketDir(), QStringLiteral("-p"),
                   QString::number(socketPort), QStringLiteral("-c"), QStringLiteral("listen_addresses="),
                   QStringLiteral("-c"), QStringLiteral("fsync=off"), QStringLiteral("-c"),
                   QStringLiteral("max_connections=20"), QStringLiteral("-c"), QStringLiteral("shared_buffers=16MB")});
    // Merged channels let the readAll() on failure below return the server log, whichever stream
    // it was written to.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // A test that crashes takes its database server with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(cmd.takeFirst(), cmd);
    if (!m_process.waitForStarted(10000))
        return QStringLiteral("postgres did not start");
    // Ready once a connection succeeds.
    const QString probe = QStringLiteral("pg-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDeadlineTimer deadline(60000);
    bool ready = false;
    // The loop stops early if postgres exits, so a crashed server fails fast instead of waiting
    // the full 60 s.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), probe);
            db.setHostName(socketDir());
            db.setPort(socketPort);
            db.setDatabaseName(QStringLiteral("postgres"));
            db.setUserName(QStringLiteral("quillo"));
            ready = db.open();
            db.close();
        }
        QSqlDatabase::removeDatabase(probe);
        if (ready)
            break;
        // Attempts are spaced 100 ms apart, so the 60 s deadline allows roughly 600 tries.
        QThread::msleep(100);
    }
    if (!ready)
        return QStringLiteral("postgres did not accept connections: ") + QString::fromLocal8Bit(m_process.readAll());
    return {};
}

QString PostgresServer::createDatabase(const QString &name)
{
    // A unique name, as in start(), so parallel admin connections never share one QSqlDatabase
    // entry.
    const QString conn = QStringLiteral("pg-admin-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), conn);
        db.setHostName(socketDir());
        db.setPort(socketPort);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QStringLiteral("quillo"));
        // If the server cannot be reached, nothing is executed, but the connection string is still
        // returned.
        if (db.open()) {
            QSqlQuery q(db);
            // Dropping first means asking for the same name twice yields an empty database both
            // times.
            q.exec(QStringLiteral("DROP DATABASE IF EXISTS \"%1\"").arg(name));
            q.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(conn);
    // This is a libpq keyword string. A host that starts with a slash is taken by libpq as a
    // socket directory, not a host name.
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=quillo").arg(socketDir()).arg(socketPort).arg(name);
}

void PostgresServer::stop()
{
    // Returns at once when nothing runs, so the destructor after an explicit stop(), or a failed
    // start(), does nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // SIGTERM: "smart" shutdown of postgres
    // The server gets 20 s to shut down on SIGTERM. After that it is killed, and the wait is
    // capped at 5 s more.
    if (!m_process.waitForFinished(20000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
