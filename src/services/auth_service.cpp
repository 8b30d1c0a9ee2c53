/*
 * Keeps the learner's account session. Login and registration post JSON to the REST base derived
 * from the saved WebSocket URL, and logout notifies the server and then forgets the session
 * locally. The token, username and nickname live in memory. persist writes the token to the secret
 * store and the names to QSettings, and restoreSession reads them back, moving a token found in
 * plain QSettings into the secret store. Every coroutine holds an AliveGuard and stops without
 * touching members if the service was destroyed during an await.
 */
#include "services/auth_service.h"

#include "protocol/wire_format_error.h"
#include "protocol/wire_json.h"
#include "services/auth_exception.h"
#include "services/backend_url.h"
#include "services/http_exchange.h"
#include "services/settings_service.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace {

const QString kTokenKey = QStringLiteral("auth_token");
const QString kUsernameKey = QStringLiteral("auth_username");
const QString kNicknameKey = QStringLiteral("auth_nickname");

using json = nlohmann::json;

// The one the composition root registered.
QPointer<AuthService> g_instance;

// Reads an optional string member with the wire rules (absent or null gives none, a string its
// text); any other type is a type error, as for any malformed answer.
std::optional<QString> optionalString(const json &object, const char *member)
{
    // Wire format errors are rethrown as std::runtime_error with the same "TypeError: " prefix as
    // the login answer's own shape check, so a malformed answer always surfaces as one exception
    // type.
    try {
        return wirejson::optString(object, member);
    } catch (const WireFormatError &e) {
        throw std::runtime_error(std::string("TypeError: ") + e.what());
    }
}

