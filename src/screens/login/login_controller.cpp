/*
 * Runs the login screen. start() reads the saved mode and URL and probes them, while mode changes
 * and reconnects save the mode and probe its default endpoint. submit() validates the form, calls
 * the account service and, on success, replaces the page stack with training. The busy flag blocks
 * a second submit or guest exit, and the probing flag blocks a second reconnect. Mode, busy and
 * probe state are announced through stateChanged, which also refreshes statusText and statusColor.
 */
#include "screens/login/login_controller.h"

#include "services/auth_exception.h"
#include "services/auth_service.h"
#include "services/connection_service.h"
#include "services/settings_service.h"

namespace {

const QString trainingPage = QStringLiteral("training");

} // namespace

LoginController::LoginController(QObject *parent)
    : LoginController(AuthService::instance(), ConnectionService::instance(), parent)
{
}

LoginController::LoginController(AuthService &auth, const ConnectionService &connection, QObject *parent)
    : ScreenController(parent)
    , m_auth(&auth)
    , m_connection(&connection)
{
}

void LoginController::setWsUrl(const QString &url)
{
    if (m_wsUrl == url)
        return;
    m_wsUrl = url;
    Q_EMIT wsUrlChanged();
}

void LoginController::setUsername(const QString &text)
{
    if (m_username == text)
        return;
    m_username = text;
    Q_EMIT fieldsChanged();
}

void LoginController::setPassword(const QString &text)
{
    if (m_password == text)
        return;
    m_password = text;
    Q_EMIT fieldsChanged();
}

void LoginController::setNickname(const QString &text)
{
    if (m_nickname == text)
        return;
    m_nickname = text;
    Q_EMIT fieldsChanged();
}

void LoginController::setRegisterMode(bool on)
{
    if (m_registerMode == on)
        return;
    m_registerMode = on;
    Q_EMIT stateChanged();
}

QString LoginController::statusText() const
{
    // A running probe takes precedence over any result, and probe() also resets reachable to -1
    // while it runs.
    if (m_probing)
        return QStringLiteral("正在检测…");
    if (m_reachable < 0)
        return QStringLiteral("未检测");
    return m_reachable ? QStringLiteral("后端可达") : QStringLiteral("无法连接后端");
}

QColor LoginController::statusColor() const
{
    // The fixed palette, the same in every theme: orange, grey, green, red.
    if (m_probing)
        return QColor(0xFF, 0x98, 0x00);
    if (m_reachable < 0)
        return QColor(0x9E, 0x9E, 0x9E);
    return m_reachable ? QColor(0x4C, 0xAF, 0x50) : QColor(0xF4, 0x43, 0x36);
}

void LoginController::start()
{
    loadModeAndProbe();
}

void LoginController::submit()
{
    // A second tap while a submission is pending is dropped.
    if (m_busy)
        return;
    submitForm();
}

void LoginController::selectMode(int mode)
{
    // Any integer other than the two mode values, e.g. 2 or -1, is ignored.
    if (mode != int(ConnectionMode::server) && mode != int(ConnectionMode::debug))
        return;
    changeMode(ConnectionMode(mode));
}

void LoginController::reconnect()
{
    // A reconnect while a probe is running is dropped.
    if (m_probing)
        return;
    saveModeAndProbe();
}

void LoginController::continueAsGuest()
{
    if (m_busy || !navigator())
        return;
    // Pushed over the settings screen: back to it. Opened at start: on to training.
    if (navigator()->depth() > 1)
        navigator()->pop();
    else
        promoteToTraining();
}

QCoro::Task<void> LoginController::loadModeAndProbe()
{
    const AliveGuard alive = aliveGuard();
    const SettingsService settings;
    const ConnectionMode mode = settings.loadConnectionMode();
    const QString url = settings.loadWsUrl();
    if (!alive)
        co_return;
    // The saved URL, not the mode's default endpoint, is probed here, so a stored custom endpoint
    // is checked as it was saved.
    m_mode = mode;
    Q_EMIT stateChanged();
    auto probing = probe(url);
    co_await probing;
}

QCoro::Task<void> LoginController::probe(std::optional<QString> wsUrl)
{
    const AliveGuard alive = aliveGuard();
    m_probing = true;
    m_reachable = -1;
    Q_EMIT stateChanged();
    // Without an explicit URL, the current mode's default endpoint is probed.
    const QString url = wsUrl ? *wsUrl : backendurl::endpointUrl(m_mode);
    auto probing = m_connection->probe(url);
    const bool reachable = co_await probing;
    if (!alive)
        co_return;
    m_probing = false;
    m_reachable = reachable ? 1 : 0;
    Q_EMIT stateChanged();
}

QCoro::Task<void> LoginController::changeMode(ConnectionMode mode)
{
    // Picking the mode already in use neither saves nor probes.
    if (mode == m_mode)
        co_return;
    m_mode = mode;
    Q_EMIT stateChanged();
    SettingsService().saveConnectionMode(mode);
    auto probing = probe(std::nullopt);
    co_await probing;
}

QCoro::Task<void> LoginController::saveModeAndProbe()
{
    // Writes the mode's default endpoint again, replacing any other saved URL.
    SettingsService().saveConnectionMode(m_mode);
    auto probing = probe(std::nullopt);
    co_await probing;
}

QCoro::Task<void> LoginController::submitForm()
{
    // Only the username and nickname are trimmed; the password is used exactly as typed, spaces
    // included.
    const QString username = m_username.trimmed();
    if (username.isEmpty()) {
        notice(QStringLiteral("请输入用户名"));
        co_return;
    }
    const QString password = m_password;
    if (password.isEmpty()) {
        notice(QStringLiteral("请输入密码"));
        co_return;
    }
    const bool registering = m_registerMode;
    const QString nickname = m_nickname.trimmed();
    if (registering) {
        // QString::size counts UTF-16 code units, so five letters fail this check and six pass.
        if (password.size() < 6) {
            notice(QStringLiteral("密码至少 6 位"));
            co_return;
        }
        if (nickname.isEmpty()) {
            notice(QStringLiteral("请填写昵称（将作为老师对你的称呼）"));
            co_return;
        }
    }

    // Validation failures return before busy is set, so they never lock the form.
    const AliveGuard alive = aliveGuard();
    m_busy = true;
    Q_EMIT stateChanged();
    AuthService *auth = m_auth;
    bool failed = false;
    QString failure;
    try {
        if (registering) {
            auto registration = auth->registerAccount(username, password, nickname);
            co_await registration;
            // After registering, the success notice is shown before the page is replaced, and only
            // if the controller still exists.
            if (alive)
                notice(QStringLiteral("注册成功，已自动登录"));
        } else {
            auto login = auth->login(username, password);
            co_await login;
        }
        if (alive)
            promoteToTraining();
    } catch (const AuthException &error) {
        failed = true;
        failure = error.message();
    } catch (...) {
        failed = true;
        failure = QStringLiteral("网络异常，请检查后端地址是否可达");
    }
    if (!alive)
        co_return;
    // An empty refusal text is still shown as the server gave it.
    if (failed)
        notice(failure);
    // busy is cleared on both outcomes, provided the alive guard still holds.
    m_busy = false;
    Q_EMIT stateChanged();
}

void LoginController::promoteToTraining()
{
    if (!navigator())
        return;
    // Only wsUrl is handed to the training page, and replaceAll drops every page beneath it,
    // including a settings screen.
    QVariantMap properties;
    properties.insert(QStringLiteral("wsUrl"), m_wsUrl);
    navigator()->replaceAll(trainingPage, properties);
}
