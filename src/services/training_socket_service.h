#pragma once

#include "protocol/practice_message.h"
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
struct SocketLatch;

// The practice WebSocket to the tutor. It opens the connection with the learner's token and
// level, publishes the tutor's messages (incoming) and its own state (stateChanges), pings every
// 15 s and gives a silent server up after three unanswered rounds, reconnects with back-off
// (1, 2, 4, 8, 16, then 30 s) once enableAutoReconnect() was called, and queues up to 20
// outgoing messages while no connection exists.
//
// Everything runs on the thread that owns the object. Both signals are delivered directly to the
// listeners connected at the time; dispose() silences them for good.
//
// "wss" URLs are verified like any TLS connection: an untrusted certificate fails the handshake.
class TrainingSocketService : public QObject
{
    Q_OBJECT
public:
    static constexpr int heartbeatIntervalMs = 15000;
    static constexpr int maxOutbox = 20;

    // clock: nullptr means Clock::system() (Qt timers).
    explicit TrainingSocketService(const QString &baseUrl, const QString &token = QString(),
                                   Clock *clock = nullptr, QObject *parent = nullptr);
    ~TrainingSocketService() override;

    // Opens the connection; completes once the handshake succeeded. Does nothing while a
    // connection exists or is being opened. On failure it schedules a reconnect (if enabled) and
    // throws TrainingSocketError.
    QCoro::Task<> connect();
    // Closes at the caller's request and switches automatic reconnection off; queued messages
    // are dropped.
    QCoro::Task<> disconnect();
    // Ends the service for good: no reconnect, no more signals.
    void dispose();
    void enableAutoReconnect();
    // Moves the connection to another endpoint / level (reconnecting); same or empty: nothing.
    QCoro::Task<> updateBaseUrl(const QString &url);
    QCoro::Task<> updateLevel(const QString &level);

    void sendStart();
    void sendPractice(const QString &text);

    SocketState state() const { return _currentState; }
    // Successful connections so far.
    int generation() const { return _generation; }
    QString baseUrl() const { return _baseUrl; }
    void setBaseUrl(const QString &url) { _baseUrl = url; }
    QString level() const { return _level; }
    void setLevel(const QString &level) { _level = level; }

    // The URL a connection is opened with: baseUrl with "token" and "level" set in its query.
    QUrl connectUri() const;

signals:
    // Every server message of type "guidance", "agent_text" or "session".
    void incoming(const PracticeMessage &message);
    // Every change of state().
    void stateChanges(SocketState state);

private:
    void _send(const nlohmann::json &message);
    void _write(const nlohmann::json &message);
    void _flushOutbox();
    void _startHeartbeat();
    void _stopHeartbeat();
    void _onHeartbeatTick();
    void _subscribe(QWebSocket *channel);
    void _cancelSubscription();
    void _onMessage(const QString &frame);
    void _onError(const QString &error);
    void _onDone();
    void _onDisconnected(const QString &reason);
    void _teardownChannel();
    void _scheduleReconnect();
    QCoro::Task<> _reconnectNow();
    QCoro::Task<> _reopenWithNewParameters();
    void _setCurrentState(SocketState state);
    void _emitState(SocketState state);
    void _abandonHandshake();

    QString _token;
    QString _level = QStringLiteral("intermediate");
    QString _baseUrl;
    QWebSocket *_channel = nullptr;
    QList<QMetaObject::Connection> _subscription;
    // Writes made while the channel's handshake is still running; sent right after the queue.
    QStringList _channelBacklog;
    std::shared_ptr<SocketLatch> _handshake;
    std::shared_ptr<SocketLatch> _closing;
    Clock *_clock;
    ClockTimer *_heartbeatTimer;
    bool _awaitingPong = false;
    int _missedPongs = 0;
    ClockTimer *_reconnectTimer;
    int _reconnectAttempts = 0;
    bool _autoReconnect = false;
    QList<nlohmann::json> _outbox;
    int _generation = 0;
    SocketState _currentState = SocketState::disconnected;
    bool _closed = false;
    // Shared with suspended coroutines, which must not touch a destroyed service when they resume.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
