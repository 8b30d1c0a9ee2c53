#pragma once

#include "practice_session.h"
#include "store_worker.h"

#include <QObject>
#include <QTimer>
#include <QWebSocket>

#include <functional>
#include <memory>

// One practice WebSocket: decodes the client's frames and hands them to its PracticeSession, which
// lives on a StoreWorker's thread; a reply is sent once the writes it reports are committed, and
// every message leaves in the order of the frames that caused it. Bad frames get a
// {"type": "error", "detail": …} answer and the connection stays; frames over maxFrameBytes end it
// with close code 1009.
class PracticeConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr quint64 maxFrameBytes = 64 * 1024;
    // Messages up to this size are read whole before a too-large one is refused, so the refusal
    // (1009) reaches a client that is still sending; beyond it the socket is cut at the header.
    static constexpr quint64 maxReadBytes = 2 * 1024 * 1024;
    // Builds the learner's session on the worker's thread with the worker's store, at `now`.
    using SessionOpener = std::function<std::unique_ptr<PracticeSession>(Store &store, qint64 now)>;

    // An empty opener: the token was refused, so the connection waits for refuse().
    PracticeConnection(StoreWorker &worker, std::unique_ptr<QWebSocket> socket, SessionOpener opener,
                       std::function<qint64()> now, int idleTimeoutSeconds, QObject *parent = nullptr);
    ~PracticeConnection() override;

    void refuse(const QString &detail);

Q_SIGNALS:
    void finished();

private:
    // The session, touched only by jobs on the worker's thread.
    using SessionSlot = std::shared_ptr<std::unique_ptr<PracticeSession>>;
    // What a job does with the session; it gives back the message to send.
    using Step = std::function<nlohmann::json(PracticeSession &session, qint64 now)>;

    // Closes with 1009 for a message over maxFrameBytes.
    bool refuseIfTooLarge(qint64 bytes);
    void onText(const QString &frame);
    void onBinary(const QByteArray &frame);
    // Runs `step` on the worker and sends its message once it is stored; when the store fails,
    // sends `failure` instead.
    void post(Step step, const QString &failure);
    // Sends after every message still waiting for the worker.
    void sendInOrder(const QString &text);
    void sendError(const QString &detail);
    void sendText(const QString &text);
    void finish();

    StoreWorker &m_worker;
    std::unique_ptr<QWebSocket> m_socket;
    SessionSlot m_session;
    std::function<qint64()> m_now;
    QTimer m_idleTimer;
    bool m_finished = false;
};
