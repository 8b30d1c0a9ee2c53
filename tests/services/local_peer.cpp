/*
 * Runs a WebSocket server on the loopback address and records each accepted client's request URL,
 * non-ping text frames, ping count and close code in public fields that the test reads. The
 * constructor makes origin checks follow refuse, and it hooks every new client so that pings are
 * answered only while answerPings is set. Call listen before relying on url or port. stop closes
 * the server and aborts every client that is still alive.
 */
#include "local_peer.h"

#include <QWebSocketCorsAuthenticator>

LocalPeer::LocalPeer(QWebSocketServer::SslMode mode)
    : m_server(QStringLiteral("practice-peer"), mode)
{
    connect(&m_server, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator *auth) { auth->setAllowed(!refuse); });
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        // Drains all pending connections, because one newConnection signal can stand for several
        // queued clients.
        while (QWebSocket *c = m_server.nextPendingConnection()) {
            // Parenting ties each socket's lifetime to the peer, and m_clients holds QPointers, so
            // stop skips sockets that were already destroyed.
            c->setParent(this);
            m_clients << c;
            requestUrls << c->requestUrl();
            connect(c, &QWebSocket::textMessageReceived, this, [this, c](const QString &text) {
                // Only a frame exactly equal to this text counts as a ping; equivalent JSON with
                // other spacing lands in received.
                if (text == QLatin1String(R"({"type":"ping"})")) {
                    ++pings;
                    if (answerPings)
                        c->sendTextMessage(QStringLiteral(R"({"type":"pong"})"));
                    return;
                }
                received << text;
            });
            // Runs once per client, so clientCloseCodes grows in the order that clients go away.
            connect(c, &QWebSocket::disconnected, this, [this, c] { clientCloseCodes << int(c->closeCode()); });
        }
    });
}

LocalPeer::~LocalPeer()
{
    stop();
}

bool LocalPeer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

void LocalPeer::stop()
{
    m_server.close();
    for (const auto &c : m_clients) {
        if (c)
            c->abort();
    }
}

QString LocalPeer::url() const
{
    const QString scheme = m_server.secureMode() == QWebSocketServer::SecureMode ? QStringLiteral("wss")
                                                                                 : QStringLiteral("ws");
    return QStringLiteral("%1://127.0.0.1:%2/ws").arg(scheme).arg(m_server.serverPort());
}

void LocalPeer::sendToClient(const QString &text)
{
    if (QWebSocket *c = client())
        c->sendTextMessage(text);
}
