#pragma once

#include "platform/lifetime.h"
#include "platform/secret_store.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace httpexchange { struct Answer; }

// The learner's login session: the bearer token the backend issued, the login name and the
// nickname. A guest has none of them. One instance serves the whole process: the composition
// root creates it over the system credential store and registers it (setInstance), the rest of
// the process reaches it through instance(). sessionChanged fires after a successful login and
// after a logout.
//
// Saved form: the token only in the secret store under "auth_token" (never in plain text), the
// names in the preference store under "auth_username" and "auth_nickname". When the secret store
// cannot be used the login holds for this run only.
class AuthService : public QObject
{
    Q_OBJECT

public:
    struct Timeouts {
        std::chrono::milliseconds login{15000};
        std::chrono::milliseconds registration{15000};
        std::chrono::milliseconds logout{10000};
    };

    // The process-wide service the composition root registered; there must be one.
    static AuthService &instance();
    // Makes service the one instance() returns (nullptr: none); the caller keeps owning it. A
    // registered service that is destroyed unregisters itself.
    static void setInstance(AuthService *service);

    explicit AuthService(std::unique_ptr<SecretStore> secrets, QObject *parent = nullptr);
    AuthService(std::unique_ptr<SecretStore> secrets, Timeouts timeouts, QObject *parent = nullptr);
    ~AuthService() override;

    // Throws AuthException when the server refuses; NetworkError, or a format/type error, else.
    QCoro::Task<void> login(QString username, QString password);
    // Registers, then logs in once with the same name and password.
    QCoro::Task<void> registerAccount(QString username, QString password, QString nickname);
    // Never throws; the local session is cleared even when the server cannot be reached.
    QCoro::Task<void> logout();
    // Never throws and does not notify; a store that cannot be read leaves a guest.
    QCoro::Task<void> restoreSession();

    bool isLoggedIn() const;
    std::optional<QString> displayName() const;
    const std::optional<QString> &token() const { return m_token; }
    const std::optional<QString> &username() const { return m_username; }
    const std::optional<QString> &nickname() const { return m_nickname; }

    // The HTTP base of the account requests for a WebSocket URL (the parsing rule).
    static QString httpBaseFromWs(const QString &wsUrl);

Q_SIGNALS:
    // After a successful login and after a logout.
    void sessionChanged();

private:
    QString resolveRestBase() const;
    QCoro::Task<void> persist();
    QCoro::Task<httpexchange::Answer> postJson(QString path, QByteArray json,
                                               std::chrono::milliseconds limit);

    std::unique_ptr<SecretStore> m_secrets;
    Timeouts m_timeouts;
    std::optional<QString> m_token;
    std::optional<QString> m_username;
    std::optional<QString> m_nickname;
    Lifetime m_lifetime;
};
