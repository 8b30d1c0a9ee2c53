#pragma once

#include "services/socket_state.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the settings screen needs of the practice socket: its present state and every change of
// it, the endpoint it talks to, and closing it on logout.
class PracticeConnection : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The page that opens settings hands its practice socket over")
public:
    using QObject::QObject;
    virtual SocketState currentState() const = 0;
    virtual QString baseUrl() const = 0;
    virtual QCoro::Task<void> close() = 0;

Q_SIGNALS:
    void stateChanged(SocketState state);
};

// What the settings screen needs of the account: who is signed in, and logging out.
class AccountSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The page that opens settings hands the account over")
public:
    using QObject::QObject;
    virtual bool isLoggedIn() const = 0;
    virtual QString displayName() const = 0;
    virtual QString username() const = 0;
    virtual QCoro::Task<void> logout() = 0;

Q_SIGNALS:
    void sessionChanged();
};
