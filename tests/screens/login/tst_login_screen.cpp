// The login screen against the in-process recording server: the form's checks and every notice,
// login, registration and guest use, the move to training (the whole stack replaced, wsUrl handed
// on), the endpoint choice and its probe; and the screen's QML on an offscreen view.
#include "screens/login/login_controller.h"
#include "services/auth_service.h"
#include "services/backend_url.h"
#include "services/connection_service.h"
#include "services/settings_service.h"
#include "fake_secret_store.h"
#include "recording_http_server.h"
#include "screen_rig.h"
#include "task_runner.h"
#include "test_support.h"

#include <QQuickItem>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <nlohmann/json.hpp>

// These static QML plugins must be imported for LoginScreen.qml and its Quillo imports to load.
Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_LoginPlugin)

using Reply = RecordingHttpServer::Reply;

namespace {

// This URL differs from the server URL saved in init(). So when the training page's wsUrl equals
// it, the controller forwarded its own wsUrl rather than the saved endpoint.
const QString handedUrl = QStringLiteral("wss://handed.example/ws");

// The recorded body is parsed as JSON. nlohmann throws on a body that is not JSON, which would
// fail the test.
nlohmann::json bodyOf(const RecordingHttpServer::Request &request)
{
    return nlohmann::json::parse(request.body.constBegin(), request.body.constEnd());
}

// This wrapper stores the probe result through a pointer, so a test can poll for the answer with
// timed waits. The optional must outlive the coroutine.
QCoro::Task<void> probeInto(const ConnectionService *connection, QString wsUrl, std::optional<bool> *answer)
{
    *answer = co_await connection->probe(wsUrl);
}

} // namespace

// In init(), the server's wsUrl is saved as the endpoint, so the login and probe requests reach
// m_server. Auth and the connection service are built again for each test. In cleanup(), the
// AuthService instance is cleared before m_auth is destroyed, so no global pointer is left
// pointing at a deleted object.
class TestLoginScreen : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> m_rig;
    std::unique_ptr<RecordingHttpServer> m_server;
    std::unique_ptr<AuthService> m_auth;
    // The 2000 ms probe limit makes the silent probe case end in about 2 s instead of waiting the
    // full default.
    std::unique_ptr<ConnectionService> m_connection;

    // A controller on a login stand-in page that is the only page (as opened at start).
    std::unique_ptr<LoginController> makeController()
    {
        // The controller keeps *m_auth and *m_connection. Both are replaced in each init() while
        // the controller stays local to its test, so it never outlives them.
        auto controller = std::make_unique<LoginController>(*m_auth, *m_connection);
        controller->setNavigator(&m_rig->navigator);
        controller->setNotices(&m_rig->notices);
        controller->setWsUrl(handedUrl);
        return controller;
    }

