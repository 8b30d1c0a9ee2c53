#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

// Runs tests/services/ws_peer.js (npm "ws") on 127.0.0.1 and talks to it line by line: a
// WebSocket server that is not our code, scripted from the test.
class NodePeer
{
public:
    NodePeer();
    ~NodePeer();

    // Starts node and waits for the port; false (with why()) when that fails.
    bool start();
    QString why() const { return m_why; }
    QString url() const;

    // Sends one command and waits for its acknowledgement.
    bool command(const QJsonObject &cmd);
    // Events received so far ("connection", "ping", "message", "close", …).
    QList<QJsonObject> events(const QString &kind = QString());
    // Waits until at least count events of kind have arrived.
    bool waitForEvents(const QString &kind, int count, int timeoutMs = 10000);

private:
    void readLines();

    QProcess m_node;
    QByteArray m_buffer;
    QList<QJsonObject> m_events;
    int m_port = 0;
    QString m_why;
};
