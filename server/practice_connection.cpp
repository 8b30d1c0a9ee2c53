#include "practice_connection.h"

#include "store.h"

#include "protocol/practice_message.h"
#include "protocol/wire_format_error.h"
#include "protocol/wire_json.h"

#include <QDebug>

PracticeConnection::PracticeConnection(Store &store, std::unique_ptr<QWebSocket> socket,
                                       std::unique_ptr<PracticeSession> session, int idleTimeoutSeconds, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_socket(std::move(socket))
    , m_session(std::move(session))
{
    m_socket->setParent(nullptr);
    m_socket->setMaxAllowedIncomingFrameSize(maxFrameBytes);
    m_socket->setMaxAllowedIncomingMessageSize(maxFrameBytes);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &PracticeConnection::onText);
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, &PracticeConnection::onBinary);
    connect(m_socket.get(), &QWebSocket::disconnected, this, &PracticeConnection::finish);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(std::max(1, idleTimeoutSeconds) * 1000);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        m_socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("idle"));
    });
    m_idleTimer.start();
    if (m_session)
        send(m_session->sessionMessage());
}

PracticeConnection::~PracticeConnection()
{
    m_idleTimer.stop();
    if (m_socket)
        m_socket->disconnect(this);
}

void PracticeConnection::refuse(const QString &detail)
{
    sendError(detail);
    m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("invalid token"));
}

void PracticeConnection::send(const nlohmann::json &message)
{
    // Behind any reply still waiting for its commit, so the client gets answers in order.
    sendStored(message);
}

void PracticeConnection::sendStored(const nlohmann::json &message)
{
    m_store.afterCommit([self = QPointer<PracticeConnection>(this), text = QString::fromStdString(message.dump())] {
        if (self && self->m_socket)
            self->m_socket->sendTextMessage(text);
    });
}

void PracticeConnection::sendError(const QString &detail)
{
    nlohmann::json m = nlohmann::json::object();
    m["type"] = "error";
    m["detail"] = detail.toStdString();
    send(m);
}

void PracticeConnection::onBinary(const QByteArray &)
{
    m_idleTimer.start();
    sendError(QStringLiteral("只接受文本帧（JSON 对象）"));
}

void PracticeConnection::onText(const QString &frame)
{
    m_idleTimer.start();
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
    Store::GroupScope group(m_store);
    try {
        if (*type == QLatin1String("ping")) {
            send(nlohmann::json{{"type", "pong"}});
        } else if (*type == QLatin1String("start")) {
            sendStored(m_session->start());
        } else if (*type == QLatin1String("practice")) {
            const auto text = wirejson::optString(message->json(), "user_text");
            if (!text) {
                sendError(QStringLiteral("“practice”消息缺少“user_text”"));
                return;
            }
            sendStored(m_session->practice(*text));
        } else {
            sendError(QStringLiteral("未知的消息类型：%1").arg(type->left(64)));
        }
    } catch (const WireFormatError &e) {
        sendError(QStringLiteral("“%1”的类型不对").arg(e.member()));
    } catch (const StoreError &e) {
        qWarning().noquote() << "[server] store failure:" << e.what();
        sendError(QStringLiteral("服务器暂时无法保存进度，请稍后再试"));
    }
}

void PracticeConnection::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_idleTimer.stop();
    if (m_session) {
        try {
            m_session->close();
        } catch (const StoreError &e) {
            qWarning().noquote() << "[server] store failure on close:" << e.what();
        }
    }
    Q_EMIT finished();
}
