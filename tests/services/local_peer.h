#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

// An in-process practice server on 127.0.0.1: records what clients ask for and send, answers
// "ping" with "pong" unless told not to, and can refuse handshakes, send frames or hang up.
class LocalPeer : public QObject
{
public:
    explicit LocalPeer(QWebSocketServer::SslMode mode = QWebSocketServer::NonSecureMode);
    ~LocalPeer() override;

    bool listen(quint16 port = 0);
    void stop();
    quint16 port() const { return m_server.serverPort(); }
    QString url() const;
    QWebSocketServer &server() { return m_server; }

    // The last accepted client (nullptr before the first).
    QWebSocket *client() const { return m_clients.isEmpty() ? nullptr : m_clients.last().data(); }
    void sendToClient(const QString &text);

    bool answerPings = true;
    bool refuse = false;
    QList<QUrl> requestUrls;     // one per accepted connection
    QStringList received;        // every text frame except pings, in order
    int pings = 0;
    QList<int> clientCloseCodes; // close code of each client that went away

private:
    QWebSocketServer m_server;
    QList<QPointer<QWebSocket>> m_clients;
};
