/*
 * A minimal HTTP responder. Each accepted socket gets its own byte buffer. onData cuts complete
 * requests (the header block plus a Content-Length body) from that buffer, appends them to
 * requests, and answers from m_replies, keyed by method, space and path. Every answer ends the
 * connection.
 */
#include "recording_http_server.h"

#include <QTcpSocket>

QList<QByteArray> RecordingHttpServer::Request::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    // Repeated header lines are all kept, so two Accept lines give two values in arrival order.
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            values << v;
    return values;
}

RecordingHttpServer::RecordingHttpServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, &RecordingHttpServer::onConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString RecordingHttpServer::wsUrl() const
{
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(port());
}

void RecordingHttpServer::setReply(const QByteArray &methodAndPath, const Reply &reply)
{
    m_replies.insert(methodAndPath, reply);
}

quint16 RecordingHttpServer::closedPort()
{
    QTcpServer probe;
    // close releases the port, so a connection to it is refused until something else binds it.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void RecordingHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void RecordingHttpServer::onData(QTcpSocket *socket)
{
    // Bytes may arrive in pieces, so they collect here until a whole header block is present.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        Request request;
        // "GET /x HTTP/1.1" gives method GET and path /x; a missing part becomes an empty array.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // A line with no colon, or with nothing before it, is skipped.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // With end at 100 and Content-Length 5, the body fills bytes 104..108, so 109 bytes must
        // be buffered before the request counts.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        requests.append(request);

        const Reply reply = m_replies.value(request.method + ' ' + request.path,
                                            Reply{404, "application/json", R"({"detail":"Not Found"})", false});
        // A silent route records the request but neither writes nor closes, and the loop moves on
        // to any further buffered request.
        if (reply.silent)
            continue;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        if (!reply.contentType.isEmpty())
            out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        out += reply.body;
        socket->write(out);
        socket->disconnectFromHost();
        return;
    }
}
