#include "platform/single_instance_guard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kShowAnswer = QByteArrayLiteral("shown\n");

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &dataDir, QObject *parent)
    : QObject(parent)
    , m_name(serverNameFor(dataDir))
{
    // Only the same user may ask.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::onConnection);
}

QString SingleInstanceGuard::serverNameFor(const QString &dataDir)
{
    QString folder = QDir::cleanPath(QDir(dataDir).absolutePath());
#ifdef Q_OS_WIN
    folder = folder.toLower();
#endif
    const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("quillo-") + QString::fromLatin1(digest);
}

bool SingleInstanceGuard::claim()
{
    if (m_server.isListening())
        return true;
    if (askRunningInstance())
        return false;
    if (m_server.listen(m_name))
        return true;
    // A name left behind by an instance that crashed (a socket file on Unix): nobody answered on
    // it, so it is taken over. Should another start have claimed it just now, it answers.
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        if (askRunningInstance())
            return false;
        QLocalServer::removeServer(m_name);
        if (m_server.listen(m_name))
            return true;
    }
    // No guard can be set up: the app runs unguarded rather than not at all.
    qWarning("[App] single-instance guard unavailable: %s", qPrintable(m_server.errorString()));
    return true;
}

bool SingleInstanceGuard::askRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kAnswerMs))
        return false;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kAnswerMs);
    // A running instance answers; one that is busy starting still counts as running.
    while (socket.bytesAvailable() < kShowAnswer.size() && socket.waitForReadyRead(kAnswerMs)) {
    }
    socket.disconnectFromServer();
    return true;
}

void SingleInstanceGuard::onConnection()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine();
            if (line == kShowRequest) {
                socket->write(kShowAnswer);
                socket->flush();
                Q_EMIT activationRequested();
            }
            socket->disconnectFromServer();
        });
    }
}
