#pragma once

#include "screens/settings/settings_links.h"

#include <QPointer>

class AuthService;
class TrainingSocketService;

// The settings screen's view of the real practice socket and account service. These are the only
// lines that name the services' own members (state changes, closing, the session signal).
class TrainingSocketConnection : public PracticeConnection
{
    Q_OBJECT
public:
    explicit TrainingSocketConnection(TrainingSocketService &socket, QObject *parent = nullptr);
    SocketState currentState() const override;
    QString baseUrl() const override;
    QCoro::Task<void> close() override;

private:
    QPointer<TrainingSocketService> m_socket;
};

class AuthServiceSession : public AccountSession
{
    Q_OBJECT
public:
    explicit AuthServiceSession(AuthService &auth, QObject *parent = nullptr);
    bool isLoggedIn() const override;
    QString displayName() const override;
    QString username() const override;
    QCoro::Task<void> logout() override;

private:
    AuthService &m_auth;
};
