#pragma once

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
// nickname. A guest has none of them. One instance serves the whole process (instance());
// `changed` fires after a successful login and after a logout.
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

    // The process-wide service over the system credential store; made on first use.
    static AuthService &instance();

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
    // The server's error text: a string "detail" of a JSON object body read as UTF-8, else none.
    static std::optional<QString> _detailOf(const QByteArray &body);

Q_SIGNALS:
    void changed();

private:
    QString _resolveRestBase() const;
    QCoro::Task<void> _persist();
    QCoro::Task<httpexchange::Answer> _postJson(QString path, QByteArray json,
                                                std::chrono::milliseconds limit);

    std::unique_ptr<SecretStore> m_secrets;
    Timeouts m_timeouts;
    std::optional<QString> m_token;
    std::optional<QString> m_username;
    std::optional<QString> m_nickname;
};
