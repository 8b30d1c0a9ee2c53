/*
 * Handles account registration, login, logout and token lookup, each returning an ApiReply whose
 * JSON body carries a detail message when the request is refused. A request body is parsed by
 * parseObject, each member is read by readText, and the values then go through length and
 * control-character checks. Users and token hashes live in the Store, and every timestamp comes
 * from the injected now function. Login asks the rate limiter before reading the store and reports
 * each failure and success to it. On success it stores only the hash of a new token, and logout
 * and userForToken look tokens up by that same hash.
 */
#include "accounts.h"

#include "protocol/wire_write.h"

#include <cmath>

// Builds every error reply here: the given status and a body holding only a detail message.
ApiReply refusal(int status, const QString &detail)
{
    ApiReply r;
    r.status = status;
    r.body["detail"] = detail.toStdString();
    return r;
}

namespace {

// The body as a JSON object, or the refusal that says why it is not one.
std::optional<ApiReply> parseObject(const QByteArray &body, nlohmann::json &out)
{
    // Parsing without exceptions gives a discarded value on malformed input, so bad JSON and valid
    // JSON that is not an object both end in 400.
    out = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (out.is_discarded() || !out.is_object())
        return refusal(400, QStringLiteral("请求体必须是 JSON 对象"));
    return std::nullopt;
}

// A string member; a refusal naming the member when it is missing or of another type.
std::optional<ApiReply> readText(const nlohmann::json &object, const char *key, QString &out, bool required)
{
    // Absent and null members are treated alike: an optional one becomes empty, a required one is
    // refused with 422.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        if (required)
            return refusal(422, QStringLiteral("缺少“%1”").arg(QString::fromUtf8(key)));
        out.clear();
        return std::nullopt;
    }
    if (!it->is_string())
        return refusal(422, QStringLiteral("“%1”必须是文本").arg(QString::fromUtf8(key)));
    out = QString::fromStdString(it->get<std::string>());
    return std::nullopt;
}

// Both Cc and Cf count, so invisible format characters such as zero-width joiners are refused
// along with tabs and newlines.
bool hasControl(const QString &s)
{
    for (QChar c : s)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return true;
    return false;
}

std::optional<ApiReply> checkUsername(const QString &name)
{
    if (name.isEmpty())
        return refusal(422, QStringLiteral("用户名不能为空"));
    // size() counts UTF-16 code units, so a character outside the BMP counts twice toward the
    // limit.
    if (name.size() > Accounts::maxUsernameLength)
        return refusal(422, QStringLiteral("用户名最多 %1 个字符").arg(Accounts::maxUsernameLength));
    if (hasControl(name))
        return refusal(422, QStringLiteral("用户名不能包含控制字符"));
    return std::nullopt;
}

} // namespace

Accounts::Accounts(Store &store, std::function<qint64()> now, Options options)
    : m_store(store)
    , m_now(std::move(now))
    , m_options(options)
    , m_limiter(options.limits)
{
}

ApiReply Accounts::registerAccount(const QByteArray &body)
{
    nlohmann::json o;
    if (auto r = parseObject(body, o))
        return *r;
    QString username, password, nickname;
    if (auto r = readText(o, "用户名", username, true))
        return *r;
    if (auto r = readText(o, "密码", password, true))
        return *r;
    if (auto r = readText(o, "昵称", nickname, false))
        return *r;
    // Trimming comes after the type checks and before the length checks, so a name made only of
    // spaces is refused as empty.
    username = username.trimmed();
    nickname = nickname.trimmed();
    if (auto r = checkUsername(username))
        return *r;
    if (password.size() < minPasswordLength)
        return refusal(422, QStringLiteral("密码至少 %1 个字符").arg(minPasswordLength));
    if (password.size() > maxPasswordLength)
        return refusal(422, QStringLiteral("密码最多 %1 个字符").arg(maxPasswordLength));
    if (nickname.size() > maxNicknameLength)
        return refusal(422, QStringLiteral("昵称最多 %1 个字符").arg(maxNicknameLength));
    if (hasControl(nickname))
        return refusal(422, QStringLiteral("昵称不能包含控制字符"));
    // The name is looked up first, and a false return from createUser also gives 409.
    if (m_store.userByName(username))
        return refusal(409, QStringLiteral("用户名已被注册"));
    const QString hash = credentials::hashPassword(password, m_options.hashCost);
    if (!m_store.createUser(username, hash, nickname, m_now()))
        return refusal(409, QStringLiteral("用户名已被注册"));
    ApiReply ok;
    ok.body["detail"] = "注册成功";
    ok.body["用户名"] = username.toStdString();
    return ok;
}

