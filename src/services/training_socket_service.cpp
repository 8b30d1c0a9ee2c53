#include "services/training_socket_service.h"

#include "platform/clock.h"
#include "platform/diagnostic_log.h"
#include "protocol/wire_format_error.h"
#include "services/training_socket_error.h"

#include <QTimer>
#include <QWebSocket>

#include <utility>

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
void closeAndRelease(QWebSocket *ws, const std::shared_ptr<Completion<>> &closed = {})
{
    QObject::disconnect(ws, nullptr, nullptr, nullptr);
    const auto finish = [ws, closed] {
        if (closed)
            closed->complete();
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
    , m_token(token)
    , m_baseUrl(baseUrl)
    , m_clock(clock ? clock : Clock::system())
{
    m_heartbeatTimer = m_clock->createTimer(this);
    m_heartbeatTimer->setSingleShot(false);
    QObject::connect(m_heartbeatTimer, &ClockTimer::timeout, this, &TrainingSocketService::onHeartbeatTick);
    m_reconnectTimer = m_clock->createTimer(this);
    m_reconnectTimer->setSingleShot(true);
    QObject::connect(m_reconnectTimer, &ClockTimer::timeout, this, [this] {
        if (!m_channel)
            reconnectNow();
    });
    m_handshakeTimer = m_clock->createTimer(this);
    m_handshakeTimer->setSingleShot(true);
    QObject::connect(m_handshakeTimer, &ClockTimer::timeout, this, &TrainingSocketService::onHandshakeTimeout);
}

TrainingSocketService::~TrainingSocketService()
{
    m_lifetime.end();
    m_closed = true;
    m_heartbeatTimer->stop();
    m_reconnectTimer->stop();
    m_handshakeTimer->stop();
    cancelSubscription();
    if (m_channel) {
        QWebSocket *ws = std::exchange(m_channel, nullptr);
        ws->abort();
        delete ws;
    }
    // Coroutines still waiting resume now, see that the service is gone, and end.
    if (auto h = std::exchange(m_handshake, nullptr))
        h->complete(Handshake{false, QStringLiteral("service disposed"), true});
    if (auto c = std::exchange(m_closing, nullptr))
        c->complete();
}

QUrl TrainingSocketService::connectUri() const
{
    QUrl url(m_baseUrl);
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
    if (!m_token.isEmpty())
        set(QStringLiteral("token"), m_token);
    if (!m_level.isEmpty())
        set(QStringLiteral("level"), m_level);
    if (params.isEmpty())
        return url;
    QStringList parts;
    for (const auto &[key, value] : params)
        parts << formEncode(key) + QLatin1Char('=') + formEncode(value);
    url.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QCoro::Task<> TrainingSocketService::open()
{
    if (m_lifetime.isEnded())
        throw TrainingSocketError(QStringLiteral("service disposed"));
    if (m_channel)
        co_return;
    setCurrentState(SocketState::connecting);

    // The channel exists from here on, so a second open() made during the handshake returns
    // at once and messages sent meanwhile go to this channel.
    auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // A message beyond any the tutor sends is refused before it is gathered in memory.
    ws->setMaxAllowedIncomingMessageSize(quint64(maxIncomingMessageBytes));
    ws->setMaxAllowedIncomingFrameSize(quint64(maxIncomingMessageBytes));
    m_channel = ws;
    m_channelBacklog.clear();
    // Its waiter resumes inside complete(): a successful handshake is handled before the socket
    // delivers its first frame.
    const auto handshake = std::make_shared<Completion<Handshake>>();
    m_handshake = handshake;
    subscribe(ws);
    const AliveGuard alive = m_lifetime.guard();
    // An upgrade that is never answered fails like a refused one once the limit has passed.
    m_handshakeTimer->stop();
    m_handshakeTimer->start(handshakeTimeoutMs);
    ws->open(connectUri());
    auto handshakeDone = handshake->wait();
    const Handshake outcome = co_await handshakeDone;

    if (!alive || outcome.abandoned)
        throw TrainingSocketError(outcome.error);
    m_handshakeTimer->stop();
    m_handshake.reset();

    if (outcome.ok) {
        // State, count, log, heartbeat and queue are all settled before anyone hears of the
        // connection, so a listener that sends at once comes after the queued messages.
        const SocketState before = m_currentState;
        m_currentState = SocketState::connected;
        ++m_generation;
        logLine(QStringLiteral("[WS] 连接已建立（generation=%1，地址=%2）")
                    .arg(m_generation)
                    .arg(diagnosticlog::redact(m_baseUrl)));
        m_reconnectAttempts = 0;
        startHeartbeat();
        flushOutbox();
        for (const nlohmann::json &message : std::exchange(m_channelBacklog, {}))
            write(message);
        if (before != SocketState::connected)
            emitState(SocketState::connected);
        co_return;
    }

    setCurrentState(SocketState::error);
    logLine(QStringLiteral("[WS] 连接失败（握手/网络不可达）：%1；将自动重连").arg(outcome.error));
    // Nothing written during the failed handshake is lost: it goes back to the queue.
    teardownChannel();
    scheduleReconnect();
    throw TrainingSocketError(outcome.error);
}

QCoro::Task<> TrainingSocketService::close()
{
    logLine(QStringLiteral("[WS] 主动断开连接（关闭自动重连）"));
    m_autoReconnect = false;
    m_reconnectTimer->stop();
    stopHeartbeat();
    m_outbox.clear();

    if (QWebSocket *ws = m_channel) {
        cancelSubscription();
        m_channelBacklog.clear();
        const AliveGuard alive = m_lifetime.guard();
        const auto closed = std::make_shared<Completion<>>();
        m_closing = closed;
        closeAndRelease(ws, closed);
        abandonHandshake();
        auto closeDone = closed->wait();
        co_await closeDone;
        if (!alive)
            co_return;
        if (m_closing == closed)
            m_closing.reset();
        if (m_channel == ws)
            m_channel = nullptr;
    }
    setCurrentState(SocketState::disconnected);
}

void TrainingSocketService::dispose()
{
    m_autoReconnect = false;
    m_reconnectTimer->stop();
    // Silenced first: whatever the closing does from here on, synchronously or later, is heard
    // by nobody.
    m_closed = true;
    close();
    // Waiting coroutines end when they resume; the closing that is still under way releases the
    // old channel by itself, and the state it would have set is set here, for nobody to hear.
    m_lifetime.end();
    m_channel = nullptr;
    m_closing.reset();
    m_currentState = SocketState::disconnected;
}

void TrainingSocketService::enableAutoReconnect()
{
    m_autoReconnect = true;
}

QCoro::Task<> TrainingSocketService::updateBaseUrl(const QString &url)
{
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || trimmed == m_baseUrl)
        co_return;
    m_baseUrl = trimmed;
    co_await reopenWithNewParameters();
}

QCoro::Task<> TrainingSocketService::updateLevel(const QString &level)
{
    if (level.isEmpty() || level == m_level)
        co_return;
    m_level = level;
    co_await reopenWithNewParameters();
}

// A new address or level takes a fresh connection; automatic reconnection stays as it was.
QCoro::Task<> TrainingSocketService::reopenWithNewParameters()
{
    const bool wasAuto = m_autoReconnect;
    const AliveGuard alive = m_lifetime.guard();
    co_await close();
    if (!alive)
        co_return;
    if (wasAuto)
        m_autoReconnect = true;
    co_await open();
}

void TrainingSocketService::sendStart()
{
    send({{"type", "start"}});
}

void TrainingSocketService::sendPractice(const QString &text)
{
    nlohmann::json message = nlohmann::json::object();
    message["type"] = "practice";
    message["user_text"] = text.toStdString();
    send(message);
}

void TrainingSocketService::send(const nlohmann::json &message)
{
    if (!m_channel) {
        enqueue(message);
        return;
    }
    write(message);
}

void TrainingSocketService::enqueue(const nlohmann::json &message)
{
    if (m_outbox.size() >= maxOutbox)
        m_outbox.removeFirst();
    m_outbox.append(message);
}

void TrainingSocketService::write(const nlohmann::json &message)
{
    if (m_channel->state() == QAbstractSocket::ConnectedState) {
        m_channel->sendTextMessage(QString::fromStdString(
            message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        return;
    }
    if (m_channelBacklog.size() >= maxOutbox)
        m_channelBacklog.removeFirst();
    m_channelBacklog.append(message);
}

void TrainingSocketService::returnBacklogToOutbox()
{
    for (const nlohmann::json &message : std::exchange(m_channelBacklog, {}))
        enqueue(message);
}

void TrainingSocketService::flushOutbox()
{
    if (m_outbox.isEmpty() || !m_channel)
        return;
    const QList<nlohmann::json> queued = std::exchange(m_outbox, {});
    for (const nlohmann::json &message : queued)
        write(message);
}

void TrainingSocketService::startHeartbeat()
{
    stopHeartbeat();
    m_awaitingPong = false;
    m_missedPongs = 0;
    m_heartbeatTimer->start(heartbeatIntervalMs);
}

void TrainingSocketService::stopHeartbeat()
{
    m_heartbeatTimer->stop();
}

void TrainingSocketService::onHeartbeatTick()
{
    if (!m_channel)
        return;
    if (m_awaitingPong) {
        ++m_missedPongs;
        if (m_missedPongs > 2) {
            // Declared dead: the state says so at once, not when the reconnect begins.
            setCurrentState(SocketState::error);
            onDisconnected(QStringLiteral("心跳超时：连续 %1 轮未收到 pong（≈%2s）")
                                .arg(m_missedPongs)
                                .arg(m_missedPongs * (heartbeatIntervalMs / 1000)));
            return;
        }
    } else {
        m_missedPongs = 0;
    }
    m_awaitingPong = true;
    write({{"type", "ping"}});
}

void TrainingSocketService::subscribe(QWebSocket *ws)
{
    m_subscription << QObject::connect(ws, &QWebSocket::connected, this, [this] {
        if (m_handshake)
            m_handshake->complete(Handshake{true, QString(), false});
    });
    m_subscription << QObject::connect(ws, &QWebSocket::textMessageReceived, this,
                                      &TrainingSocketService::onMessage);
    m_subscription << QObject::connect(
        ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, ws](QAbstractSocket::SocketError code) {
            if (m_handshake) {
                m_handshake->complete(Handshake{false, ws->errorString(), false});
            } else if (code == QAbstractSocket::RemoteHostClosedError) {
                // The peer hung up: the end of the stream, not a fault of it.
                onDone();
            } else {
                onError(ws->errorString());
            }
        });
    m_subscription << QObject::connect(ws, &QWebSocket::disconnected, this, [this, ws] {
        if (m_handshake) {
            const QString why = ws->error() == QAbstractSocket::UnknownSocketError
                ? QStringLiteral("connection closed during the handshake")
                : ws->errorString();
            m_handshake->complete(Handshake{false, why, false});
        } else {
            onDone();
        }
    });
}

void TrainingSocketService::cancelSubscription()
{
    for (const QMetaObject::Connection &c : std::exchange(m_subscription, {}))
        QObject::disconnect(c);
}

void TrainingSocketService::onMessage(const QString &frame)
{
    const std::optional<PracticeMessage> message = PracticeMessage::decode(frame);
    if (!message)
        return;
    const std::optional<QString> type = message->type();
    if (!type)
        return;
    if (*type == QLatin1String("pong")) {
        m_awaitingPong = false;
        m_missedPongs = 0;
    } else if (*type == QLatin1String("guidance") || *type == QLatin1String("agent_text")
               || *type == QLatin1String("session")) {
        if (m_closed)
            return;
        // A listener reading a member of the wrong type abandons that message, nothing more:
        // the exception must not unwind through the socket's signal emission.
        try {
            Q_EMIT messageReceived(*message);
        } catch (const WireFormatError &) {
        }
    }
}

void TrainingSocketService::onError(const QString &error)
{
    setCurrentState(SocketState::error);
    logLine(QStringLiteral("[WS] 连接出错，将重连：%1").arg(error));
    onDisconnected(QStringLiteral("error: ") + error);
}

void TrainingSocketService::onDone()
{
    setCurrentState(SocketState::disconnected);
    logLine(QStringLiteral("[WS] 流结束（服务端或网络已关闭连接），将重连"));
    onDisconnected(QStringLiteral("stream done (server/network closed)"));
}

void TrainingSocketService::onDisconnected(const QString &reason)
{
    logLine(QStringLiteral("[WS] 断线收尾，准备自动重连（原因：%1）（第 %2 次尝试，generation=%3）")
                .arg(reason)
                .arg(m_reconnectAttempts + 1)
                .arg(m_generation));
    teardownChannel();
    scheduleReconnect();
}

void TrainingSocketService::teardownChannel()
{
    stopHeartbeat();
    cancelSubscription();
    if (QWebSocket *ws = std::exchange(m_channel, nullptr))
        closeAndRelease(ws);
    returnBacklogToOutbox();
    m_awaitingPong = false;
    m_missedPongs = 0;
    abandonHandshake();
}

void TrainingSocketService::onHandshakeTimeout()
{
    if (m_handshake)
        m_handshake->complete(Handshake{
            false, QStringLiteral("handshake not answered within %1 s").arg(handshakeTimeoutMs / 1000), false});
}

void TrainingSocketService::abandonHandshake()
{
    m_handshakeTimer->stop();
    if (auto h = std::exchange(m_handshake, nullptr))
        h->complete(Handshake{false, QStringLiteral("connection closed during the handshake"), true});
}

void TrainingSocketService::scheduleReconnect()
{
    if (!m_autoReconnect)
        return;
    m_reconnectTimer->stop();
    // 1 s doubling per attempt, capped at 30 s (2^5 s already passes the cap).
    const int delayMs = m_reconnectAttempts >= 5 ? 30000 : qBound(1000, 1000 << m_reconnectAttempts, 30000);
    ++m_reconnectAttempts;
    m_reconnectTimer->start(delayMs);
}

QCoro::Task<> TrainingSocketService::reconnectNow()
{
    try {
        co_await open();
    } catch (const TrainingSocketError &) {
        // open() has logged the failure and scheduled the next attempt.
    }
}

void TrainingSocketService::setCurrentState(SocketState state)
{
    if (state == m_currentState)
        return;
    m_currentState = state;
    emitState(state);
}

void TrainingSocketService::emitState(SocketState state)
{
    if (!m_closed)
        Q_EMIT stateChanged(state);
}
