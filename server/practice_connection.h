#pragma once

#include "practice_session.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <memory>

// One practice WebSocket: decodes the client's frames, hands them to its PracticeSession and
// writes the answers. Bad frames get a {"type": "error", "detail": …} answer and the connection
// stays; frames over maxFrameBytes end it with close code 1009.
class PracticeConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr quint64 maxFrameBytes = 64 * 1024;

    // session may be null: the token was refused, so the connection is told why and closed.
    PracticeConnection(Store &store, std::unique_ptr<QWebSocket> socket, std::unique_ptr<PracticeSession> session,
                       int idleTimeoutSeconds, QObject *parent = nullptr);
    ~PracticeConnection() override;

    void refuse(const QString &detail);

Q_SIGNALS:
    void finished();

private:
    void onText(const QString &frame);
    void onBinary(const QByteArray &frame);
    void send(const nlohmann::json &message);
    // Sends once the writes made so far are committed (at once when none wait).
    void sendStored(const nlohmann::json &message);
    void sendError(const QString &detail);
    void finish();

    Store &m_store;
    std::unique_ptr<QWebSocket> m_socket;
    std::unique_ptr<PracticeSession> m_session;
    QTimer m_idleTimer;
    bool m_finished = false;
};
