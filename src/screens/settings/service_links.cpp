/*
 * Adapts the real practice socket and account service to the PracticeConnection and AccountSession
 * interfaces the settings screen uses. Each constructor forwards the service's change signal as
 * the interface's own signal, so the controller listens to one signal per link.
 */
#include "screens/settings/service_links.h"

#include "services/auth_service.h"
#include "services/training_socket_service.h"

TrainingSocketConnection::TrainingSocketConnection(TrainingSocketService &socket, QObject *parent)
    : PracticeConnection(parent), m_socket(&socket)
{
    QObject::connect(&socket, &TrainingSocketService::stateChanged, this, &PracticeConnection::stateChanged);
}

SocketState TrainingSocketConnection::currentState() const
{
    // The socket is held through a QPointer: once it is destroyed this link reports disconnected,
    // an empty URL, and a close that does nothing.
    return m_socket ? m_socket->state() : SocketState::disconnected;
}

QString TrainingSocketConnection::baseUrl() const
{
    return m_socket ? m_socket->baseUrl() : QString();
}

QCoro::Task<void> TrainingSocketConnection::close()
{
    if (m_socket)
        co_await m_socket->close();
}

AuthServiceSession::AuthServiceSession(AuthService &auth, QObject *parent) : AccountSession(parent), m_auth(auth)
{
    QObject::connect(&auth, &AuthService::sessionChanged, this, &AccountSession::sessionChanged);
}

bool AuthServiceSession::isLoggedIn() const
{
    return m_auth.isLoggedIn();
}

QString AuthServiceSession::displayName() const
{
    // A missing name becomes an empty string, which the controller replaces with its guest text.
    return m_auth.displayName().value_or(QString());
}

QString AuthServiceSession::username() const
{
    return m_auth.username().value_or(QString());
}

QCoro::Task<void> AuthServiceSession::logout()
{
    co_await m_auth.logout();
}