ApiReply Accounts::login(const QByteArray &body, const QString &address)
{
    nlohmann::json o;
    if (auto r = parseObject(body, o))
        return *r;
    QString username, password;
    if (auto r = readText(o, "用户名", username, true))
        return *r;
    if (auto r = readText(o, "密码", password, true))
        return *r;
    username = username.trimmed();
    const qint64 now = m_now();
    // wait is in ms and is rounded up to whole minutes with a floor of 1: 61000 ms gives 2, 1 ms
    // gives 1.
    if (const qint64 wait = m_limiter.retryAfter(username, address, now); wait > 0) {
        const qint64 minutes = std::max<qint64>(1, (wait + 59999) / 60000);
        ApiReply r = refusal(429, QStringLiteral("登录失败次数过多，请 %1 分钟后再试").arg(minutes));
        return r;
    }
    // A name that is empty or longer than four times the limit skips the store lookup and then
    // fails like an unknown user.
    const std::optional<UserRecord> user = username.isEmpty() || username.size() > maxUsernameLength * 4
        ? std::nullopt
        : m_store.userByName(username);
    // An unknown user, an overlong password and a wrong password all get the same 401, and each is
    // recorded as a failure for both the name and the address.
    if (!user || password.size() > maxPasswordLength || !credentials::verifyPassword(password, user->passwordHash)) {
        m_limiter.recordFailure(username, address, now);
        return refusal(401, QStringLiteral("用户名或密码错误"));
    }
    // Success is reported to the limiter by username alone, without the address.
    m_limiter.recordSuccess(username);
    const QString token = credentials::newToken();
    // Only the token's hash is stored, expiring tokenLifetimeMs after now; the plain token appears
    // once, in this reply.
    m_store.addToken(credentials::tokenHash(token), user->id, now, now + m_options.tokenLifetimeMs);
    ApiReply ok;
    ok.body["令牌"] = token.toStdString();
    ok.body["昵称"] = user->nickname.toStdString();
    return ok;
}

std::optional<QString> Accounts::bearerToken(const QByteArray &authorization)
{
    // The scheme must match case for case and be followed by a space; extra spaces before the
    // token are trimmed, and a header holding only the scheme gives nullopt.
    const QByteArray v = authorization.trimmed();
    if (!v.startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromLatin1(v.mid(7)).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

ApiReply Accounts::logout(const QByteArray &authorization)
{
    // The token must still resolve to a user before it is removed, so an expired or unknown token
    // gets 401 rather than a success reply.
    const auto token = bearerToken(authorization);
    if (!token || !userForToken(*token))
        return refusal(401, QStringLiteral("未登录或登录已过期"));
    m_store.removeToken(credentials::tokenHash(*token));
    ApiReply ok;
    ok.body["detail"] = "已退出登录";
    return ok;
}

std::optional<qint64> Accounts::userForToken(const QString &token)
{
    // A token that is empty or longer than 256 characters returns nullopt without hashing;
    // otherwise the store gets the hash and the current time.
    if (token.isEmpty() || token.size() > 256)
        return std::nullopt;
    return m_store.userForToken(credentials::tokenHash(token), m_now());
}
