#include "server_config.h"

#include <QCommandLineParser>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

QString ServerConfig::defaultDataDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("quillo-server"));
}

void ServerConfig::resolveFolders()
{
    if (dataDir.isEmpty())
        dataDir = defaultDataDir();
    if (modelsDir.isEmpty())
        modelsDir = QDir(dataDir).filePath(QStringLiteral("models"));
    if (releaseDir.isEmpty())
        releaseDir = QDir(dataDir).filePath(QStringLiteral("release"));
}

bool ServerConfig::parse(const QStringList &arguments, QString *error)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Quillo practice backend: accounts, question banks, the tutor "
                                               "socket, models and updates on one port."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("INI file with the settings below."),
                                    QStringLiteral("file"));
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Listen address (127.0.0.1)."),
                                     QStringLiteral("ip"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Listen port (28882; 0 = any)."),
                                  QStringLiteral("n"));
    const QCommandLineOption data(QStringLiteral("data-dir"), QStringLiteral("Data folder (SQLite, models, release)."),
                                  QStringLiteral("dir"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("sqlite:<file>, postgresql://user@host:port/db or libpq keywords."),
                                      QStringLiteral("connection"));
    const QCommandLineOption models(QStringLiteral("models-dir"), QStringLiteral("Speech models to serve."),
                                    QStringLiteral("dir"));
    const QCommandLineOption release(QStringLiteral("release-dir"), QStringLiteral("version.json and update archives."),
                                     QStringLiteral("dir"));
    const QCommandLineOption restore(QStringLiteral("restore-window"),
                                     QStringLiteral("Seconds a learner's round is kept for a reconnection (600)."),
                                     QStringLiteral("s"));
    const QCommandLineOption workers(QStringLiteral("store-workers"),
                                     QStringLiteral("Database threads, each with its own connection (0 = 1 on SQLite, "
                                                    "4 on PostgreSQL)."),
                                     QStringLiteral("n"));
    p.addOptions({help, config, address, port, data, database, models, release, restore, workers});
    QStringList args = arguments;
    if (args.isEmpty() || args.first().startsWith(QLatin1Char('-')))
        args.prepend(QStringLiteral("quillo-server"));
    if (!p.parse(args)) {
        *error = p.errorText();
        return false;
    }
    if (p.isSet(help)) {
        *error = p.helpText();
        return false;
    }
    if (p.isSet(config)) {
        QSettings ini(p.value(config), QSettings::IniFormat);
        if (ini.status() != QSettings::NoError) {
            *error = QStringLiteral("cannot read %1").arg(p.value(config));
            return false;
        }
        this->address = ini.value(QStringLiteral("address"), this->address).toString();
        this->port = quint16(ini.value(QStringLiteral("port"), this->port).toUInt());
        this->dataDir = ini.value(QStringLiteral("data_dir"), this->dataDir).toString();
        this->database = ini.value(QStringLiteral("database"), this->database).toString();
        this->modelsDir = ini.value(QStringLiteral("models_dir"), this->modelsDir).toString();
        this->releaseDir = ini.value(QStringLiteral("release_dir"), this->releaseDir).toString();
        this->restoreWindowSeconds = ini.value(QStringLiteral("restore_window_seconds"), this->restoreWindowSeconds).toInt();
        this->idleTimeoutSeconds = ini.value(QStringLiteral("idle_timeout_seconds"), this->idleTimeoutSeconds).toInt();
        storeWorkers = ini.value(QStringLiteral("store_workers"), storeWorkers).toInt();
        fastPasswordHashing = ini.value(QStringLiteral("fast_password_hashing"), fastPasswordHashing).toBool();
    }
    auto number = [&](const QCommandLineOption &o, int lo, int hi, int &out) {
        bool ok = false;
        const int v = p.value(o).toInt(&ok);
        if (!ok || v < lo || v > hi) {
            *error = QStringLiteral("--%1 needs a number from %2 to %3").arg(o.names().first()).arg(lo).arg(hi);
            return false;
        }
        out = v;
        return true;
    };
    if (p.isSet(address))
        this->address = p.value(address);
    if (QHostAddress(this->address).isNull()) {
        *error = QStringLiteral("not an IP address: %1").arg(this->address);
        return false;
    }
    if (p.isSet(port)) {
        int v = 0;
        if (!number(port, 0, 65535, v))
            return false;
        this->port = quint16(v);
    }
    if (p.isSet(data))
        dataDir = p.value(data);
    if (p.isSet(database))
        this->database = p.value(database);
    if (p.isSet(models))
        modelsDir = p.value(models);
    if (p.isSet(release))
        releaseDir = p.value(release);
    if (p.isSet(restore) && !number(restore, 0, 7 * 24 * 3600, restoreWindowSeconds))
        return false;
    if (p.isSet(workers) && !number(workers, 0, 64, storeWorkers))
        return false;
    resolveFolders();
    return true;
}
