#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

// How a server is started: where it listens, where it keeps its data, which database it uses.
// Values come from the defaults, then the config file (INI, keys as below), then the command line.
struct ServerConfig {
    QString address = QStringLiteral("127.0.0.1"); // address
    quint16 port = 28882;                           // port (0: any free port)
    QString dataDir;                                // data_dir: per-user data folder by default
    QString database;                               // database: "" = SQLite in data_dir
    QString modelsDir;                              // models_dir: data_dir/models by default
    QString releaseDir;                             // release_dir: data_dir/release by default
    int restoreWindowSeconds = 600;                 // restore_window_seconds
    int idleTimeoutSeconds = 120;                   // idle_timeout_seconds: silent sockets are closed
    int storeWorkers = 0;                           // store_workers: database threads (0: 1 on SQLite, 4 on PostgreSQL)
    bool fastPasswordHashing = false;               // fast_password_hashing: test servers only

    // The per-user data folder of the server ("…/quillo-server").
    static QString defaultDataDir();
    // Reads arguments (argv without the program name is fine too). On a bad option it returns
    // false and sets error; "--help" sets error to the usage text and returns false.
    bool parse(const QStringList &arguments, QString *error);
    // Fills the folders left empty from dataDir.
    void resolveFolders();
};
