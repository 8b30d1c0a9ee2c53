#pragma once

#include "platform/lifetime.h"
#include "services/backend_url.h"
#include "widgets/navigator.h"
#include "widgets/notices.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AuthService;
class ConnectionService;

// The login screen's logic: the login/register form with its checks and notices, the busy state,
// the endpoint choice with its reachability probe, going on as a guest, and the move to the
// training screen (which replaces every page, handing `wsUrl` on unchanged).
class LoginController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Navigator *navigator READ navigator WRITE setNavigator NOTIFY collaboratorsChanged)
    Q_PROPERTY(Notices *notices READ notices WRITE setNotices NOTIFY collaboratorsChanged)
    // The WebSocket URL handed on to the training screen.
    Q_PROPERTY(QString wsUrl READ wsUrl WRITE setWsUrl NOTIFY wsUrlChanged)
    // The three fields' text; the nickname is kept while the form is in login mode.
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QString nickname READ nickname WRITE setNickname NOTIFY fieldsChanged)
    Q_PROPERTY(bool registerMode READ isRegisterMode WRITE setRegisterMode NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY stateChanged)
    // 0: the hosted endpoint, 1: the direct endpoint (ConnectionMode order).
    Q_PROPERTY(int mode READ modeIndex NOTIFY stateChanged)
    Q_PROPERTY(bool probing READ isProbing NOTIFY stateChanged)
    // -1 before the first finished probe and while one runs; 0 unreachable; 1 reachable.
    Q_PROPERTY(int reachable READ reachable NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY stateChanged)

public:
    // Uses the process's account service and reachability probe.
    explicit LoginController(QObject *parent = nullptr);
    LoginController(AuthService &auth, const ConnectionService &connection, QObject *parent = nullptr);
    ~LoginController() override;

    Navigator *navigator() const { return m_navigator; }
    void setNavigator(Navigator *navigator);
    Notices *notices() const { return m_notices; }
    void setNotices(Notices *notices);
    QString wsUrl() const { return m_wsUrl; }
    void setWsUrl(const QString &url);

    QString username() const { return m_username; }
    void setUsername(const QString &text);
    QString password() const { return m_password; }
    void setPassword(const QString &text);
    QString nickname() const { return m_nickname; }
    void setNickname(const QString &text);

    bool isRegisterMode() const { return m_registerMode; }
    void setRegisterMode(bool on);
    bool isBusy() const { return m_busy; }
    ConnectionMode mode() const { return m_mode; }
    int modeIndex() const { return int(m_mode); }
    bool isProbing() const { return m_probing; }
    int reachable() const { return m_reachable; }
    QString statusText() const;
    QColor statusColor() const;

    // Loads the saved endpoint and probes it; the screen calls it once it is shown.
    Q_INVOKABLE void start();
    Q_INVOKABLE void submit();
    Q_INVOKABLE void selectMode(int mode);
    Q_INVOKABLE void reconnect();
    Q_INVOKABLE void continueAsGuest();
    // The screen has closed: nothing that was waiting touches it any more.
    Q_INVOKABLE void dispose();

    // The coroutines behind the invokables, for callers that wait for them.
    QCoro::Task<void> loadModeAndProbe();
    QCoro::Task<void> submitForm();
    QCoro::Task<void> changeMode(ConnectionMode mode);
    QCoro::Task<void> saveModeAndProbe();

Q_SIGNALS:
    void collaboratorsChanged();
    void wsUrlChanged();
    void fieldsChanged();
    void stateChanged();

private:
    QCoro::Task<void> probe(std::optional<QString> wsUrl);
    void promoteToTraining();
    void notice(const QString &text);

    AuthService *m_auth;
    const ConnectionService *m_connection;
    QPointer<Navigator> m_navigator;
    QPointer<Notices> m_notices;
    QString m_wsUrl;
    QString m_username;
    QString m_password;
    QString m_nickname;
    bool m_registerMode = false;
    bool m_busy = false;
    ConnectionMode m_mode = ConnectionMode::server;
    bool m_probing = false;
    int m_reachable = -1;
    Lifetime m_lifetime;
};
