#pragma once

#include "question_bank.h"
#include "quillo_server.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// An in-process practice server on 127.0.0.1 with its own data folder and a clock the test moves,
// plus a blocking HTTP helper for requests the app's clients never make (bad input).
class ServerFixture
{
public:
    explicit ServerFixture(QString database = QString());
    ~ServerFixture();

    // Starts (again) on the same data and, after the first start, the same port; false on failure.
    bool start();
    // Destroys the server as a crash would: connections drop, nothing is said to the clients.
    void stop();

    QuilloServer *server() const { return m_server.get(); }
    quint16 port() const { return m_port; }
    QString wsUrl() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_port); }
    QString httpBase() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString dataDir() const { return m_dir.path(); }
    QString modelsDir() const;
    QString releaseDir() const;

    qint64 now = 1'700'000'000'000;

    struct Answer {
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const;
    };
    Answer request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                   const QList<QPair<QByteArray, QByteArray>> &headers = {});

private:
    QTemporaryDir m_dir;
    QString m_database;
    std::unique_ptr<QuilloServer> m_server;
    quint16 m_port = 0;
};
