#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real PostgreSQL from Debian's packages, started for one test program in a private temporary
// folder: initdb, then postgres listening only on a Unix socket inside that folder (no TCP port,
// so tests running side by side never meet). Run as root, the server runs as the "postgres" user.
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();

    // Empty on success, else why it could not start.
    QString start();
    void stop();

    // A new, empty database; returns its connection string for Store::open.
    QString createDatabase(const QString &name);
    QString socketDir() const;

private:
    QStringList asOwner(const QString &program, const QStringList &args) const;

    QTemporaryDir m_dir;
    QString m_bin;
    QProcess m_process;
    bool m_root = false;
};
