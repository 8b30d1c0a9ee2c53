#pragma once

#include "screens/settings/settings_links.h"
#include "update/version_service.h"
#include "widgets/screen_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// The settings page: the stored preferences (each saved the moment it changes; the theme also
// applied app-wide at once), the live state of the practice connection, the account with login or
// logout, and the version with a manual update check.
class SettingsController : public ScreenController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PracticeConnection *connection READ connection WRITE setConnection NOTIFY connectionChanged)
    Q_PROPERTY(AccountSession *account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(VersionService *versions MEMBER m_versions)

    // "离线" / "连接中" / "在线" / "异常", and the state's name ("disconnected"…) for its colour.
    Q_PROPERTY(QString connectionLabel READ connectionLabel NOTIFY connectionChanged)
    Q_PROPERTY(QString connectionState READ connectionStateName NOTIFY connectionChanged)

    Q_PROPERTY(QString themeMode READ themeMode WRITE setThemeMode NOTIFY preferencesChanged)
    Q_PROPERTY(bool showQuestionCards READ showQuestionCards WRITE setShowQuestionCards NOTIFY preferencesChanged)
    Q_PROPERTY(QString llmLevel READ llmLevel WRITE setLlmLevel NOTIFY preferencesChanged)
    Q_PROPERTY(QString ttsEngine READ ttsEngine WRITE setTtsEngine NOTIFY preferencesChanged)
    Q_PROPERTY(double ttsRate READ ttsRate WRITE setTtsRate NOTIFY preferencesChanged)
    Q_PROPERTY(double ttsPitch READ ttsPitch WRITE setTtsPitch NOTIFY preferencesChanged)
    Q_PROPERTY(bool pitchEnabled READ pitchEnabled NOTIFY preferencesChanged)

    Q_PROPERTY(QString displayName READ displayName NOTIFY accountChanged)
    Q_PROPERTY(QString avatarText READ avatarText NOTIFY accountChanged)
    Q_PROPERTY(QString accountSubLabel READ accountSubLabel NOTIFY accountChanged)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY accountChanged)

    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(bool checkingUpdate READ checkingUpdate NOTIFY checkingUpdateChanged)

public:
    explicit SettingsController(QObject *parent = nullptr);

    PracticeConnection *connection() const { return m_connection; }
    void setConnection(PracticeConnection *connection);
    AccountSession *account() const { return m_account; }
    void setAccount(AccountSession *account);

    QString connectionLabel() const;
    QString connectionStateName() const;

    QString themeMode() const { return m_themeMode; }
    void setThemeMode(const QString &mode);
    bool showQuestionCards() const { return m_showQuestionCards; }
    void setShowQuestionCards(bool show);
    QString llmLevel() const { return m_llmLevel; }
    void setLlmLevel(const QString &level);
    QString ttsEngine() const { return m_ttsEngine; }
    void setTtsEngine(const QString &engine);
    double ttsRate() const { return m_ttsRate; }
    void setTtsRate(double rate);
    double ttsPitch() const { return m_ttsPitch; }
    void setTtsPitch(double pitch);
    bool pitchEnabled() const { return m_ttsEngine != QLatin1String("offline"); }

    QString displayName() const;
    QString avatarText() const;
    QString accountSubLabel() const;
    bool loggedIn() const;

    QString appVersion() const { return m_appVersion; }
    bool checkingUpdate() const { return m_checkingUpdate; }

    // A slider value on the 0.10 grid from 0.50 to 2.00.
    static double snapToStep(double value);

    // "检查更新".
    Q_INVOKABLE void checkUpdate();
    QCoro::Task<void> runUpdateCheck();
    // "退出登录": confirm, log out, close the socket, then the login page as the only page.
    Q_INVOKABLE void confirmLogout();
    QCoro::Task<void> runLogout();
    // "登录 / 注册".
    Q_INVOKABLE void openLogin();
    // The page is closing: nothing of it is touched after a wait any more.

    static QString loginPage() { return QStringLiteral("login"); }

Q_SIGNALS:
    void connectionChanged();
    void accountChanged();
    void preferencesChanged();
    void checkingUpdateChanged();

private:
    void load();
    QVariantMap loginProperties() const;

    QPointer<PracticeConnection> m_connection;
    QPointer<AccountSession> m_account;
    QPointer<VersionService> m_versions;
    SocketState m_state = SocketState::disconnected;

    QString m_themeMode = QStringLiteral("indigo");
    bool m_showQuestionCards = true;
    QString m_llmLevel = QStringLiteral("intermediate");
    QString m_ttsEngine = QStringLiteral("offline");
    double m_ttsRate = 1.0;
    double m_ttsPitch = 1.0;
    QString m_appVersion = QStringLiteral("…");
    bool m_checkingUpdate = false;
};