private Q_SLOTS:
    // Training, settings and loginStub are registered as extra page names. Only "login" loads the
    // real screen, and that happens in the last test.
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        m_rig = std::make_unique<ScreenRig>();
        for (const char *name : {"training", "settings", "loginStub"})
            m_rig->addStandIn(QString::fromLatin1(name));
        m_rig->navigator.registerPage(QStringLiteral("login"), QUrl(QStringLiteral("qrc:/Quillo/Login/LoginScreen.qml")));
        QVERIFY(m_rig->show());
    }

    void init()
    {
        m_server = std::make_unique<RecordingHttpServer>();
        // A fresh SettingsService writes into the isolated user dirs, so every service created
        // later in the test reads this endpoint.
        SettingsService().saveWsUrl(m_server->wsUrl());
        m_auth = std::make_unique<AuthService>(std::make_unique<FakeSecretStore>());
        AuthService::setInstance(m_auth.get());
        m_connection = std::make_unique<ConnectionService>(std::chrono::milliseconds(2000));
        m_rig->notices.dismiss();
        // loginStub as the only page mirrors the login page opened at start, where moving on means
        // replacing the stack.
        m_rig->navigator.replaceAll(QStringLiteral("loginStub"));
        QTRY_COMPARE(m_rig->currentName(), QStringLiteral("loginStub"));
        QCOMPARE(m_rig->navigator.depth(), 1);
    }

    void cleanup()
    {
        // The stack is reset before the AuthService instance is cleared.
        m_rig->navigator.replaceAll(QStringLiteral("loginStub"));
        QTRY_COMPARE(m_rig->currentName(), QStringLiteral("loginStub"));
        AuthService::setInstance(nullptr);
        m_auth.reset();
    }

    // The checks run in this order: the trimmed username, then an empty password, and then, in
    // register mode only, a password shorter than 6 and the trimmed nickname. For example,
    // "register: length before nickname" has password "123" and an empty nickname, and it reports
    // the length.
    void formChecksComeBeforeAnyRequest_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("notice");
        QTest::newRow("empty name") << false << "" << "secret" << "" << "请输入用户名";
        QTest::newRow("name of spaces") << false << "   " << "secret" << "" << "请输入用户名";
        QTest::newRow("empty password") << false << "alice" << "" << "" << "请输入密码";
        QTest::newRow("name checked before password") << true << "" << "" << "" << "请输入用户名";
        QTest::newRow("register: short password") << true << "alice" << "12345" << "Al" << "密码至少 6 位";
        QTest::newRow("register: empty password") << true << "alice" << "" << "Al" << "请输入密码";
        QTest::newRow("register: nickname of spaces") << true << "alice" << "123456" << "  " << "请填写昵称（将作为老师对你的称呼）";
        QTest::newRow("register: length before nickname") << true << "alice" << "123" << "" << "密码至少 6 位";
    }
    // Each case must stop before any request, leave the controller idle and leave the only page
    // unchanged.
    void formChecksComeBeforeAnyRequest()
    {
        QFETCH(bool, registering);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, nickname);
        QFETCH(QString, notice);
        auto controller = makeController();
        controller->setRegisterMode(registering);
        controller->setUsername(username);
        controller->setPassword(password);
        controller->setNickname(nickname);
        QCOMPARE(finishTask(controller->submitForm()), QString());
        QCOMPARE(m_rig->notices.text(), notice);
        QVERIFY(m_rig->notices.isShown());
        QVERIFY(m_server->requests.isEmpty());
        QVERIFY(!controller->isBusy());
        QCOMPARE(m_rig->navigator.depth(), 1);
        QCOMPARE(m_rig->currentName(), QStringLiteral("loginStub"));
    }

    // The login password "x" is sent as typed, because the minimum length only applies when
    // registering. The username "  alice  " arrives trimmed.
    void loginSendsTheTrimmedNameAndTheRawPasswordThenReplacesTheStack()
    {
        m_server->setReply("POST /api/auth/login", Reply{200, "application/json", R"({"令牌":"tok","昵称":"Al"})"});
        // Pushed over another page: the move to training still leaves nothing behind it.
        m_rig->navigator.replaceAll(QStringLiteral("settings"));
        QTRY_COMPARE(m_rig->currentName(), QStringLiteral("settings"));
        QString pushed = QStringLiteral("loginStub");
        auto pushing = m_rig->navigator.push(pushed);
        QTRY_COMPARE(m_rig->navigator.depth(), 2);

        auto controller = makeController();
        controller->setUsername(QStringLiteral("  alice  "));
        controller->setPassword(QStringLiteral("x"));
        // The busy state must have changed at least once during the submit.
        QSignalSpy busy(controller.get(), &LoginController::stateChanged);
        QCOMPARE(finishTask(controller->submitForm()), QString());
        QVERIFY(busy.count() >= 1);
        QCOMPARE(m_server->requests.size(), 1);
        const auto body = bodyOf(m_server->requests.at(0));
        QCOMPARE(QString::fromStdString(body.at("用户名").get<std::string>()), QStringLiteral("alice"));
        QCOMPARE(QString::fromStdString(body.at("密码").get<std::string>()), QStringLiteral("x"));
        QVERIFY(m_auth->isLoggedIn());
        // Navigation is asynchronous, so the page name is polled.
        QTRY_COMPARE(m_rig->currentName(), QStringLiteral("training"));
        QCOMPARE(m_rig->navigator.depth(), 1);
        QCOMPARE(m_rig->navigator.currentPage()->property("wsUrl").toString(), handedUrl);
        // A successful login shows no notice.
        QVERIFY(!m_rig->notices.isShown());
    }

    // Registering sends the register request first and then the login request. A password of six
    // spaces passes: it is not trimmed, and its length of 6 meets the minimum. The nickname "
    // Bobby " is sent trimmed.
    void registrationShowsItsNoticeOverTheTrainingScreen()
    {
        m_server->setReply("POST /api/auth/register", Reply{200, "application/json", "{}"});
        m_server->setReply("POST /api/auth/login", Reply{200, "application/json", R"({"令牌":"tok"})"});
        auto controller = makeController();
        controller->setRegisterMode(true);
        controller->setUsername(QStringLiteral("bob"));
        controller->setPassword(QStringLiteral("      "));
        controller->setNickname(QStringLiteral("  Bobby "));
        QCOMPARE(finishTask(controller->submitForm()), QString());
        QCOMPARE(m_server->requests.size(), 2);
        const auto body = bodyOf(m_server->requests.at(0));
        QCOMPARE(QString::fromStdString(body.at("密码").get<std::string>()), QStringLiteral("      "));
        QCOMPARE(QString::fromStdString(body.at("昵称").get<std::string>()), QStringLiteral("Bobby"));
        QTRY_COMPARE(m_rig->currentName(), QStringLiteral("training"));
        QCOMPARE(m_rig->notices.text(), QStringLiteral("注册成功，已自动登录"));
        QVERIFY(m_rig->notices.isShown());
    }

    // A string detail is shown as it stands, and an empty detail gives an empty but shown notice.
    // A detail list or a body that is not JSON falls back to the mode's failure text with the
    // status. A 200 that does not parse, and a closed port, both give the network notice.
    void failuresShowTheirNoticeAndLeaveTheFormUsable_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("serverDown");
        QTest::addColumn<QString>("notice");
        QTest::newRow("detail") << false << 401 << QByteArray("application/json") << QByteArray(R"({"detail":"用户名或密码错误"})") << false << "用户名或密码错误";
        QTest::newRow("empty detail") << false << 400 << QByteArray("application/json") << QByteArray(R"({"detail":""})") << false << "";
        QTest::newRow("detail list") << false << 422 << QByteArray("application/json") << QByteArray(R"({"detail":[{"msg":"x"}]})") << false << "登录失败（422）";
        QTest::newRow("html refusal") << false << 502 << QByteArray("text/html") << QByteArray("<html>bad gateway</html>") << false << "登录失败（502）";
        QTest::newRow("register refused") << true << 409 << QByteArray("text/plain") << QByteArray("taken") << false << "注册失败（409）";
        QTest::newRow("register detail") << true << 400 << QByteArray("application/json") << QByteArray(R"({"detail":"用户名已存在"})") << false << "用户名已存在";
        QTest::newRow("malformed 200") << false << 200 << QByteArray("application/json") << QByteArray("not json") << false << "网络异常，请检查后端地址是否可达";
        QTest::newRow("backend down") << false << 0 << QByteArray() << QByteArray() << true << "网络异常，请检查后端地址是否可达";
    }
    void failuresShowTheirNoticeAndLeaveTheFormUsable()
    {
        QFETCH(bool, registering);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, serverDown);
        QFETCH(QString, notice);
        // Only this case points the saved endpoint at closedPort(), away from m_server, so the
        // request cannot reach the running server.
        if (serverDown)
            SettingsService().saveWsUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(RecordingHttpServer::closedPort()));
        const QByteArray route = registering ? "POST /api/auth/register" : "POST /api/auth/login";
        m_server->setReply(route, Reply{status, contentType, body});
        auto controller = makeController();
        controller->setRegisterMode(registering);
        controller->setUsername(QStringLiteral("alice"));
        controller->setPassword(QStringLiteral("secret1"));
        controller->setNickname(QStringLiteral("Al"));
        QCOMPARE(finishTask(controller->submitForm()), QString());
        QVERIFY(m_rig->notices.isShown());
        QCOMPARE(m_rig->notices.text(), notice);
        QVERIFY(!controller->isBusy());
        QVERIFY(!m_auth->isLoggedIn());
        // After a failure the form keeps its fields, so the user can resubmit without typing
        // again.
        QCOMPARE(controller->username(), QStringLiteral("alice"));
        QCOMPARE(controller->password(), QStringLiteral("secret1"));
        QCOMPARE(m_rig->currentName(), QStringLiteral("loginStub"));
    }

    // dispose() is called while the 401 is still pending. The later answer must neither show its
    // detail notice nor move the page.
    void aClosedScreenIgnoresTheAnswer()
    {
        m_server->setReply("POST /api/auth/login", Reply{401, "application/json", R"({"detail":"no"})"});
        auto controller = makeController();
        controller->setUsername(QStringLiteral("alice"));
        controller->setPassword(QStringLiteral("secret1"));
        auto submitting = controller->submitForm();
        QVERIFY(controller->isBusy());
        controller->dispose();
        QCOMPARE(finishTask(std::move(submitting)), QString());
        QVERIFY(!m_rig->notices.isShown());
        QCOMPARE(m_rig->currentName(), QStringLiteral("loginStub"));
    }

    // If loginStub is the only page, continuing as a guest replaces it with training and passes
    // wsUrl on. If loginStub was pushed over settings, the same call pops back to settings.
    // Neither path logs in or makes a request.
    void guestGoesBackWhenPushedElseOnToTraining()
    {
        auto controller = makeController();
        controller->continueAsGuest();
        QTRY_COMPARE(m_rig->currentName(), QStringLiteral("training"));
        QCOMPARE(m_rig->navigator.currentPage()->property("wsUrl").toString(), handedUrl);

        m_rig->navigator.replaceAll(QStringLiteral("settings"));
        QTRY_COMPARE(m_rig->currentName(), QStringLiteral("settings"));
        auto pushing = m_rig->navigator.push(QStringLiteral("loginStub"));
        QTRY_COMPARE(m_rig->navigator.depth(), 2);
        controller->continueAsGuest();
        QTRY_COMPARE(m_rig->navigator.depth(), 1);
        QCOMPARE(m_rig->currentName(), QStringLiteral("settings"));
        QVERIFY(!m_auth->isLoggedIn());
        QVERIFY(m_server->requests.isEmpty());
    }

    // Any HTTP status counts as reachable, including 500. Only silence past the connection's 2000
    // ms limit counts as unreachable.
    void probeStates_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("text");
        QTest::newRow("200") << 200 << false << "后端可达";
        QTest::newRow("401") << 401 << false << "后端可达";
        QTest::newRow("404") << 404 << false << "后端可达";
        QTest::newRow("500") << 500 << false << "后端可达";
        QTest::newRow("no answer within the limit") << 200 << true << "无法连接后端";
    }
    void probeStates()
    {
        QFETCH(int, status);
        QFETCH(bool, silent);
        QFETCH(QString, text);
        // The probe asks for GET /api/banks at the saved endpoint.
        m_server->setReply("GET /api/banks", Reply{status, "application/json", "{}", silent});
        auto controller = makeController();
        // Before any probe, the controller shows the grey "not checked" status.
        QCOMPARE(controller->statusText(), QStringLiteral("未检测"));
        QCOMPARE(controller->statusColor(), QColor(0x9E, 0x9E, 0x9E));
        // Probing and the checking text are set before the task first suspends. reachable is -1
        // while the answer is unknown.
        auto starting = controller->loadModeAndProbe();
        QVERIFY(controller->isProbing());
        QCOMPARE(controller->statusText(), QStringLiteral("正在检测…"));
        QCOMPARE(controller->reachable(), -1);
        QCOMPARE(finishTask(std::move(starting)), QString());
        QVERIFY(!controller->isProbing());
        QCOMPARE(controller->statusText(), text);
        // Red means unreachable and green means reachable.
        QCOMPARE(controller->statusColor(), silent ? QColor(0xF4, 0x43, 0x36) : QColor(0x4C, 0xAF, 0x50));
        // At start the probe goes to the saved endpoint, without a token.
        QCOMPARE(m_server->requests.size(), 1);
        QCOMPARE(m_server->requests.at(0).path, QByteArray("/api/banks"));
        QVERIFY(m_server->requests.at(0).headerValues("Authorization").isEmpty());
    }

    // The shipped probe waits 8 s for a silent backend before calling it unreachable: a slow
    // backend that answers within that time still counts as reachable.
    void shippedProbeWaitsEightSeconds()
    {
        m_server->setReply("GET /api/banks", Reply{200, "application/json", "{}", true});
        // This ConnectionService is built with its default limit, not the 2000 ms used by the
        // other tests.
        const ConnectionService shipped;
        std::optional<bool> answer;
        auto probing = probeInto(&shipped, m_server->wsUrl(), &answer);
        // 7500 ms is below the 8 s limit, so a probe with no answer yet means it is still waiting.
        QTest::qWait(7500);
        QVERIFY2(!answer.has_value(), "the probe gave up before 8 s");
        // The 30 s bound only guards the wait. The answer is expected shortly after 8 s.
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30000);
        QCOMPARE(*answer, false);
        // A single request shows the probe does not retry.
        QCOMPARE(m_server->requests.size(), 1);
    }

    void modeChoiceSavesAndProbesTheModesEndpoint()
    {
        // A 404 still counts as reachable, so the starting status ends up as reachable.
        m_server->setReply("GET /api/banks", Reply{404, "text/plain", "nope"});
        auto controller = makeController();
        QCOMPARE(finishTask(controller->loadModeAndProbe()), QString());
        QCOMPARE(controller->mode(), ConnectionMode::server);
        QCOMPARE(controller->statusText(), QStringLiteral("后端可达"));

        // The chosen mode again: nothing at all.
        QSignalSpy changes(controller.get(), &LoginController::stateChanged);
        // Choosing the mode already in use emits no stateChanged signal and leaves the saved URL
        // as it was.
        QCOMPARE(finishTask(controller->changeMode(ConnectionMode::server)), QString());
        QCOMPARE(changes.count(), 0);
        QCOMPARE(SettingsService().loadWsUrl(), m_server->wsUrl());

        // The other one: saved, then its default endpoint probed.
        QCOMPARE(finishTask(controller->changeMode(ConnectionMode::debug)), QString());
        // Switching to debug saves the mode, and then backendurl::directEndpointUrl() becomes the
        // saved endpoint.
        QCOMPARE(controller->mode(), ConnectionMode::debug);
        QCOMPARE(SettingsService().loadWsUrl(), backendurl::directEndpointUrl());
        QVERIFY(!controller->isProbing());
        // reachable is not -1, so the probe of the new endpoint finished. It may have found the
        // endpoint reachable or not.
        QVERIFY(controller->reachable() >= 0);
        // The count is still 1, so the debug probe did not go to m_server.
        QCOMPARE(m_server->requests.size(), 1);

        // Reconnecting writes the mode's default URL again over any other saved one.
        SettingsService().saveWsUrl(m_server->wsUrl());
        // Reconnecting overwrites any saved URL with the current mode's default and then probes
        // that endpoint, which again is not m_server.
        QCOMPARE(finishTask(controller->saveModeAndProbe()), QString());
        QCOMPARE(SettingsService().loadWsUrl(), backendurl::directEndpointUrl());
        QCOMPARE(SettingsService().loadConnectionMode(), ConnectionMode::debug);
        QCOMPARE(m_server->requests.size(), 1);
    }

    // The login screen is opened for real, with wsUrl set. Its starting probe gets the 500 and
    // still reports reachable.
    void theScreenShowsItsControlsByAccessibleName()
    {
        AuthService::setInstance(m_auth.get());
        m_server->setReply("GET /api/banks", Reply{500, "text/plain", "x"});
        QVariantMap properties;
        properties.insert(QStringLiteral("wsUrl"), handedUrl);
        m_rig->navigator.replaceAll(QStringLiteral("login"), properties);
        QTRY_COMPARE(m_rig->navigator.currentPage()->objectName(), QStringLiteral("loginScreen"));
        QQuickItem *page = m_rig->navigator.currentPage();
        auto *controller = page->property("controller").value<LoginController *>();
        QVERIFY(controller);
        QCOMPARE(controller->wsUrl(), handedUrl);
        QTRY_COMPARE(controller->statusText(), QStringLiteral("后端可达"));

        const auto accessibleName = [](QObject *item) { return screenrig::accessibleName(item); };
        const QList<QPair<const char *, QString>> controls = {
            {"usernameField", QStringLiteral("用户名")}, {"passwordField", QStringLiteral("密码")},
            {"submitButton", QStringLiteral("登录")}, {"loginModeButton", QStringLiteral("登录")},
            {"registerModeButton", QStringLiteral("注册")}, {"serverModeButton", QStringLiteral("连接服务器")},
            {"debugModeButton", QStringLiteral("连接调试")}, {"reconnectButton", QStringLiteral("重新连接")},
            {"guestButton", QStringLiteral("以游客身份继续")}};
        for (const auto &[name, expected] : controls) {
            QObject *control = page->findChild<QObject *>(QLatin1String(name));
            QVERIFY2(control, name);
            QObject *target = control;
            // A composite control can expose an inner "input" object. When it does, the accessible
            // name is checked on that object.
            if (QObject *input = control->property("input").value<QObject *>())
                target = input;
            QCOMPARE(accessibleName(target), expected);
        }

        // The nickname field shows in register mode only and keeps its text.
        auto *nickname = page->findChild<QQuickItem *>(QStringLiteral("nicknameField"));
        QVERIFY(!nickname->isVisible());
        controller->setRegisterMode(true);
        QVERIFY(nickname->isVisible());
        QCOMPARE(page->findChild<QObject *>(QStringLiteral("submitButton"))->property("text").toString(),
                 QStringLiteral("注册并登录"));
        controller->setNickname(QStringLiteral("Al"));
        controller->setRegisterMode(false);
        QVERIFY(!nickname->isVisible());
        controller->setRegisterMode(true);
        QCOMPARE(nickname->property("text").toString(), QStringLiteral("Al"));

        // The column is at most 420 px wide and centred.
        auto *title = page->findChild<QQuickItem *>(QStringLiteral("loginTitle"));
        // The title's parent item is the form column whose width and centring are checked.
        QQuickItem *column = title->parentItem();
        QVERIFY(column->width() <= 420);
        const QPointF left = column->mapToItem(page, QPointF(0, 0));
        // Centred here means the column's midpoint is within 1 px of the page's midpoint.
        QVERIFY(qAbs(left.x() + column->width() / 2 - page->width() / 2) <= 1);
    }
};

QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
