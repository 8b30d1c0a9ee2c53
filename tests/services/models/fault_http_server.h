#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

// A tiny HTTP/1.1 server on 127.0.0.1 for the faults a real server will not produce on demand:
// bodies that end early or stop flowing, wrong lengths, error statuses. Each path has a queue of
// canned answers; each request takes the next one and the last one repeats. Every request is
// recorded with its Range header.
class FaultHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        qint64 contentLength = -1; // -1: body.size()
        qint64 sendBytes = -1;     // -1: the whole body; else send this much of it, then…
        bool closeAfterSend = true; // …close (a cut body) or, when false, go silent (a stall)
        bool honourRange = false;  // answer "bytes=N-" with 206 and the rest of the body
        bool silent = false;       // accept the request and never answer at all
        int dripBytes = 0;         // > 0: send the body in pieces of this size…
        int dripIntervalMs = 0;    // …one every this many milliseconds
        QByteArray etag;           // sent as ETag; with honourRange, an If-Range that differs gets the whole body
        QByteArray extraHeaders;
        bool closeDelimited = false; // no Content-Length: the body ends when the connection closes   // raw header lines, each ending in "\r\n"
    };
    struct Request
    {
        QByteArray path;
        QByteArray range;
        QByteArray ifRange;
    };

    explicit FaultHttpServer(QObject *parent = nullptr);
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QString origin() const;

    // Answers for a path ("/api/models/manifest"); replaces earlier ones. Unknown paths get 404.
    void route(const QByteArray &path, QList<Answer> answers);
    void serve(const QByteArray &path, const QByteArray &body) { route(path, {Answer{200, body}}); }

    QList<Request> requests;
    QList<QByteArray> pathsRequested() const;
    int countOf(const QByteArray &path) const;

private:
    void onConnection();
    void respond(class QTcpSocket *socket, const QByteArray &head);

    QTcpServer m_server;
    QHash<QByteArray, QList<Answer>> m_routes;
};
