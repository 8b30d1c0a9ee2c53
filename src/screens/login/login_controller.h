#pragma once

#include "services/backend_url.h"
#include "widgets/screen_controller.h"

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
class LoginController : public ScreenController
{
    Q_OBJECT
    QML_ELEMENT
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

    // The coroutines behind the invokables, for callers that wait for them.
    QCoro::Task<void> loadModeAndProbe();
    QCoro::Task<void> submitForm();
    QCoro::Task<void> changeMode(ConnectionMode mode);
    QCoro::Task<void> saveModeAndProbe();

Q_SIGNALS:
    void wsUrlChanged();
    void fieldsChanged();
    void stateChanged();

private:
    QCoro::Task<void> probe(std::optional<QString> wsUrl);
    void promoteToTraining();

    AuthService *m_auth;
    const ConnectionService *m_connection;
    QString m_wsUrl;
    QString m_username;
    QString m_password;
    QString m_nickname;
    bool m_registerMode = false;
    bool m_busy = false;
    ConnectionMode m_mode = ConnectionMode::server;
    bool m_probing = false;
    int m_reachable = -1;
};
