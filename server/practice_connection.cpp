/*
 * Runs one practice WebSocket. It checks each incoming frame, decodes JSON messages and turns
 * start and practice requests into steps posted to the store worker, whose completion callbacks
 * send the replies. The session sits in a shared slot that is filled, used and cleared only inside
 * worker jobs, so the connection and its queued jobs can outlive each other. Errors and pongs are
 * also posted to the worker instead of being sent at once, so they queue behind earlier work. An
 * idle timer closes the socket when no frame arrives in time, and finish closes the session once.
 */
#include "practice_connection.h"

#include "protocol/practice_message.h"
#include "protocol/wire_format_error.h"
#include "protocol/wire_json.h"

#include <QDebug>
#include <QPointer>

namespace {

QString errorText(const QString &detail)
{
    // Builds {"type":"error","detail":…} as a JSON text.
    nlohmann::json m = nlohmann::json::object();
    m["type"] = "error";
    m["detail"] = detail.toStdString();
    return QString::fromStdString(m.dump());
}

} // namespace

PracticeConnection::PracticeConnection(StoreWorker &worker, std::unique_ptr<QWebSocket> socket, SessionOpener opener,
                                       std::function<qint64()> now, int idleTimeoutSeconds, QObject *parent)
    : QObject(parent)
    , m_worker(worker)
    , m_socket(std::move(socket))
    , m_session(std::make_shared<std::unique_ptr<PracticeSession>>())
    , m_now(std::move(now))
{
    // The socket keeps no Qt parent, so only m_socket owns it.
    m_socket->setParent(nullptr);
    m_socket->setMaxAllowedIncomingFrameSize(maxReadBytes);
    m_socket->setMaxAllowedIncomingMessageSize(maxReadBytes);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &PracticeConnection::onText);
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, &PracticeConnection::onBinary);
    connect(m_socket.get(), &QWebSocket::disconnected, this, &PracticeConnection::finish);
    m_idleTimer.setSingleShot(true);
    // Any timeout below one second becomes one second.
    m_idleTimer.setInterval(std::max(1, idleTimeoutSeconds) * 1000);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        m_socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("idle"));
    });
    m_idleTimer.start();
    // Without an opener there is no session, and onText then ignores text frames.
    if (!opener) {
        m_session.reset();
        return;
    }
    auto message = std::make_shared<QString>();
    m_worker.post(
        [slot = m_session, opener = std::move(opener), message, at = m_now()](Store &store) {
            *slot = opener(store, at);
            *message = QString::fromStdString((*slot)->sessionMessage().dump());
        },
        [self = QPointer<PracticeConnection>(this), message](bool stored) {
            if (!self)
                return;
            // On success the session message is sent; otherwise the connection is refused with a
            // database error.
            if (stored)
                return self->sendText(*message);
            self->refuse(QStringLiteral("服务器暂时无法访问数据库，请稍后再试"));
        });
}

PracticeConnection::~PracticeConnection()
{
    m_idleTimer.stop();
    if (m_socket)
        m_socket->disconnect(this);
}

void PracticeConnection::refuse(const QString &detail)
{
    // Drops this connection's reference to the slot so later text frames are ignored; queued jobs
    // keep their own copy.
    m_session.reset();
    sendError(detail);
    // After the error has left.
    m_worker.post({}, [self = QPointer<PracticeConnection>(this)](bool) {
        if (self && self->m_socket)
            self->m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
    });
}

void PracticeConnection::sendText(const QString &text)
{
    if (m_socket)
        m_socket->sendTextMessage(text);
}

void PracticeConnection::post(Step step, const QString &failure)
{
    auto message = std::make_shared<std::optional<QString>>();
    m_worker.post(
        [slot = m_session, step = std::move(step), message, at = m_now()](Store &) {
            // A step meets an empty slot when the session was never opened or was already closed;
            // then nothing is sent even when storing succeeded.
            if (!*slot)
                return;
            *message = QString::fromStdString(step(**slot, at).dump());
        },
        [self = QPointer<PracticeConnection>(this), message, failure](bool stored) {
            if (!self)
                return;
            // A stored result is sent, a failed store sends the failure text, and a skipped step
            // sends nothing.
            if (stored && *message)
                self->sendText(**message);
            else if (!stored)
                self->sendText(errorText(failure));
        });
}

void PracticeConnection::sendInOrder(const QString &text)
{
    m_worker.post({}, [self = QPointer<PracticeConnection>(this), text](bool) {
        if (self)
            self->sendText(text);
    });
}

void PracticeConnection::sendError(const QString &detail)
{
    sendInOrder(errorText(detail));
}

bool PracticeConnection::refuseIfTooLarge(qint64 bytes)
{
    // The size is compared as an unsigned number.
    if (quint64(bytes) <= maxFrameBytes)
        return false;
    m_socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("消息过大"));
    return true;
}

void PracticeConnection::onBinary(const QByteArray &frame)
{
    m_idleTimer.start();
    if (refuseIfTooLarge(frame.size()))
        return;
    sendError(QStringLiteral("只接受文本帧（JSON 对象）"));
}

void PracticeConnection::onText(const QString &frame)
{
    m_idleTimer.start();
    // Three UTF-8 bytes at most per UTF-16 unit: only a long text needs counting.
    if (quint64(frame.size()) * 3 > maxFrameBytes && refuseIfTooLarge(frame.toUtf8().size()))
        return;
    // Size is checked before this, so an oversized frame closes the socket even without a session.
    if (!m_session)
        return;
    const std::optional<PracticeMessage> message = PracticeMessage::decode(frame);
    if (!message) {
        sendError(QStringLiteral("消息格式错误：需要一个 JSON 对象"));
        return;
    }
    const auto type = message->type();
    if (!type) {
        sendError(QStringLiteral("消息缺少文本类型的“type”"));
        return;
    }
    const QString storeFailed = QStringLiteral("服务器暂时无法保存进度，请稍后再试");
    // A member of the wrong type throws WireFormatError, which is answered with the member's name.
    try {
        if (*type == QLatin1String("ping")) {
            sendInOrder(QStringLiteral("{\"type\":\"pong\"}"));
        } else if (*type == QLatin1String("start")) {
            post([](PracticeSession &s, qint64 now) { return s.start(now); }, storeFailed);
        } else if (*type == QLatin1String("practice")) {
            const auto text = wirejson::optString(message->json(), "user_text");
            if (!text) {
                sendError(QStringLiteral("“practice”消息缺少“user_text”"));
                return;
            }
            post([answer = *text](PracticeSession &s, qint64 now) { return s.practice(answer, now); }, storeFailed);
        } else {
            // Echoes at most 64 characters of the unknown type.
            sendError(QStringLiteral("未知的消息类型：%1").arg(type->left(64)));
        }
    } catch (const WireFormatError &e) {
        sendError(QStringLiteral("“%1”的类型不对").arg(e.member()));
    }
}

void PracticeConnection::finish()
{
    // Guards against a second call, since both the disconnected signal and other callers may reach
    // it.
    if (m_finished)
        return;
    m_finished = true;
    m_idleTimer.stop();
    if (m_session) {
        // The guest's profile goes; failures are logged by the worker.
        m_worker.post(
            [slot = m_session](Store &) {
                if (*slot)
                    (*slot)->close();
                slot->reset();
            },
            {});
    }
    // Emitted even when there was no session, so the owner can drop the connection.
    Q_EMIT finished();
}
