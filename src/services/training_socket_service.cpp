#include "services/training_socket_service.h"

#include "platform/clock.h"
#include "services/training_socket_error.h"
#include "protocol/wire_format_error.h"

#include <QTimer>
#include <QWebSocket>

#include <coroutine>
#include <utility>

// A one-shot completion that a coroutine can wait for (through LatchAwaiter). It resumes its waiter synchronously from
// finish(), so a handshake's success is handled before the socket delivers its first frame.
struct SocketLatch
{
    bool done = false;
    bool ok = false;
    // Finished because the channel was torn down or the service went away, not by the socket.
    bool abandoned = false;
    QString error;
    std::coroutine_handle<> waiter;

    void finish(bool success, const QString &message, bool byUs = false)
    {
        if (done)
            return;
        done = true;
        ok = success;
        error = message;
        abandoned = byUs;
        if (waiter)
            std::exchange(waiter, nullptr).resume();
    }

};

namespace {

// Waits for a latch that the waiting coroutine keeps alive. A plain pointer, and a named
// awaiter at the call site: GCC 12 may copy or destroy temporary awaiters more than once.
struct LatchAwaiter
{
    SocketLatch *latch;

    bool await_ready() const noexcept { return latch->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { latch->waiter = h; }
    void await_resume() const noexcept {}
};

} // namespace

namespace {

constexpr int closeWaitMs = 3000;

void logLine(const QString &line)
{
    qInfo("%s", qUtf8Printable(line));
}

// application/x-www-form-urlencoded: unreserved characters stay, a space becomes "+", every
// other byte of the UTF-8 form is %XX.
QString formEncode(const QString &text)
{
    QString out;
    for (const char c : text.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-'
            || b == '.' || b == '_' || b == '~')
            out += QChar(b);
        else if (b == ' ')
            out += QLatin1Char('+');
        else
            out += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString formDecode(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

// Closes with 1000 (normal closure) and releases the socket once the close handshake is over,
// or after a bound when the peer does not answer it.
void closeAndRelease(QWebSocket *ws, const std::shared_ptr<SocketLatch> &closed = {})
{
    QObject::disconnect(ws, nullptr, nullptr, nullptr);
    const auto finish = [ws, closed] {
        if (closed)
            closed->finish(true, QString());
        ws->deleteLater();
    };
    if (ws->state() != QAbstractSocket::ConnectedState) {
        ws->abort();
        finish();
        return;
    }
    QObject::connect(ws, &QWebSocket::disconnected, ws, finish);
    QTimer::singleShot(closeWaitMs, ws, [ws, finish] {
        ws->abort();
        finish();
    });
    ws->close(QWebSocketProtocol::CloseCodeNormal);
}

} // namespace

TrainingSocketService::TrainingSocketService(const QString &baseUrl, const QString &token, Clock *clock,
                                             QObject *parent)
    : QObject(parent)
    , _token(token)
    , _baseUrl(baseUrl)
    , _clock(clock ? clock : Clock::system())
{
    _heartbeatTimer = _clock->createTimer(this);
    _heartbeatTimer->setSingleShot(false);
    QObject::connect(_heartbeatTimer, &ClockTimer::timeout, this, &TrainingSocketService::_onHeartbeatTick);
    _reconnectTimer = _clock->createTimer(this);
    _reconnectTimer->setSingleShot(true);
    QObject::connect(_reconnectTimer, &ClockTimer::timeout, this, [this] {
        if (!_channel)
            _reconnectNow();
    });
}

TrainingSocketService::~TrainingSocketService()
{
    *_alive = false;
    _closed = true;
    _heartbeatTimer->stop();
    _reconnectTimer->stop();
    _cancelSubscription();
    if (_channel) {
        QWebSocket *ws = std::exchange(_channel, nullptr);
        ws->abort();
        delete ws;
    }
    // Coroutines still waiting resume now, see that the service is gone, and end.
    if (auto h = std::exchange(_handshake, nullptr))
        h->finish(false, QStringLiteral("service disposed"), true);
    if (auto c = std::exchange(_closing, nullptr))
        c->finish(true, QString(), true);
}

QUrl TrainingSocketService::connectUri() const
{
    QUrl url(_baseUrl);
    // Existing parameters keep their places; a repeated name keeps its first place and last value.
    QList<std::pair<QString, QString>> params;
    const auto set = [&params](const QString &key, const QString &value) {
        for (auto &p : params) {
            if (p.first == key) {
                p.second = value;
                return;
            }
        }
        params.append({key, value});
    };
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) {
        for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            set(formDecode(eq < 0 ? pair : pair.left(eq)), eq < 0 ? QString() : formDecode(pair.mid(eq + 1)));
        }
    }
    if (!_token.isEmpty())
        set(QStringLiteral("token"), _token);
    if (!_level.isEmpty())
        set(QStringLiteral("level"), _level);
    if (params.isEmpty())
        return url;
    QStringList parts;
    for (const auto &[key, value] : params)
        parts << formEncode(key) + QLatin1Char('=') + formEncode(value);
    url.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QCoro::Task<> TrainingSocketService::connect()
{
    if (_channel)
        co_return;
    _setCurrentState(SocketState::connecting);

    // The channel exists from here on, so a second connect() made during the handshake returns
    // at once and messages sent meanwhile go to this channel.
    auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _channel = ws;
    _channelBacklog.clear();
    const auto handshake = std::make_shared<SocketLatch>();
    _handshake = handshake;
    _subscribe(ws);
    const std::shared_ptr<bool> alive = _alive;
    ws->open(connectUri());
    LatchAwaiter handshakeDone{handshake.get()};
    co_await handshakeDone;

    if (!*alive || handshake->abandoned)
        throw TrainingSocketError(handshake->error);
    _handshake.reset();

    if (handshake->ok) {
        // State, count, log, heartbeat and queue are all settled before anyone hears of the
        // connection, so a listener that sends at once comes after the queued messages.
        const SocketState before = _currentState;
        _currentState = SocketState::connected;
        ++_generation;
        logLine(QStringLiteral("[WS] 连接已建立（generation=%1，地址=%2）").arg(_generation).arg(_baseUrl));
        _reconnectAttempts = 0;
        _startHeartbeat();
        _flushOutbox();
        for (const QString &text : std::exchange(_channelBacklog, {}))
            ws->sendTextMessage(text);
        if (before != SocketState::connected)
            _emitState(SocketState::connected);
        co_return;
    }

    _setCurrentState(SocketState::error);
    logLine(QStringLiteral("[WS] 连接失败（握手/网络不可达）：%1；将自动重连").arg(handshake->error));
    _teardownChannel();
    _scheduleReconnect();
    throw TrainingSocketError(handshake->error);
}

QCoro::Task<> TrainingSocketService::disconnect()
{
    logLine(QStringLiteral("[WS] 主动断开连接（关闭自动重连）"));
    _autoReconnect = false;
    _reconnectTimer->stop();
    _stopHeartbeat();
    _outbox.clear();

    if (QWebSocket *ws = _channel) {
        _cancelSubscription();
        _channelBacklog.clear();
        const std::shared_ptr<bool> alive = _alive;
        const auto closed = std::make_shared<SocketLatch>();
        _closing = closed;
        closeAndRelease(ws, closed);
        _abandonHandshake();
        LatchAwaiter closeDone{closed.get()};
        co_await closeDone;
        if (!*alive)
            co_return;
        if (_closing == closed)
            _closing.reset();
        if (_channel == ws)
            _channel = nullptr;
    }
    _setCurrentState(SocketState::disconnected);
}

void TrainingSocketService::dispose()
{
    _autoReconnect = false;
    _reconnectTimer->stop();
    // Silenced first: whatever the closing does from here on, synchronously or later, is heard
    // by nobody.
    _closed = true;
    disconnect();
}

void TrainingSocketService::enableAutoReconnect()
{
    _autoReconnect = true;
}

QCoro::Task<> TrainingSocketService::updateBaseUrl(const QString &url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed == _baseUrl)
        co_return;
    _baseUrl = trimmed;
    co_await _reopenWithNewParameters();
}

QCoro::Task<> TrainingSocketService::updateLevel(const QString &level)
{
    if (level.isEmpty() || level == _level)
        co_return;
    _level = level;
    co_await _reopenWithNewParameters();
}

// A new address or level takes a fresh connection; automatic reconnection stays as it was.
QCoro::Task<> TrainingSocketService::_reopenWithNewParameters()
{
    const bool wasAuto = _autoReconnect;
    const std::shared_ptr<bool> alive = _alive;
    co_await disconnect();
    if (!*alive)
        co_return;
    if (wasAuto)
        _autoReconnect = true;
    co_await connect();
}

void TrainingSocketService::sendStart()
{
    _send({{"type", "start"}});
}

void TrainingSocketService::sendPractice(const QString &text)
{
    nlohmann::json message = nlohmann::json::object();
    message["type"] = "practice";
    message["user_text"] = text.toStdString();
    _send(message);
}

void TrainingSocketService::_send(const nlohmann::json &message)
{
    if (!_channel) {
        if (_outbox.size() >= maxOutbox)
            _outbox.removeFirst();
        _outbox.append(message);
        return;
    }
    _write(message);
}

void TrainingSocketService::_write(const nlohmann::json &message)
{
    const QString text = QString::fromStdString(
        message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (_channel->state() == QAbstractSocket::ConnectedState)
        _channel->sendTextMessage(text);
    else
        _channelBacklog.append(text);
}

void TrainingSocketService::_flushOutbox()
{
    if (_outbox.isEmpty() || !_channel)
        return;
    const QList<nlohmann::json> queued = std::exchange(_outbox, {});
    for (const nlohmann::json &message : queued)
        _write(message);
}

void TrainingSocketService::_startHeartbeat()
{
    _stopHeartbeat();
    _awaitingPong = false;
    _missedPongs = 0;
    _heartbeatTimer->start(heartbeatIntervalMs);
}

void TrainingSocketService::_stopHeartbeat()
{
    _heartbeatTimer->stop();
}

void TrainingSocketService::_onHeartbeatTick()
{
    if (!_channel)
        return;
    if (_awaitingPong) {
        ++_missedPongs;
        if (_missedPongs > 2) {
            _onDisconnected(QStringLiteral("心跳超时：连续 %1 轮未收到 pong（≈%2s）")
                                .arg(_missedPongs)
                                .arg(_missedPongs * (heartbeatIntervalMs / 1000)));
            return;
        }
    } else {
        _missedPongs = 0;
    }
    _awaitingPong = true;
    _write({{"type", "ping"}});
}

void TrainingSocketService::_subscribe(QWebSocket *ws)
{
    _subscription << QObject::connect(ws, &QWebSocket::connected, this, [this] {
        if (_handshake)
            _handshake->finish(true, QString());
    });
    _subscription << QObject::connect(ws, &QWebSocket::textMessageReceived, this,
                                      &TrainingSocketService::_onMessage);
    _subscription << QObject::connect(
        ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, ws](QAbstractSocket::SocketError code) {
            if (_handshake) {
                _handshake->finish(false, ws->errorString());
            } else if (code == QAbstractSocket::RemoteHostClosedError) {
                // The peer hung up: the end of the stream, not a fault of it.
                _onDone();
            } else {
                _onError(ws->errorString());
            }
        });
    _subscription << QObject::connect(ws, &QWebSocket::disconnected, this, [this, ws] {
        if (_handshake) {
            const QString why = ws->error() == QAbstractSocket::UnknownSocketError
                ? QStringLiteral("connection closed during the handshake")
                : ws->errorString();
            _handshake->finish(false, why);
        } else {
            _onDone();
        }
    });
}

void TrainingSocketService::_cancelSubscription()
{
    for (const QMetaObject::Connection &c : std::exchange(_subscription, {}))
        QObject::disconnect(c);
}

void TrainingSocketService::_onMessage(const QString &frame)
{
    const std::optional<PracticeMessage> message = PracticeMessage::decode(frame);
    if (!message)
        return;
    const std::optional<QString> type = message->type();
    if (!type)
        return;
    if (*type == QLatin1String("pong")) {
        _awaitingPong = false;
        _missedPongs = 0;
    } else if (*type == QLatin1String("guidance") || *type == QLatin1String("agent_text")
               || *type == QLatin1String("session")) {
        if (_closed)
            return;
        // A listener reading a member of the wrong type abandons that message, nothing more:
        // the exception must not unwind through the socket's signal emission.
        try {
            emit incoming(*message);
        } catch (const WireFormatError &) {
        }
    }
}

void TrainingSocketService::_onError(const QString &error)
{
    _setCurrentState(SocketState::error);
    logLine(QStringLiteral("[WS] 连接出错，将重连：%1").arg(error));
    _onDisconnected(QStringLiteral("error: ") + error);
}

void TrainingSocketService::_onDone()
{
    _setCurrentState(SocketState::disconnected);
    logLine(QStringLiteral("[WS] 流结束（服务端或网络已关闭连接），将重连"));
    _onDisconnected(QStringLiteral("stream done (server/network closed)"));
}

void TrainingSocketService::_onDisconnected(const QString &reason)
{
    logLine(QStringLiteral("[WS] 断线收尾，准备自动重连（原因：%1）（第 %2 次尝试，generation=%3）")
                .arg(reason)
                .arg(_reconnectAttempts + 1)
                .arg(_generation));
    _teardownChannel();
    _scheduleReconnect();
}

void TrainingSocketService::_teardownChannel()
{
    _stopHeartbeat();
    _cancelSubscription();
    if (QWebSocket *ws = std::exchange(_channel, nullptr))
        closeAndRelease(ws);
    _channelBacklog.clear();
    _awaitingPong = false;
    _missedPongs = 0;
    _abandonHandshake();
}

void TrainingSocketService::_abandonHandshake()
{
    if (auto h = std::exchange(_handshake, nullptr))
        h->finish(false, QStringLiteral("connection closed during the handshake"), true);
}

void TrainingSocketService::_scheduleReconnect()
{
    if (!_autoReconnect)
        return;
    _reconnectTimer->stop();
    // 1 s doubling per attempt, capped at 30 s (2^5 s already passes the cap).
    const int delayMs = _reconnectAttempts >= 5 ? 30000 : qBound(1000, 1000 << _reconnectAttempts, 30000);
    ++_reconnectAttempts;
    _reconnectTimer->start(delayMs);
}

QCoro::Task<> TrainingSocketService::_reconnectNow()
{
    try {
        co_await connect();
    } catch (const TrainingSocketError &) {
        // connect() has logged the failure and scheduled the next attempt.
    }
}

void TrainingSocketService::_setCurrentState(SocketState state)
{
    if (state == _currentState)
        return;
    _currentState = state;
    _emitState(state);
}

void TrainingSocketService::_emitState(SocketState state)
{
    if (!_closed)
        emit stateChanges(state);
}
