// The settings screen under Xvfb: stored values shown, every change saved at once, the pitch
// slider tied to the engine, the live connection row, the account rows, logout, the manual update
// check, and the theme switch recolouring the open screen (screenshots of both themes are written
// to the build folder).
#include "screens/settings/avatar_text.h"
#include "screens/settings/settings_controller.h"
#include "update/update_installer.h"
#include "update/version_service.h"
#include "design/theme_mode.h"
#include "recording_http_server.h"
#include "services/settings_service.h"
#include "task_runner.h"
#include "test_support.h"
#include "widgets/window_ui.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// The static QML plugins for SettingsScreen.qml and the Quillo widgets used by Root.qml are
// imported here.
Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_UpdatePlugin)
Q_IMPORT_QML_PLUGIN(Quillo_SettingsPlugin)

namespace {

// move() both sets the state and emits stateChanged, which is what the connection row reacts to.
// close() counts its calls and then throws, so the logout test checks that the failure of close
// does not stop the logout.
class FakeConnection : public PracticeConnection
{
public:
    SocketState state = SocketState::connected;
    QString url = QStringLiteral("ws://127.0.0.1:28882/ws");
    int closes = 0;
    SocketState currentState() const override { return state; }
    QString baseUrl() const override { return url; }
    QCoro::Task<void> close() override
    {
        ++closes;
        throw std::runtime_error("socket already gone"); // a failure is ignored
        co_return;
    }
    void move(SocketState next)
    {
        state = next;
        Q_EMIT stateChanged(next);
    }
};

// set() changes all three fields and emits sessionChanged, which refreshes the account rows.
// logout() counts its calls and clears loggedIn without emitting anything.
class FakeAccount : public AccountSession
{
public:
    bool loggedIn = false;
    QString name;
    QString user;
    int logouts = 0;
    bool isLoggedIn() const override { return loggedIn; }
    QString displayName() const override { return name; }
    QString username() const override { return user; }
    QCoro::Task<void> logout() override
    {
        ++logouts;
        loggedIn = false;
        co_return;
    }
    void set(bool in, QString display, QString login)
    {
        loggedIn = in;
        name = display;
        user = login;
        Q_EMIT sessionChanged();
    }
};

// install() returns at once and never calls the progress or status callbacks.
class NoInstaller : public UpdateInstaller
{
public:
    QCoro::Task<void> install(QString, QString, ProgressCallback, StatusCallback) override { co_return; }
};

} // namespace

