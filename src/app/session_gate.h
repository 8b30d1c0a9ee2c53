#pragma once

#include "platform/lifetime.h"
#include "widgets/navigator.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AuthService;

// The logic of the first page: waits once for the saved login to be restored, then replaces
// itself with the training screen (a session was restored) or the login screen, handing on
// `wsUrl`. The decision is dropped when the gate has gone before the restore completed.
class SessionGate : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Navigator *navigator READ navigator WRITE setNavigator NOTIFY navigatorChanged)
    Q_PROPERTY(QString wsUrl READ wsUrl WRITE setWsUrl NOTIFY wsUrlChanged)
    // -1 while the restore runs, then 1 (logged in) or 0.
    Q_PROPERTY(int loggedIn READ loggedIn NOTIFY decided)

public:
    // Uses the process's account service.
    explicit SessionGate(QObject *parent = nullptr);
    explicit SessionGate(AuthService &auth, QObject *parent = nullptr);
    ~SessionGate() override;

    Navigator *navigator() const { return m_navigator; }
    void setNavigator(Navigator *navigator);
    QString wsUrl() const { return m_wsUrl; }
    void setWsUrl(const QString &url);
    int loggedIn() const { return m_loggedIn; }

    // Starts the restore; only the first call counts.
    Q_INVOKABLE void start();
    Q_INVOKABLE void dispose();

    QCoro::Task<void> decide();

Q_SIGNALS:
    void navigatorChanged();
    void wsUrlChanged();
    void decided();

private:
    void open();

    AuthService *m_auth;
    QPointer<Navigator> m_navigator;
    QString m_wsUrl;
    bool m_started = false;
    int m_loggedIn = -1;
    Lifetime m_lifetime;
};
