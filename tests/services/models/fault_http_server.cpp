/*
 * Serves canned HTTP responses over raw TCP on the loopback address. Each connection buffers bytes
 * until a blank line ends the request head. respond then parses the path and the Range and
 * If-Range headers, records the request, and takes the next Answer that route queued for that
 * path. The Answer's fields shape the reply: partial 206 ranges, declared lengths that differ from
 * the body, cut or stalled bodies, bodies sent in timed pieces, or no reply at all.
 */
#include "fault_http_server.h"

#include <QTcpSocket>
#include <QTimer>

FaultHttpServer::FaultHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FaultHttpServer::onConnection);
}

bool FaultHttpServer::listen()
{
    // Port 0 lets the system pick a free port; port() and origin() report the chosen one
    // afterwards.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString FaultHttpServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FaultHttpServer::route(const QByteArray &path, QList<Answer> answers)
{
    // insert replaces any queue already held for the path; an empty list makes every request to it
    // a 404.
    m_routes.insert(path, std::move(answers));
}

QList<QByteArray> FaultHttpServer::pathsRequested() const
{
    QList<QByteArray> paths;
    for (const Request &r : requests)
        paths.append(r.path);
    return paths;
}

int FaultHttpServer::countOf(const QByteArray &path) const
{
    int n = 0;
    for (const Request &r : requests)
        n += r.path == path;
    return n;
}

void FaultHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // The buffer is shared with the lambda, so bytes of a partial head survive between
        // readyRead calls.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            // Bytes after the head stay in the buffer; they are examined again only when more data
            // arrives.
            buffer->remove(0, end + 4);
            respond(socket, head);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FaultHttpServer::respond(QTcpSocket *socket, const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    // For "GET /api/x HTTP/1.1" the second space-separated token, /api/x, becomes the path; a
    // query string stays part of it.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    Request request{first.value(1), {}};
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        // Header names are lower-cased, so Range and range match alike; lines without a colon give
        // an empty name and are ignored.
        const QByteArray name = colon > 0 ? line.left(colon).trimmed().toLower() : QByteArray();
        if (name == "range")
            request.range = line.mid(colon + 1).trimmed();
        else if (name == "if-range")
            request.ifRange = line.mid(colon + 1).trimmed();
    }
    requests.append(request);

    // operator[] inserts an empty queue for an unknown path, which then takes the 404 branch.
    QList<Answer> &queue = m_routes[request.path];
    Answer a;
    if (queue.isEmpty()) {
        a.status = 404;
        a.body = "not found";
    } else {
        // With two or more answers the first is consumed; the last is copied, never removed, so it
        // answers every later request.
        a = queue.size() > 1 ? queue.takeFirst() : queue.first();
    }
    if (a.silent)
        return;

    QByteArray body = a.body;
    int status = a.status;
    QByteArray extra = a.extraHeaders;
    if (!a.etag.isEmpty())
        extra += "ETag: " + a.etag + "\r\n";
    // No If-Range, or one equal to the answer's ETag, allows a partial answer; any other value
    // gets the whole body with its own status.
    const bool rangeValid = request.ifRange.isEmpty() || request.ifRange == a.etag;
    if (a.honourRange && rangeValid && request.range.startsWith("bytes=") && request.range.endsWith("-")) {
        // For "bytes=80000-" the text between the six-character prefix and the trailing dash is
        // 80000; with a 200000-byte body the header reads bytes 80000-199999/200000.
        const qint64 from = request.range.mid(6, request.range.size() - 7).toLongLong();
        extra += "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(a.body.size() - 1)
              + "/" + QByteArray::number(a.body.size()) + "\r\n";
        body = a.body.mid(from);
        status = 206;
    }
    // contentLength lets the declared length differ from what is sent, which the client sees as a
    // short or long body.
    const qint64 length = a.contentLength >= 0 ? a.contentLength : body.size();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " X\r\n"
                   + (a.closeDelimited ? QByteArray() : "Content-Length: " + QByteArray::number(length) + "\r\n")
                   + "Connection: close\r\n" + extra + "\r\n";
    // Drip mode writes the head at once and then one piece per timer tick; the timer is the
    // socket's child and goes away with it.
    if (a.dripBytes > 0) {
        socket->write(out);
        auto *timer = new QTimer(socket);
        auto rest = std::make_shared<QByteArray>(body);
        connect(timer, &QTimer::timeout, socket, [socket, timer, rest, n = a.dripBytes] {
            socket->write(rest->left(n));
            // The last piece can be shorter than n; once nothing is left the connection closes,
            // which ends the body.
            rest->remove(0, std::min<qsizetype>(n, rest->size()));
            if (rest->isEmpty()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(a.dripIntervalMs);
        return;
    }
    // sendBytes caps the body sent; with closeAfterSend false the socket then stays open and
    // silent, which the client sees as a stall.
    const qint64 send = a.sendBytes >= 0 ? std::min<qint64>(a.sendBytes, body.size()) : body.size();
    out += body.left(send);
    socket->write(out);
    if (a.sendBytes < 0 || a.closeAfterSend)
        socket->disconnectFromHost();
}
