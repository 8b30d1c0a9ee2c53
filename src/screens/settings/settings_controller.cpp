/*
 * Backs the settings page: preferences are read once at construction and each setter updates its
 * field, notifies and saves at once. The connection and account are handed in as interface objects
 * whose change signals are relayed as connectionChanged and accountChanged, and all labels are
 * derived from them on demand. The update check and logout run as coroutines that check an alive
 * guard after every wait, so nothing on a closed page is touched.
 */
#include "screens/settings/settings_controller.h"

#include "design/theme_mode.h"
#include "screens/settings/avatar_text.h"
#include "services/settings_service.h"
#include "update/version_service.h"

#include <QCoreApplication>

#include <cmath>

SettingsController::SettingsController(QObject *parent) : ScreenController(parent)
{
    // Fields hold the stored values before QML first reads any property.
    load();
}

void SettingsController::load()
{
    const QString version = QCoreApplication::applicationVersion();
    // An empty application version shows a fixed fallback text.
    m_appVersion = version.isEmpty() ? QStringLiteral("未知") : version;
    // A SettingsService is made locally for each read or write; the controller keeps none.
    const SettingsService settings;
    m_ttsEngine = settings.loadTtsEngine();
    m_ttsRate = settings.loadTtsRate();
    m_ttsPitch = settings.loadTtsPitch();
    m_showQuestionCards = settings.loadShowQuestionCards();
    m_llmLevel = settings.loadLlmLevel();
    // Only two theme names exist: any stored mode other than macaron reads as indigo.
    m_themeMode = settings.loadThemeMode() == AppThemeMode::macaron ? QStringLiteral("macaron") : QStringLiteral("indigo");
}

void SettingsController::setConnection(PracticeConnection *connection)
{
    // Setting the same object again emits nothing.
    if (m_connection == connection)
        return;
    if (m_connection)
        QObject::disconnect(m_connection, nullptr, this, nullptr);
    m_connection = connection;
    // The state is read at once, so the label is right before the link's first change signal; no
    // link means disconnected.
    m_state = connection ? connection->currentState() : SocketState::disconnected;
    if (connection) {
        // Each state change is cached here, because connectionLabel and connectionStateName read
        // m_state, not the link.
        QObject::connect(connection, &PracticeConnection::stateChanged, this, [this](SocketState state) {
            m_state = state;
            Q_EMIT connectionChanged();
        });
    }
    // Emitted on every real change, including a switch to null.
    Q_EMIT connectionChanged();
}

void SettingsController::setAccount(AccountSession *account)
{
    if (m_account == account)
        return;
    if (m_account)
        QObject::disconnect(m_account, nullptr, this, nullptr);
    m_account = account;
    if (account)
        QObject::connect(account, &AccountSession::sessionChanged, this, &SettingsController::accountChanged);
    Q_EMIT accountChanged();
}

QString SettingsController::connectionLabel() const
{
    switch (m_state) {
    case SocketState::connecting: return QStringLiteral("连接中");
    case SocketState::connected: return QStringLiteral("在线");
    case SocketState::error: return QStringLiteral("异常");
    // Disconnected and any value outside the enum share the offline label below.
    case SocketState::disconnected: break;
    }
    return QStringLiteral("离线");
}

QString SettingsController::connectionStateName() const
{
    switch (m_state) {
    case SocketState::connecting: return QStringLiteral("connecting");
    case SocketState::connected: return QStringLiteral("connected");
    case SocketState::error: return QStringLiteral("error");
    case SocketState::disconnected: break;
    }
    return QStringLiteral("disconnected");
}

void SettingsController::setThemeMode(const QString &mode)
{
    // Unknown names fall back to indigo, e.g. "dark" stores and shows indigo.
    const AppThemeMode value = mode == QLatin1String("macaron") ? AppThemeMode::macaron : AppThemeMode::indigo;
    m_themeMode = value == AppThemeMode::macaron ? QStringLiteral("macaron") : QStringLiteral("indigo");
    // The page is notified before the app-wide theme changes and before saving.
    Q_EMIT preferencesChanged();
    ::themeMode().setValue(value); // every screen re-colours at once
    SettingsService().saveThemeMode(value);
}

void SettingsController::setShowQuestionCards(bool show)
{
    m_showQuestionCards = show;
    Q_EMIT preferencesChanged();
    SettingsService().saveShowQuestionCards(show);
}

void SettingsController::setLlmLevel(const QString &level)
{
    m_llmLevel = level;
    Q_EMIT preferencesChanged();
    SettingsService().saveLlmLevel(level);
}

void SettingsController::setTtsEngine(const QString &engine)
{
    m_ttsEngine = engine;
    Q_EMIT preferencesChanged();
    SettingsService().saveTtsEngine(engine);
}

double SettingsController::snapToStep(double value)
{
    // Clamped to 0.5..2.0, then rounded to one decimal: 1.27 gives 1.3, 3.0 gives 2.0, 0.44 gives
    // 0.5.
    const double clamped = std::clamp(value, 0.5, 2.0);
    return std::round(clamped * 10.0) / 10.0;
}

