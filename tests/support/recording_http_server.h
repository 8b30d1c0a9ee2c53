#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QTcpServer>

// A small HTTP/1.1 server on 127.0.0.1 for the REST client tests. It records every request as it
// arrived on the wire (method, path, each header line in order, body) and answers from a table
// keyed by "METHOD /path"; unknown routes get 404. A route may stay silent, to stand for a backend
// that accepts the connection and never answers.
class RecordingHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The values of every header line with this name (case-insensitive).
        QList<QByteArray> headerValues(const QByteArray &name) const;
    };

    struct Reply {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        bool silent = false;
    };

    RecordingHttpServer();

    quint16 port() const { return m_server.serverPort(); }
    QString wsUrl() const;
    void setReply(const QByteArray &methodAndPath, const Reply &reply);

    QList<Request> requests;

    // A port on 127.0.0.1 on which nothing listens (connections are refused).
    static quint16 closedPort();

private:
    void onConnection();
    void onData(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QByteArray, Reply> m_replies;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};
