#pragma once

#include "credentials.h"
#include "login_limiter.h"
#include "store.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// An HTTP answer: status and JSON body.
struct ApiReply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

// {"detail": text} with the status.
ApiReply refusal(int status, const QString &detail);

// Registration, login and logout as the app's account client speaks them: bodies with the members
// "用户名", "密码", "昵称"; a login answers "令牌" and "昵称"; every refusal carries a "detail".
class Accounts
{
public:
    struct Options {
        credentials::HashCost hashCost = credentials::HashCost::interactive();
        qint64 tokenLifetimeMs = 30LL * 24 * 3600 * 1000;
        LoginLimiter::Limits limits;
    };

    Accounts(Store &store, std::function<qint64()> now, Options options);

    ApiReply registerAccount(const QByteArray &body);
    ApiReply login(const QByteArray &body, const QString &address);
    // Revokes the bearer token of an "Authorization" header value.
    ApiReply logout(const QByteArray &authorization);

    // The user of a token that is known and has not expired.
    std::optional<qint64> userForToken(const QString &token);
    // The token of an "Authorization: Bearer …" header value, or none.
    static std::optional<QString> bearerToken(const QByteArray &authorization);

    static constexpr int maxUsernameLength = 32;
    static constexpr int maxNicknameLength = 32;
    static constexpr int minPasswordLength = 6;
    static constexpr int maxPasswordLength = 128;

private:
    Store &m_store;
    std::function<qint64()> m_now;
    Options m_options;
    LoginLimiter m_limiter;
};
