/*
 * Tests AuthService's login, register, logout and session restore against a local
 * RecordingHttpServer, which records every request it gets and answers with canned Reply values.
 * Each test builds a fresh service over a FakeSecretStore and then checks four things together:
 * the recorded requests, the service's in-memory session, the sessionChanged signal count, and
 * what reached QSettings, the settings file or the secret store. init() resets the settings and
 * points the saved endpoint at the server before every test. A message handler installed once
 * collects log text, so tests can check what was logged and that the token never was.
 */
#include "fake_secret_store.h"
#include "recording_http_server.h"
#include "task_runner.h"
#include "test_support.h"

#include "services/auth_exception.h"
#include "services/auth_service.h"
#include "services/http_exchange.h"
#include "services/settings_service.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <nlohmann/json.hpp>

using json = nlohmann::json;
using Reply = RecordingHttpServer::Reply;

namespace {

// Every log message since the last init(), filled by captureLog; tests join it to search for tags
// and to make sure the token is absent.
QStringList g_logLines;
QtMessageHandler g_previousHandler = nullptr;

// Records the message and then forwards it to the handler that was installed before, so test
// output still shows the log.
void captureLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_logLines << message;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// What a failed task threw: "auth:<message>", "network:<timeout|transport>" or "other".
QString kindOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthException &e) {
        // The message is appended as-is, so an empty server detail yields just "auth:", as the
        // "empty detail" row expects.
        return QStringLiteral("auth:") + e.message();
    } catch (const httpexchange::NetworkError &e) {
        return e.kind() == httpexchange::NetworkError::Kind::timeout ? QStringLiteral("network:timeout")
                                                                     : QStringLiteral("network:transport");
    } catch (...) {
        return QStringLiteral("other");
    }
}

// Throws if the recorded body is not JSON, which fails the calling test.
json bodyOf(const RecordingHttpServer::Request &r)
{
    return json::parse(r.body.constBegin(), r.body.constEnd());
}

// Syncs first so that pending writes reach the disk, then reads the raw settings file; this lets
// tests prove the token was never written there in plain text. Returns empty if the file cannot be
// opened.
QByteArray settingsFileBytes()
{
    QSettings s;
    s.sync();
    QFile f(s.fileName());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Stands for an absent optional, so that QCOMPARE can tell "absent" apart from an empty string
// (see the empty nickname in the restore test).
const QString kNone = QStringLiteral("<none>");
QString orNone(const std::optional<QString> &v) { return v ? *v : kNone; }

} // namespace

class TestAuthService : public QObject
{
    Q_OBJECT

    RecordingHttpServer *m_server = nullptr;
    FakeSecretStore *m_secrets = nullptr; // owned by the service made last

    // Each call creates a new store and re-points m_secrets at it, so store setup must happen
    // after this call and before the service is used.
    std::unique_ptr<AuthService> makeService(AuthService::Timeouts timeouts = {})
    {
        auto store = std::make_unique<FakeSecretStore>();
        m_secrets = store.get();
        return std::make_unique<AuthService>(std::move(store), timeouts);
    }