// The server's error text: a string "detail" of a JSON object body read as UTF-8, else none.
std::optional<QString> detailOf(const QByteArray &body)
{
    // Any failure yields none, so the caller falls back to its status text. This covers a parse
    // error, bad UTF-8, a non-object body or a non-string detail; for example, a 500 answered with
    // an HTML page gives none.
    try {
        // The raw bytes as UTF-8 whatever the Content-Type says; the parser rejects bad UTF-8.
        const json parsed = json::parse(body.constBegin(), body.constEnd());
        if (!parsed.is_object())
            return std::nullopt;
        const auto it = parsed.find("detail");
        if (it == parsed.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

AuthService &AuthService::instance()
{
    // QPointer turns null when the registered service is destroyed, so a destroyed instance also
    // ends the process here.
    if (!g_instance)
        qFatal("AuthService::instance(): no account service has been registered");
    return *g_instance;
}

void AuthService::setInstance(AuthService *service)
{
    g_instance = service;
}

AuthService::AuthService(std::unique_ptr<SecretStore> secrets, QObject *parent)
    : AuthService(std::move(secrets), Timeouts{}, parent)
{
}

AuthService::AuthService(std::unique_ptr<SecretStore> secrets, Timeouts timeouts, QObject *parent)
    : QObject(parent)
    , m_secrets(std::move(secrets))
    , m_timeouts(timeouts)
{
}

AuthService::~AuthService() = default;

bool AuthService::isLoggedIn() const
{
    // A token that is present but empty counts as logged out.
    return m_token.has_value() && !m_token->isEmpty();
}

std::optional<QString> AuthService::displayName() const
{
    // An empty nickname falls back to the username, which may itself be none.
    if (m_nickname && !m_nickname->isEmpty())
        return m_nickname;
    return m_username;
}

QString AuthService::httpBaseFromWs(const QString &wsUrl)
{
    return httpBaseFromWsUrl(wsUrl);
}

QString AuthService::resolveRestBase() const
{
    // Read anew at every call, so each request goes to the endpoint saved at that moment.
    return httpBaseFromWs(SettingsService().loadWsUrl());
}

QCoro::Task<httpexchange::Answer> AuthService::postJson(QString path, QByteArray json,
                                                         std::chrono::milliseconds limit)
{
    // The path is appended to the base as is, so it needs its leading slash.
    QNetworkRequest request(QUrl(resolveRestBase() + path));
    request.setRawHeader("Content-Type", "application/json");
    co_return co_await httpexchange::send(request, "POST", json, limit);
}

QCoro::Task<void> AuthService::login(QString username, QString password)
{
    // If the service is destroyed while a request or a write is pending, each alive check below
    // returns without touching members or emitting.
    const AliveGuard alive = m_lifetime.guard();
    const json body = {{"用户名", username.toStdString()}, {"密码", password.toStdString()}};
    const httpexchange::Answer answer =
        co_await postJson(QStringLiteral("/api/auth/login"), QByteArray::fromStdString(body.dump()),
                          m_timeouts.login);
    if (!alive)
        co_return;
    // Any status other than 200 is a refusal. A 401 whose body is {"detail":"..."} throws that
    // text, and a 401 with any other body throws the fallback containing 401.
    if (answer.status != 200)
        throw AuthException(detailOf(answer.body).value_or(
            QStringLiteral("登录失败（%1）").arg(answer.status)));

    const json parsed = httpexchange::parseJsonBody(answer);
    if (!parsed.is_object())
        throw std::runtime_error("TypeError: the login answer is not a JSON object");
    const std::optional<QString> token = optionalString(parsed, "令牌");
    std::optional<QString> nickname = optionalString(parsed, "昵称");
    // The nickname is trimmed, and a whitespace-only one becomes none, so displayName shows the
    // username instead.
    if (nickname) {
        *nickname = nickname->trimmed();
        if (nickname->isEmpty())
            nickname.reset();
    }

    // Members change only after the answer has fully parsed, so a malformed answer throws with the
    // previous session intact.
    m_token = token;
    m_username = username;
    m_nickname = nickname;
    // sessionChanged follows persist whether or not the secret store accepted the token, because
    // persist only logs a failed write.
    co_await persist();
    if (!alive)
        co_return;
    Q_EMIT sessionChanged();
}

QCoro::Task<void> AuthService::registerAccount(QString username, QString password, QString nickname)
{
    const AliveGuard alive = m_lifetime.guard();
    const json body = {{"用户名", username.toStdString()},
                       {"密码", password.toStdString()},
                       {"昵称", nickname.trimmed().toStdString()}};
    const httpexchange::Answer answer =
        co_await postJson(QStringLiteral("/api/auth/register"), QByteArray::fromStdString(body.dump()),
                          m_timeouts.registration);
    if (!alive)
        co_return;
    // Only the status is checked and the registration body is not read. The session comes from a
    // fresh login with the same credentials.
    if (answer.status != 200)
        throw AuthException(detailOf(answer.body).value_or(
            QStringLiteral("注册失败（%1）").arg(answer.status)));
    co_await login(username, password);
}

QCoro::Task<void> AuthService::logout()
{
    const AliveGuard alive = m_lifetime.guard();
    // A logged-out service skips the server call and only clears and persists, which also wipes
    // any stored leftovers.
    if (isLoggedIn()) {
        try {
            QNetworkRequest request(QUrl(resolveRestBase() + QStringLiteral("/api/auth/logout")));
            request.setRawHeader("Authorization", "Bearer " + m_token->toUtf8());
            co_await httpexchange::send(request, "POST", QByteArray(), m_timeouts.logout);
        } catch (...) {
            // The server may be gone; the local session ends regardless.
        }
        if (!alive)
            co_return;
    }
    m_token.reset();
    m_username.reset();
    m_nickname.reset();
    co_await persist();
    if (!alive)
        co_return;
    Q_EMIT sessionChanged();
}

QCoro::Task<void> AuthService::restoreSession()
{
    const AliveGuard alive = m_lifetime.guard();
    std::optional<QString> token;
    std::optional<QString> username;
    std::optional<QString> nickname;
    bool legacyPlainToken = false;
    // The names are read whatever the token source. A token under the preference key wins, and the
    // secret store is then not consulted.
    try {
        QSettings settings;
        if (settings.status() != QSettings::NoError)
            throw std::runtime_error("the preference store cannot be read");
        if (settings.contains(kUsernameKey))
            username = settings.value(kUsernameKey).toString();
        if (settings.contains(kNicknameKey))
            nickname = settings.value(kNicknameKey).toString();
        if (settings.contains(kTokenKey)) {
            // An older version kept the token in plain text; take it, then move it.
            token = settings.value(kTokenKey).toString();
            legacyPlainToken = true;
        }
    } catch (...) {
        qWarning("[AUTH] the saved login cannot be read; continuing as a guest");
        co_return;
    }

    if (!legacyPlainToken) {
        const SecretStore::ReadResult read = co_await m_secrets->readSecret(kTokenKey);
        if (!alive)
            co_return;
        // An unavailable store returns before anything is assigned, so even the saved names are
        // not applied. Any status other than ok or unavailable leaves the token none, while the
        // names still load.
        if (read.status == SecretStore::Status::unavailable) {
            qWarning("[AUTH] the credential store cannot be read (%s); continuing as a guest",
                     qPrintable(read.error));
            co_return;
        }
        if (read.status == SecretStore::Status::ok)
            token = read.value;
    }

    m_token = token;
    m_username = username;
    m_nickname = nickname;

    if (legacyPlainToken) {
        // persist writes a non-empty legacy token to the secret store and deletes the plain key.
        // An empty legacy token is simply deleted.
        if (isLoggedIn()) {
            qInfo("[AUTH] moving the saved login token from the preference file to the credential store");
            co_await persist();
        } else {
            QSettings settings;
            settings.remove(kTokenKey);
            settings.sync();
        }
    }
}

QCoro::Task<void> AuthService::persist()
{
    const AliveGuard alive = m_lifetime.guard();
    if (isLoggedIn()) {
        // A failed write leaves the in-memory login unchanged; only what is saved differs.
        const SecretStore::WriteResult written = co_await m_secrets->writeSecret(kTokenKey, *m_token);
        if (!alive)
            co_return;
        QSettings settings;
        // Whatever happened above, no plain-text copy (an older install's) may stay behind.
        settings.remove(kTokenKey);
        // Names are saved only when the token was stored, with an empty string written for an
        // absent name.
        if (written.status == SecretStore::Status::ok) {
            settings.setValue(kUsernameKey, m_username.value_or(QString()));
            settings.setValue(kNicknameKey, m_nickname.value_or(QString()));
        } else {
            // The login holds for this run; nothing is saved, so the next start is a guest start.
            qWarning("[AUTH] the credential store is unavailable (%s); the login is kept for this run "
                     "only and is not saved",
                     qPrintable(written.error));
            settings.remove(kUsernameKey);
            settings.remove(kNicknameKey);
        }
        settings.sync();
        co_return;
    }

    // On logout, a failed removal is only logged, and the three preference keys are cleared
    // regardless.
    const SecretStore::WriteResult removed = co_await m_secrets->removeSecret(kTokenKey);
    if (removed.status != SecretStore::Status::ok)
        qWarning("[AUTH] the saved token could not be removed from the credential store (%s)",
                 qPrintable(removed.error));
    QSettings settings;
    settings.remove(kTokenKey);
    settings.remove(kUsernameKey);
    settings.remove(kNicknameKey);
    settings.sync();
}
