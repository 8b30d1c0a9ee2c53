#pragma once

#include "platform/completion.h"
#include "platform/lifetime.h"
#include "protocol/practice_message.h"
#include "protocol/wire_format_error.h"
#include "services/socket_state.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>

class Clock;
class ClockTimer;
class QWebSocket;

// The practice WebSocket to the tutor. It opens the connection with the learner's token and
// level, publishes the tutor's messages (messageReceived) and its own state (stateChanged), pings
// every 15 s and gives a silent server up after three unanswered rounds (state `error`),
// reconnects with back-off (1, 2, 4, 8, 16, then 30 s) once enableAutoReconnect() was called, and
// queues up to 20 outgoing messages while no connection exists. A handshake that is not answered
// within 10 s fails like a refused one; what was written during a failed handshake goes back to
// the queue. Incoming messages above 1 MiB are refused.
//
// Everything runs on the thread that owns the object. Both signals are delivered directly to the
// listeners connected at the time; dispose() silences them for good. A listener of
// messageReceived that reads members (and so may meet one of the wrong type) connects through
// addMessageListener(), which keeps its WireFormatError to itself.
//
// "wss" URLs are verified like any TLS connection: an untrusted certificate fails the handshake.
class TrainingSocketService : public QObject
{
    Q_OBJECT
public:
    static constexpr int heartbeatIntervalMs = 15000;
    static constexpr int maxOutbox = 20;
    static constexpr int handshakeTimeoutMs = 10000;
    static constexpr qint64 maxIncomingMessageBytes = 1024 * 1024;

    // clock: nullptr means Clock::system() (Qt timers).
    explicit TrainingSocketService(const QString &baseUrl, const QString &token = QString(),
                                   Clock *clock = nullptr, QObject *parent = nullptr);
    ~TrainingSocketService() override;

    // Opens the connection; completes once the handshake succeeded. Does nothing while a
    // connection exists or is being opened. On failure it schedules a reconnect (if enabled) and
    // throws TrainingSocketError.
    QCoro::Task<> open();
    // Closes at the caller's request and switches automatic reconnection off; queued messages
    // are dropped.
    QCoro::Task<> close();
    // Ends the service for good: no reconnect, no more signals; a later open() fails.
    void dispose();
    void enableAutoReconnect();
    // Moves the connection to another endpoint / level (reconnecting); same or empty: nothing.
    QCoro::Task<> updateBaseUrl(const QString &url);
    QCoro::Task<> updateLevel(const QString &level);

    void sendStart();
    void sendPractice(const QString &text);

    SocketState state() const { return m_currentState; }
    // Successful connections so far.
    int generation() const { return m_generation; }
    QString baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QString &url) { m_baseUrl = url; }
    QString level() const { return m_level; }
    void setLevel(const QString &level) { m_level = level; }

    // The URL a connection is opened with: baseUrl with "token" and "level" set in its query.
    QUrl connectUri() const;

    // Connects `listener` to messageReceived in `context`. A WireFormatError it throws (a member of
    // the wrong type) ends its own handling of that message only: it never passes through the
    // signal's delivery, so every other listener still gets every message.
    template <typename Listener>
    QMetaObject::Connection addMessageListener(const QObject *context, Listener listener)
    {
        return QObject::connect(this, &TrainingSocketService::messageReceived, context,
                                [listener = std::move(listener)](const PracticeMessage &message) mutable {
                                    try {
                                        listener(message);
                                    } catch (const WireFormatError &) {
                                    }
                                });
    }

Q_SIGNALS:
    // Every server message of type "guidance", "agent_text" or "session".
    void messageReceived(const PracticeMessage &message);
    // Every change of state().
    void stateChanged(SocketState state);

private:
    void send(const nlohmann::json &message);
    void write(const nlohmann::json &message);
    void flushOutbox();
    void startHeartbeat();
    void stopHeartbeat();
    void onHeartbeatTick();
    void subscribe(QWebSocket *channel);
    void cancelSubscription();
    void onMessage(const QString &frame);
    void onError(const QString &error);
    void onDone();
    void onDisconnected(const QString &reason);
    void teardownChannel();
    void scheduleReconnect();
    QCoro::Task<> reconnectNow();
    QCoro::Task<> reopenWithNewParameters();
    void setCurrentState(SocketState state);
    void emitState(SocketState state);
    void abandonHandshake();
    void onHandshakeTimeout();
    void returnBacklogToOutbox();
    void enqueue(const nlohmann::json &message);

    QString m_token;
    QString m_level = QStringLiteral("intermediate");
    QString m_baseUrl;
    QWebSocket *m_channel = nullptr;
    QList<QMetaObject::Connection> m_subscription;
    // Writes made while the channel's handshake is still running (20 at most, oldest dropped
    // first); sent right after the queue, or put back into the queue when the handshake fails.
    QList<nlohmann::json> m_channelBacklog;
    // How a handshake ended. abandoned: ended because the channel was torn down or the service
    // went away, not by the socket.
    struct Handshake
    {
        bool ok = false;
        QString error;
        bool abandoned = false;
    };
    // Shared with the coroutine that waits for it, which keeps it alive while it waits.
    std::shared_ptr<Completion<Handshake>> m_handshake;
    std::shared_ptr<Completion<>> m_closing;
    Clock *m_clock;
    ClockTimer *m_heartbeatTimer;
    bool m_awaitingPong = false;
    int m_missedPongs = 0;
    ClockTimer *m_reconnectTimer;
    ClockTimer *m_handshakeTimer;
    int m_reconnectAttempts = 0;
    bool m_autoReconnect = false;
    QList<nlohmann::json> m_outbox;
    int m_generation = 0;
    SocketState m_currentState = SocketState::disconnected;
    bool m_closed = false;
    // Suspended coroutines check it when they resume; ended by dispose() and by the destructor.
    Lifetime m_lifetime;
};