// The members are built in the order they are declared. m_context takes the addresses of the three
// objects above it, and m_versions holds m_installer, so moving those lines would hand over
// objects not yet built. QtTest runs the slots in declaration order, and the settings page opened
// in showsTheStoredValues stays open for the tests that follow.
class TestSettingsScreen : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    Navigator m_navigator;
    DialogHost m_dialogs;
    Notices m_notices;
    WindowUi m_context{&m_navigator, &m_dialogs, &m_notices};
    std::unique_ptr<QQuickView> m_view;
    FakeConnection m_connection;
    FakeAccount m_account;
    NoInstaller m_installer;
    RecordingHttpServer m_server;
    // The current version is 1.3.9, the same as the application version, so a server answer of
    // 1.3.9 counts as up to date.
    VersionService m_versions{{QStringLiteral("1.3.9"), QStringLiteral("0")}, m_installer};
    // A QPointer becomes null once the page is destroyed, and controller() then returns nullptr
    // instead of a dangling object.
    QPointer<QQuickItem> m_page;

    SettingsController *controller() const
    {
        return m_page ? m_page->property("controller").value<SettingsController *>() : nullptr;
    }
    // Searches QObject children and visual children (a Repeater's items have only the latter).
    static QQuickItem *findItem(QQuickItem *root, const QString &name)
    {
        if (!root)
            return nullptr;
        if (auto *found = root->findChild<QQuickItem *>(name))
            return found;
        for (QQuickItem *child : root->childItems()) {
            if (child->objectName() == name)
                return child;
            if (auto *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem *part(const char *name) const { return findItem(m_page, QString::fromUtf8(name)); }
    // The clicked signal is emitted through the meta-object, not through a mouse event.
    void click(const char *name)
    {
        QQuickItem *button = part(name);
        QVERIFY2(button, name);
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    }
    QString textOf(const char *name) const
    {
        QQuickItem *item = part(name);
        // A missing item gives a marker that names it, so the failed QCOMPARE shows which part was
        // not found.
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QString::fromUtf8(name));
    }

    // If settings is already open, it is popped first, so the push always lands at depth 2 over
    // home. The three QObject properties are the ones the screen's controller reads.
    void openSettings()
    {
        if (m_navigator.depth() > 1)
            m_navigator.pop();
        QTRY_COMPARE(m_navigator.depth(), 1);
        QVariantMap properties;
        properties.insert(QStringLiteral("connection"), QVariant::fromValue<QObject *>(&m_connection));
        properties.insert(QStringLiteral("account"), QVariant::fromValue<QObject *>(&m_account));
        properties.insert(QStringLiteral("versions"), QVariant::fromValue<QObject *>(&m_versions));
        m_navigator.push(QStringLiteral("settings"), properties);
        QTRY_COMPARE(m_navigator.depth(), 2);
        m_page = m_navigator.currentPage();
        QVERIFY(controller());
    }

    // This returns an invalid QColor when the page has no background item.
    QColor backgroundOf(QQuickItem *page) const
    {
        auto *background = page->property("background").value<QQuickItem *>();
        return background ? background->property("color").value<QColor>() : QColor();
    }

private Q_SLOTS:
    // The stored values are written before the screen opens, so showsTheStoredValues can read them
    // back. The style is set before the view is created, and the WindowUi instance is set before
    // Root.qml, which reads WindowUi.navigator, notices and dialogs as it completes.
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QCoreApplication::setApplicationVersion(QStringLiteral("1.3.9"));
        QQuickStyle::setStyle(QStringLiteral("Material"));
        WindowUi::setInstance(&m_context);
        SettingsService settings;
        settings.saveTtsEngine(QStringLiteral("offline"));
        settings.saveTtsRate(1.5);
        settings.saveTtsPitch(0.8);
        settings.saveLlmLevel(QStringLiteral("advanced"));
        settings.saveShowQuestionCards(false);
        settings.saveWsUrl(m_server.wsUrl());
        themeMode().setValue(AppThemeMode::indigo);

        // The file is written into the temporary dir, and its local URL is returned for
        // registerPage or setSource.
        const auto write = [this](const QString &name, const QByteArray &text) {
            QFile file(m_dir.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write(text);
            return QUrl::fromLocalFile(file.fileName());
        };
        m_navigator.registerPage(QStringLiteral("home"), write("Home.qml", "import QtQuick\nItem {}\n"));
        // The login page declares wsUrl, so the navigation after logout can set it and the test
        // can read it back.
        m_navigator.registerPage(QStringLiteral("login"), write("Login.qml", "import QtQuick\nItem { property string wsUrl }\n"));
        m_navigator.registerPage(QStringLiteral("settings"), QUrl(QStringLiteral("qrc:/Quillo/Settings/SettingsScreen.qml")));
        const QUrl root = write("Root.qml", R"(import QtQuick
import QtQuick.Controls
import Quillo.Widgets
Item {
    width: 480; height: 1400
    PageStack {
        id: stack
        anchors.fill: parent
        Component.onCompleted: WindowUi.navigator.attach(stack)
    }
    NoticeBar { notices: WindowUi.notices; z: 10 }
    Item {
        id: layer
        anchors.fill: parent
        z: 20
        Component.onCompleted: WindowUi.dialogs.attach(layer)
    }
}
)");
        m_view = std::make_unique<QQuickView>();
        // The Quillo modules are found under qrc:/, so that path is added for Root.qml's import of
        // Quillo.Widgets.
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        m_view->setSource(root);
        QCOMPARE(m_view->status(), QQuickView::Ready);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        // Home becomes the base page, which gives settings depth 2 in openSettings.
        m_navigator.replaceAll(QStringLiteral("home"));
        QTRY_COMPARE(m_navigator.depth(), 1);
    }

    void showsTheStoredValues()
    {
        openSettings();
        QVERIFY(controller());
        QCOMPARE(controller()->ttsEngine(), QStringLiteral("offline"));
        QCOMPARE(controller()->ttsRate(), 1.5);
        QCOMPARE(controller()->ttsPitch(), 0.8);
        QCOMPARE(controller()->llmLevel(), QStringLiteral("advanced"));
        QCOMPARE(controller()->showQuestionCards(), false);
        QCOMPARE(textOf("value_语速"), QStringLiteral("1.50"));
        QCOMPARE(textOf("value_音调"), QStringLiteral("0.80"));
        QCOMPARE(textOf("appVersion"), QStringLiteral("1.3.9"));
        QCOMPARE(part("cardsSwitch")->property("checked").toBool(), false);
    }

    // Values snap to the nearest tenth and are clamped to the range 0.5 to 2.0. For example, 1.26
    // is stored as 1.3 and shown as "1.30", and 3.0 is stored as 2.0.
    void slidersStepByATenthAndSaveEachStep_data()
    {
        QTest::addColumn<double>("moved");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("exact step") << 1.2 << 1.2 << "1.20";
        QTest::newRow("between steps") << 1.26 << 1.3 << "1.30";
        QTest::newRow("below range") << 0.1 << 0.5 << "0.50";
        QTest::newRow("above range") << 3.0 << 2.0 << "2.00";
        QTest::newRow("floating noise") << 0.7000000001 << 0.7 << "0.70";
    }
    // This acts on the screen left open by showsTheStoredValues and checks both the saved value
    // and the label.
    void slidersStepByATenthAndSaveEachStep()
    {
        QFETCH(double, moved);
        QFETCH(double, stored);
        QFETCH(QString, shown);
        controller()->setTtsRate(moved);
        QCOMPARE(SettingsService().loadTtsRate(), stored);
        QTRY_COMPARE(textOf("value_语速"), shown);
    }

    // The offline engine disables the pitch slider, and setTtsPitch is then ignored, so the stored
    // 0.8 stays. Clicking the system choice enables the slider, and after that pitch changes are
    // saved.
    void pitchFollowsTheEngine()
    {
        controller()->setTtsEngine(QStringLiteral("offline"));
        QTRY_VERIFY(!part("slider_音调")->isEnabled());
        controller()->setTtsPitch(1.7);
        QCOMPARE(SettingsService().loadTtsPitch(), 0.8); // the offline engine leaves it as stored
        click("choice_system");
        QCOMPARE(SettingsService().loadTtsEngine(), QStringLiteral("system"));
        QTRY_VERIFY(part("slider_音调")->isEnabled());
        controller()->setTtsPitch(1.7);
        QCOMPARE(SettingsService().loadTtsPitch(), 1.7);
        QTRY_COMPARE(textOf("value_音调"), QStringLiteral("1.70"));
    }

    void conversationChoicesAreSavedAtOnce()
    {
        click("choice_beginner");
        QCOMPARE(SettingsService().loadLlmLevel(), QStringLiteral("beginner"));
        controller()->setShowQuestionCards(true);
        QCOMPARE(SettingsService().loadShowQuestionCards(), true);
        QTRY_VERIFY(part("cardsSwitch")->property("checked").toBool());
    }

    // The label follows each stateChanged signal. The loop ends in the connected state, so later
    // tests find the row back at "online".
    void theConnectionRowFollowsTheSocket()
    {
        QTRY_COMPARE(textOf("connectionLabel"), QStringLiteral("在线"));
        const QList<QPair<SocketState, QString>> steps{{SocketState::error, "异常"},
                                                       {SocketState::connecting, "连接中"},
                                                       {SocketState::disconnected, "离线"},
                                                       {SocketState::connected, "在线"}};
        for (const auto &[state, label] : steps) {
            m_connection.move(state);
            QTRY_COMPARE(textOf("connectionLabel"), label);
        }
    }

    // The result is the first grapheme cluster, not the first code unit. So a surrogate pair, a
    // skin-tone modifier, a ZWJ family sequence and a combining accent each stay whole, and an
    // empty name gives an empty result.
    void firstGraphemeKeepsClustersWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("first");
        QTest::newRow("latin") << "alice" << "a";
        QTest::newRow("chinese") << "小明" << "小";
        QTest::newRow("surrogate pair") << QString::fromUtf8("𝒜bc") << QString::fromUtf8("𝒜");
        QTest::newRow("emoji with skin tone") << QString::fromUtf8("👍🏽ok") << QString::fromUtf8("👍🏽");
        QTest::newRow("family emoji") << QString::fromUtf8("👨‍👩‍👧x") << QString::fromUtf8("👨‍👩‍👧");
        QTest::newRow("combining accent") << QString::fromUtf8("e\u0301mile") << QString::fromUtf8("e\u0301");
        QTest::newRow("empty") << "" << "";
    }
    void firstGraphemeKeepsClustersWhole()
    {
        QFETCH(QString, name);
        QFETCH(QString, first);
        QCOMPARE(firstGrapheme(name), first);
    }

    // A guest gets a fixed name, avatar and sub label. A logged-in user's avatar is the first
    // grapheme of the display name, and the sub label names the login, or falls back to a plain
    // logged-in text when the login is empty.
    void accountRows_data()
    {
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("subLabel");
        QTest::addColumn<QString>("button");
        QTest::newRow("guest") << false << "" << "" << "游客" << "游" << "未登录，学习进度以游客身份保留在本机"
                               << "登录 / 注册";
        QTest::newRow("logged in, display name is the login") << true << "alice" << "alice" << "alice" << "a"
                                                              << "登录账号：alice" << "退出登录";
        QTest::newRow("emoji nickname") << true << QString::fromUtf8("👍🏽小明") << "ming" << QString::fromUtf8("👍🏽小明")
                                        << QString::fromUtf8("👍🏽") << "登录账号：ming" << "退出登录";
        QTest::newRow("no login name") << true << "Bo" << "" << "Bo" << "B" << "已登录" << "退出登录";
    }
    void accountRows()
    {
        QFETCH(bool, loggedIn);
        QFETCH(QString, display);
        QFETCH(QString, user);
        QFETCH(QString, shownName);
        QFETCH(QString, avatar);
        QFETCH(QString, subLabel);
        QFETCH(QString, button);
        m_account.set(loggedIn, display, user);
        QTRY_COMPARE(textOf("displayName"), shownName);
        QCOMPARE(textOf("avatarText"), avatar);
        QCOMPARE(textOf("accountSubLabel"), subLabel);
        QCOMPARE(textOf("accountButton"), button);
    }

    // The same version gives the up-to-date notice with the version in it. A 500 gives the failure
    // notice. A newer version with build 7 opens a dialog titled with "1.4.0 (7)".
    void updateCheckOutcomes()
    {
        RecordingHttpServer::Reply reply;
        reply.body = R"({"version":"1.3.9"})";
        m_server.setReply("GET /api/version", reply);
        QCOMPARE(finishTask(controller()->runUpdateCheck()), QString());
        QCOMPARE(m_notices.text(), QStringLiteral("已是最新版本（v1.3.9）"));
        QVERIFY(!controller()->checkingUpdate());

        reply.status = 500;
        m_server.setReply("GET /api/version", reply);
        QCOMPARE(finishTask(controller()->runUpdateCheck()), QString());
        QCOMPARE(m_notices.text(), QStringLiteral("检查更新失败，请检查网络或稍后重试"));

        // An update: the dialog without the skip button; the spinner shows until it closes.
        reply.status = 200;
        reply.body = R"({"version":"1.4.0","build":7})";
        m_server.setReply("GET /api/version", reply);
        // The check runs with no dismissal stored under that version string.
        QVERIFY(QSettings().value("dismissed_update_version").toString() != "1.4.0 (7)");
        // checkUpdate() is not awaited, so the spinner and the disabled button can be checked
        // while the dialog is open.
        controller()->checkUpdate();
        QVERIFY(controller()->checkingUpdate());
        QTRY_VERIFY(part("updateSpinner")->isVisible());
        QVERIFY(!part("checkUpdateButton")->isEnabled());
        QTRY_VERIFY(m_dialogs.currentDialog());
        QObject *model = m_dialogs.currentDialog()->property("model").value<QObject *>();
        QCOMPARE(model->property("showSkip").toBool(), false);
        QCOMPARE(model->property("title").toString(), QStringLiteral("发现新版本 v1.4.0 (7)"));
        // Closing the dialog is what ends checkingUpdate and enables the button again.
        QMetaObject::invokeMethod(m_dialogs.currentDialog(), "close");
        QTRY_VERIFY(!controller()->checkingUpdate());
        QVERIFY(part("checkUpdateButton")->isEnabled());
    }

    void theThemeSwitchRecoloursTheOpenScreen()
    {
        const QString shots = QString::fromLocal8Bit(qgetenv("QUILLO_BUILD_DIR")) + QStringLiteral("/screenshots");
        QDir().mkpath(shots);
        m_account.set(true, QString::fromUtf8("👍🏽小明"), QStringLiteral("ming"));
        m_connection.move(SocketState::connected);
        click("choice_indigo");
        QCOMPARE(themeMode().value(), AppThemeMode::indigo);
        // Indigo and macaron each have their own page background, and the test waits for the
        // colour to change before taking the screenshot.
        QTRY_COMPARE(backgroundOf(m_page), QColor(0xF7, 0xF8, 0xFA));
        // The pending events are processed before the window is grabbed.
        QTest::qWait(0);
        QVERIFY(m_view->grabWindow().save(shots + QStringLiteral("/settings-indigo.png")));

        click("choice_macaron");
        QCOMPARE(themeMode().value(), AppThemeMode::macaron);
        QCOMPARE(SettingsService().loadThemeMode(), AppThemeMode::macaron);
        QTRY_COMPARE(backgroundOf(m_page), QColor(0xFC, 0xFA, 0xF7));
        // The avatar colour also follows the theme, which shows the open screen was recoloured and
        // not only its background.
        QTRY_COMPARE(part("avatarText")->property("color").value<QColor>(), QColor(0xF2, 0xA6, 0xBE));
        QVERIFY(m_view->grabWindow().save(shots + QStringLiteral("/settings-macaron.png")));
        qInfo("screenshots in %s", qPrintable(shots));
    }

    void logout_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("cancelled") << false;
        QTest::newRow("confirmed") << true;
    }
    // If the dialog is cancelled, the account and the socket are left alone and settings stays
    // open. If it is confirmed, close() is called and throws, logout still runs, and the stack
    // becomes just the login page with the connection's base URL as its wsUrl.
    void logout()
    {
        QFETCH(bool, accept);
        m_account.set(true, QStringLiteral("alice"), QStringLiteral("alice"));
        m_account.logouts = 0;
        m_connection.closes = 0;
        QTRY_COMPARE(textOf("accountButton"), QStringLiteral("退出登录"));
        click("accountButton");
        QTRY_VERIFY(m_dialogs.currentDialog());
        QObject *dialog = m_dialogs.currentDialog();
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("退出登录"));
        // The dialog's answer is set before close, because closing is what hands it back to the
        // controller.
        dialog->setProperty("answer", accept);
        QMetaObject::invokeMethod(dialog, "close");
        if (!accept) {
            QTRY_VERIFY(!m_dialogs.currentDialog());
            QCOMPARE(m_account.logouts, 0);
            QCOMPARE(m_connection.closes, 0);
            QCOMPARE(m_navigator.depth(), 2);
            return;
        }
        // The close call is awaited as part of the logout, so the count is polled.
        QTRY_COMPARE(m_connection.closes, 1);
        QCOMPARE(m_account.logouts, 1);
        QTRY_COMPARE(m_navigator.depth(), 1);
        QCOMPARE(m_navigator.currentPage()->property("wsUrl").toString(), m_connection.url);
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