    // The final false makes the server answer normally; tests that need silence set that flag to
    // true.
    void answerLogin(const QByteArray &body, int status = 200, const QByteArray &type = "application/json")
    {
        m_server->setReply("POST /api/auth/login", Reply{status, type, body, false});
    }

private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        // Kept so that captureLog can chain to the handler that was active before.
        g_previousHandler = qInstallMessageHandler(captureLog);
        m_server = new RecordingHttpServer;
        QVERIFY(m_server->port() != 0);
    }
    void cleanupTestCase() { delete m_server; }

    // Order matters here: clearing wipes every key, including the endpoint, so the server's URL is
    // saved again afterwards for the service to find.
    void init()
    {
        QSettings().clear();
        SettingsService().saveWsUrl(m_server->wsUrl());
        m_server->requests.clear();
        g_logLines.clear();
    }

    void loginSendsChineseMembersAndSavesTheSession()
    {
        // The nickname has surrounding spaces, which the service must trim.
        answerLogin(R"({"令牌":"tok-5f2a","昵称":"  小明 "})");
        auto auth = makeService();
        QSignalSpy changed(auth.get(), &AuthService::sessionChanged);

        const auto out = testrun::run(auth->login(QStringLiteral("alice"), QStringLiteral(" pa ss 密码 ")));
        QVERIFY(!out.failed());

        QCOMPARE(m_server->requests.size(), 1);
        const auto &r = m_server->requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/api/auth/login"));
        QCOMPARE(r.headerValues("Content-Type"), QList<QByteArray>{"application/json"});
        // Login is the one request sent before a token exists, so it carries no bearer.
        QVERIFY(r.headerValues("Authorization").isEmpty());
        // The password travels exactly as given; the members are the Chinese words.
        QCOMPARE(bodyOf(r), (json{{"用户名", "alice"}, {"密码", " pa ss 密码 "}}));

        QCOMPARE(changed.size(), 1);
        QVERIFY(auth->isLoggedIn());
        QCOMPARE(orNone(auth->token()), QStringLiteral("tok-5f2a"));
        QCOMPARE(orNone(auth->username()), QStringLiteral("alice"));
        QCOMPARE(orNone(auth->nickname()), QStringLiteral("小明"));
        QCOMPARE(orNone(auth->displayName()), QStringLiteral("小明"));

        // The token lives only in the secret store; settings keep the username and nickname, and
        // neither the settings keys nor the raw file bytes contain the token.
        QCOMPARE(m_secrets->entries.value(QStringLiteral("auth_token")), QStringLiteral("tok-5f2a"));
        QSettings s;
        QVERIFY(!s.contains(QStringLiteral("auth_token")));
        QCOMPARE(s.value(QStringLiteral("auth_username")).toString(), QStringLiteral("alice"));
        QCOMPARE(s.value(QStringLiteral("auth_nickname")).toString(), QStringLiteral("小明"));
        QVERIFY(!settingsFileBytes().contains("tok-5f2a"));
    }

    void loginAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");  // "" when login completes
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("displayName");

        const QByteArray j = "application/json";
        // A 200 without a token completes without error but leaves the user logged out; the
        // nickname is still kept in memory, and the earlier stored username is removed (checked
        // where loggedIn is compared with contains).
        QTest::newRow("200 without token") << 200 << j << QByteArray(R"({"昵称":"小明"})") << ""
                                           << false << "小明" << "小明";
        // An empty token counts as missing; a null nickname is absent, so the display name falls
        // back to the username "alice".
        QTest::newRow("200 with empty token") << 200 << j << QByteArray(R"({"令牌":"","昵称":null})") << ""
                                              << false << kNone << "alice";
        // A nickname of only spaces trims to nothing and is treated as absent.
        QTest::newRow("nickname of spaces") << 200 << j << QByteArray(R"({"令牌":"t1","昵称":"   "})") << ""
                                            << true << kNone << "alice";
        QTest::newRow("json without charset is utf-8")
            << 200 << j << QByteArray("{\"令牌\":\"t1\",\"昵称\":\"小红\"}") << "" << true << "小红" << "小红";
        // The member names are JSON escapes, so the body is plain ASCII apart from the single byte
        // 0xE9, which the named charset turns into é.
        QTest::newRow("named latin-1 charset")
            << 200 << QByteArray("application/json; charset=ISO-8859-1")
            << QByteArray("{\"\\u4ee4\\u724c\":\"t1\",\"\\u6635\\u79f0\":\"Jos\xe9\"}") << "" << true
            << "José" << "José";
        // Without a charset, non-JSON content is read as Latin-1: the two UTF-8 bytes of é become
        // two separate characters.
        QTest::newRow("text without charset is latin-1")
            << 200 << QByteArray("text/plain")
            << QByteArray("{\"\\u4ee4\\u724c\":\"t1\",\"\\u6635\\u79f0\":\"Jos\xc3\xa9\"}") << "" << true
            << "Jos\u00c3\u00a9" << "Jos\u00c3\u00a9";
        // A string detail becomes the AuthException message as is.
        QTest::newRow("string detail") << 401 << j << QByteArray(R"({"detail":"用户名或密码错误"})")
                                       << "auth:用户名或密码错误" << false << kNone << kNone;
        QTest::newRow("empty detail") << 400 << j << QByteArray(R"({"detail":""})") << "auth:" << false
                                      << kNone << kNone;
        // A detail that is not a string (here a list) is replaced by the fixed failure text with
        // the status, 422 in this row.
        QTest::newRow("422 list detail")
            << 422 << j << QByteArray(R"({"detail":[{"loc":["body","用户名"],"msg":"field required"}]})")
            << "auth:登录失败（422）" << false << kNone << kNone;
        QTest::newRow("502 html") << 502 << QByteArray("text/html") << QByteArray("<html><body>Bad Gateway</body></html>")
                                  << "auth:登录失败（502）" << false << kNone << kNone;
        // A detail whose bytes are not valid UTF-8 also falls back to the status text.
        QTest::newRow("detail not utf-8") << 401 << j << QByteArray("{\"detail\":\"\xff\xfe\"}")
                                          << "auth:登录失败（401）" << false << kNone << kNone;
        // These answers escape as something other than AuthException or NetworkError, which kindOf
        // reports as "other".
        QTest::newRow("200 not an object") << 200 << j << QByteArray("[1,2]") << "other" << false << kNone << kNone;
        QTest::newRow("200 not json") << 200 << j << QByteArray("OK") << "other" << false << kNone << kNone;
        QTest::newRow("200 numeric token") << 200 << j << QByteArray(R"({"令牌":5})") << "other" << false << kNone
                                           << kNone;
    }
    void loginAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(bool, loggedIn);
        QFETCH(QString, nickname);
        QFETCH(QString, displayName);

        // A saved session from before, so that "removed" and "left alone" can both be seen.
        QSettings().setValue(QStringLiteral("auth_username"), QStringLiteral("earlier"));
        answerLogin(body, status, contentType);
        auto auth = makeService();
        // Inserted after makeService because the store is created there.
        m_secrets->entries.insert(QStringLiteral("auth_token"), QStringLiteral("earlier-token"));
        QSignalSpy changed(auth.get(), &AuthService::sessionChanged);

        const auto out = testrun::run(auth->login(QStringLiteral("alice"), QStringLiteral("pw")));

        // A successful login compares an empty QString, matching the "" failure column.
        QCOMPARE(out.failed() ? kindOf(out.error) : QString(), failure);
        QCOMPARE(auth->isLoggedIn(), loggedIn);
        QCOMPARE(orNone(auth->nickname()), nickname);
        QCOMPARE(orNone(auth->displayName()), displayName);
        if (failure.isEmpty()) {
            QCOMPARE(changed.size(), 1);
            QCOMPARE(orNone(auth->username()), QStringLiteral("alice"));
            // A completed login overwrites the earlier username when a token came back, and
            // removes it when none did.
            QCOMPARE(QSettings().contains(QStringLiteral("auth_username")), loggedIn);
            QCOMPARE(m_secrets->entries.contains(QStringLiteral("auth_token")), loggedIn);
        } else {
            // A failed login changes nothing, neither in memory nor in the stores.
            QCOMPARE(changed.size(), 0);
            QCOMPARE(QSettings().value(QStringLiteral("auth_username")).toString(), QStringLiteral("earlier"));
            QCOMPARE(m_secrets->entries.value(QStringLiteral("auth_token")), QStringLiteral("earlier-token"));
        }
    }

    void registerSendsTrimmedNicknameThenLogsInOnce()
    {
        // The register reply body is not checked; only the status decides whether login follows.
        m_server->setReply("POST /api/auth/register", Reply{200, "application/json", R"({"id":7})", false});
        answerLogin(R"({"令牌":"tok-b","昵称":"小红"})");
        auto auth = makeService();
        QSignalSpy changed(auth.get(), &AuthService::sessionChanged);

        // A password of spaces must travel untouched, while the nickname, including its tab, is
        // trimmed.
        const auto out = testrun::run(
            auth->registerAccount(QStringLiteral("bob"), QStringLiteral("      "), QStringLiteral("  小红 \t")));
        QVERIFY(!out.failed());

        // Registration comes first, then exactly one login with the same credentials; only the
        // login changes the session, so the signal fires once.
        QCOMPARE(m_server->requests.size(), 2);
        const auto &reg = m_server->requests.at(0);
        QCOMPARE(reg.path, QByteArray("/api/auth/register"));
        QCOMPARE(reg.headerValues("Content-Type"), QList<QByteArray>{"application/json"});
        QCOMPARE(bodyOf(reg), (json{{"用户名", "bob"}, {"密码", "      "}, {"昵称", "小红"}}));
        const auto &login = m_server->requests.at(1);
        QCOMPARE(login.path, QByteArray("/api/auth/login"));
        QCOMPARE(bodyOf(login), (json{{"用户名", "bob"}, {"密码", "      "}}));
        QCOMPARE(changed.size(), 1);
        QVERIFY(auth->isLoggedIn());
    }

    void registerRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::newRow("detail") << 409 << QByteArray(R"({"detail":"用户名已存在"})") << "auth:用户名已存在";
        QTest::newRow("html") << 500 << QByteArray("<html>oops</html>") << "auth:注册失败（500）";
    }
    void registerRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        // The reply is labelled text/html even in the "detail" row, so a JSON detail is read
        // whatever the content type says.
        m_server->setReply("POST /api/auth/register", Reply{status, "text/html", body, false});
        auto auth = makeService();
        const auto out = testrun::run(auth->registerAccount("bob", "secret1", "小红"));
        QVERIFY(out.failed());
        QCOMPARE(kindOf(out.error), failure);
        QCOMPARE(m_server->requests.size(), 1); // no login after a refused registration
    }

    void logoutSendsOneBearerAndClearsEverything()
    {
        answerLogin(R"({"令牌":"tok-c","昵称":"小明"})");
        // The 500 from logout is ignored: logout still succeeds and clears the local session.
        m_server->setReply("POST /api/auth/logout", Reply{500, "text/plain", "ignored", false});
        auto auth = makeService();
        QVERIFY(!testrun::run(auth->login("carol", "pw")).failed());
        // Created after the login, so that only the logout's signal is counted.
        QSignalSpy changed(auth.get(), &AuthService::sessionChanged);

        QVERIFY(!testrun::run(auth->logout()).failed());

        QCOMPARE(m_server->requests.size(), 2);
        const auto &r = m_server->requests.at(1);
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/api/auth/logout"));
        QCOMPARE(r.headerValues("Authorization"), QList<QByteArray>{"Bearer tok-c"});
        QVERIFY(r.body.isEmpty());
        // An empty POST still states its length: some front ends answer 411 otherwise.
        QCOMPARE(r.headerValues("Content-Length"), QList<QByteArray>{"0"});
        QCOMPARE(changed.size(), 1);
        QVERIFY(!auth->isLoggedIn());
        QVERIFY(!auth->username() && !auth->nickname() && !auth->token());
        QVERIFY(m_secrets->entries.isEmpty());
        QSettings s;
        for (const char *key : {"auth_token", "auth_username", "auth_nickname"})
            QVERIFY2(!s.contains(QLatin1String(key)), key);
    }

    // Without a token no logout request is sent, yet stale settings are still removed and the
    // signal still fires.
    void logoutAsGuestSendsNothingButClearsAndNotifies()
    {
        QSettings().setValue(QStringLiteral("auth_username"), QStringLiteral("stale"));
        QSettings().setValue(QStringLiteral("auth_nickname"), QStringLiteral(""));
        auto auth = makeService();
        QSignalSpy changed(auth.get(), &AuthService::sessionChanged);
        QVERIFY(!testrun::run(auth->logout()).failed());
        QVERIFY(m_server->requests.isEmpty());
        QCOMPARE(changed.size(), 1);
        QVERIFY(!QSettings().contains(QStringLiteral("auth_username")));
        QVERIFY(!QSettings().contains(QStringLiteral("auth_nickname")));
    }

    // Each request goes to the endpoint saved at that moment; a backend that has gone away (refused
    // at once, or silent) cannot hold the logout beyond its 10 seconds.
    void logoutWithTheBackendDown_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("connection refused") << false;
        QTest::newRow("never answers") << true;
    }
    void logoutWithTheBackendDown()
    {
        QFETCH(bool, silent);
        answerLogin(R"({"令牌":"tok-d"})");
        auto auth = makeService();
        QVERIFY(!testrun::run(auth->login("dave", "pw")).failed());

        // A second server that records the logout but never answers, so the timeout has something
        // to wait on.
        RecordingHttpServer blackHole;
        blackHole.setReply("POST /api/auth/logout", Reply{200, {}, {}, true});
        const QString down = silent ? blackHole.wsUrl()
                                    : QStringLiteral("ws://127.0.0.1:%1/ws").arg(RecordingHttpServer::closedPort());
        // Saved after login, so the logout can only reach the dead endpoint if the URL is read
        // again for each request.
        SettingsService().saveWsUrl(down);

        QElapsedTimer clock;
        clock.start();
        QVERIFY(!testrun::run(auth->logout()).failed());
        const qint64 elapsed = clock.elapsed();

        QVERIFY(!auth->isLoggedIn());
        QVERIFY(m_secrets->entries.isEmpty());
        if (silent) {
            QCOMPARE(blackHole.requests.size(), 1);
            // The window around the 10-second limit: not cut short, yet not left hanging.
            QVERIFY2(elapsed >= 9000 && elapsed < 20000, qPrintable(QString::number(elapsed)));
        } else {
            QVERIFY2(elapsed < 9000, qPrintable(QString::number(elapsed)));
        }
    }

    void loginWithoutAnAnswerIsANetworkError_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("failure");
        QTest::newRow("time-out") << true << "network:timeout";
        QTest::newRow("refused") << false << "network:transport";
    }
    void loginWithoutAnAnswerIsANetworkError()
    {
        QFETCH(bool, silent);
        QFETCH(QString, failure);
        // The reply set here is replaced on the next line by a silent one, so the login never gets
        // an answer.
        answerLogin({}, 200);
        m_server->setReply("POST /api/auth/login", Reply{200, {}, {}, true});
        if (!silent)
            SettingsService().saveWsUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(RecordingHttpServer::closedPort()));
        // A 300 ms login limit keeps the time-out row short.
        AuthService::Timeouts shortLimits;
        shortLimits.login = std::chrono::milliseconds(300);
        auto auth = makeService(shortLimits);
        const auto out = testrun::run(auth->login("erin", "pw"));
        QVERIFY(out.failed());
        QCOMPARE(kindOf(out.error), failure);
        QVERIFY(!auth->isLoggedIn());
    }

    void withoutACredentialStoreTheLoginHoldsForThisRunOnly()
    {
        const QString token = QStringLiteral("tok-secret-77");
        answerLogin(R"({"令牌":"tok-secret-77","昵称":"小明"})");
        auto auth = makeService();
        // Set only after makeService, because that call swaps in a new store.
        m_secrets->available = false;
        QSignalSpy changed(auth.get(), &AuthService::sessionChanged);

        QVERIFY(!testrun::run(auth->login("frank", "pw")).failed());

        QVERIFY(auth->isLoggedIn());
        QCOMPARE(changed.size(), 1);
        QSettings s;
        for (const char *key : {"auth_token", "auth_username", "auth_nickname"})
            QVERIFY2(!s.contains(QLatin1String(key)), key);
        // With no store, the token must not fall back to the settings file, and the log must
        // mention that the login only holds for this run without quoting the token.
        QVERIFY(!settingsFileBytes().contains(token.toUtf8()));
        const QString log = g_logLines.join(QLatin1Char('\n'));
        QVERIFY2(log.contains(QStringLiteral("[AUTH]")) && log.contains(QStringLiteral("this run only")),
                 qPrintable(log));
        QVERIFY(!log.contains(token));

        // The next start cannot read the store either: a guest, without an error.
        auto next = makeService();
        // The new service got a new store, which must be made unavailable again before
        // restoreSession reads it.
        m_secrets->available = false;
        QVERIFY(!testrun::run(next->restoreSession()).failed());
        QVERIFY(!next->isLoggedIn());
        QVERIFY(!next->username());
    }

    void restoreKeepsAnEmptyNicknameAndDoesNotNotify()
    {
        QSettings s;
        s.setValue(QStringLiteral("auth_username"), QStringLiteral("grace"));
        // An empty string stored on purpose, so the test can check that restore keeps it as empty
        // rather than absent.
        s.setValue(QStringLiteral("auth_nickname"), QString());
        s.sync();
        auto auth = makeService();
        // The token is added after construction; restoreSession reads it when called, and success
        // sets isLoggedIn without emitting sessionChanged.
        m_secrets->entries.insert(QStringLiteral("auth_token"), QStringLiteral("tok-g"));
        QSignalSpy changed(auth.get(), &AuthService::sessionChanged);

        QVERIFY(!testrun::run(auth->restoreSession()).failed());

        QVERIFY(auth->isLoggedIn());
        QCOMPARE(orNone(auth->nickname()), QString());
        QCOMPARE(orNone(auth->displayName()), QStringLiteral("grace"));
        QCOMPARE(changed.size(), 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Runs before QTest starts any test, so no settings access can come before the user
    // directories are isolated.
    testsupport::isolateUserDirs();
    TestAuthService t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_auth_service.moc"