void SettingsController::setTtsRate(double rate)
{
    const double snapped = snapToStep(rate);
    // The comparison is made after snapping, so 1.02 with 1.0 stored changes nothing and saves
    // nothing.
    if (snapped == m_ttsRate)
        return;
    m_ttsRate = snapped;
    Q_EMIT preferencesChanged();
    SettingsService().saveTtsRate(snapped);
}

void SettingsController::setTtsPitch(double pitch)
{
    // pitchEnabled is false only for the engine named "offline".
    if (!pitchEnabled())
        return; // the offline engine has no pitch: the stored value stays
    const double snapped = snapToStep(pitch);
    if (snapped == m_ttsPitch)
        return;
    m_ttsPitch = snapped;
    Q_EMIT preferencesChanged();
    SettingsService().saveTtsPitch(snapped);
}

QString SettingsController::displayName() const
{
    const QString name = m_account ? m_account->displayName() : QString();
    // No account or an empty name shows the guest text.
    return name.isEmpty() ? QStringLiteral("游客") : name;
}

QString SettingsController::avatarText() const
{
    // The first grapheme keeps an emoji or combining sequence whole; an empty name gives the guest
    // initial.
    const QString first = firstGrapheme(m_account ? m_account->displayName() : QString());
    return first.isEmpty() ? QStringLiteral("游") : first;
}

QString SettingsController::accountSubLabel() const
{
    // loggedIn() is true only with a non-null account, so the dereference below is covered.
    if (!loggedIn())
        return QStringLiteral("未登录，学习进度以游客身份保留在本机");
    const QString user = m_account->username();
    return user.isEmpty() ? QStringLiteral("已登录") : QStringLiteral("登录账号：") + user;
}

bool SettingsController::loggedIn() const
{
    return m_account && m_account->isLoggedIn();
}

QVariantMap SettingsController::loginProperties() const
{
    QVariantMap properties;
    // The login page gets the connection's endpoint, or an empty URL without a connection.
    properties.insert(QStringLiteral("wsUrl"), m_connection ? m_connection->baseUrl() : QString());
    return properties;
}

void SettingsController::openLogin()
{
    // Without a navigator the call does nothing.
    if (navigator())
        navigator()->push(loginPage(), loginProperties());
}

void SettingsController::checkUpdate()
{
    // The returned task is dropped; the check runs on without a caller waiting for it.
    runUpdateCheck();
}

QCoro::Task<void> SettingsController::runUpdateCheck()
{
    // The flag keeps a second click from starting an overlapping check; without a version service
    // nothing happens.
    if (m_checkingUpdate || !m_versions)
        co_return;
    const AliveGuard alive = aliveGuard();
    // The service is copied into a local QPointer so this call keeps the one it started with, and
    // can tell if it was destroyed during the wait.
    QPointer<VersionService> versions = m_versions;
    m_checkingUpdate = true;
    Q_EMIT checkingUpdateChanged();
    const UpdateCheckResult result = co_await versions->checkForUpdate();
    // A page closed during the check gets no notice and no flag reset.
    if (!alive)
        co_return;
    switch (result.status) {
    case UpdateCheckStatus::error:
        notice(QStringLiteral("检查更新失败，请检查网络或稍后重试"));
        break;
    case UpdateCheckStatus::updateAvailable:
        // The service may have been destroyed while checking; then no dialog is shown.
        if (versions) {
            co_await versions->showUpdateDialog(dialogs(), result, false);
            if (!alive)
                co_return;
        }
        break;
    case UpdateCheckStatus::upToDate:
        notice(QStringLiteral("已是最新版本（v") + result.currentVersion + QStringLiteral("）"));
        break;
    }
    // The flag is cleared on every outcome that still has a live page.
    m_checkingUpdate = false;
    Q_EMIT checkingUpdateChanged();
}

void SettingsController::confirmLogout()
{
    runLogout();
}

QCoro::Task<void> SettingsController::runLogout()
{
    // Without a dialog host no confirmation can be asked, so nothing happens.
    if (!dialogs())
        co_return;
    const AliveGuard alive = aliveGuard();
    // Named first: GCC 12 miscompiles some temporaries inside a co_await expression.
    const QString title = QStringLiteral("退出登录");
    const QString text = QStringLiteral("退出后将返回登录页，学习数据按账号隔离，不会丢失（下次登录同账号即可恢复）。");
    const QString accept = QStringLiteral("退出");
    const QString reject = QStringLiteral("取消");
    const bool accepted = co_await dialogs()->confirm(title, text, accept, reject);
    // Declining, or a page closed during the dialog, stops here.
    if (!accepted || !alive)
        co_return;
    // Both links are copied into QPointers before the waits, so a link destroyed meanwhile is
    // skipped rather than used.
    QPointer<AccountSession> account = m_account;
    QPointer<PracticeConnection> connection = m_connection;
    if (account) {
        // A failing logout or close is swallowed so the page still moves to login; close is
        // attempted even after logout fails.
        try {
            co_await account->logout();
        } catch (...) {
        }
    }
    if (connection) {
        try {
            co_await connection->close();
        } catch (...) {
        }
    }
    // If the page closed during logout, navigation is skipped.
    if (!alive)
        co_return;
    if (navigator())
        navigator()->replaceAll(loginPage(), loginProperties());
}
