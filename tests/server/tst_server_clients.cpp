/*
 * Drives the practice server end to end, through the app's own client services and through raw
 * HTTP and WebSocket clients. initTestCase starts one shared ServerFixture and saves its WebSocket
 * address in settings, so every test talks to the same server, store and clock. Qt Test runs the
 * slots in declaration order, and state carries over between them: refusals needs the account
 * "amy" registered earlier. Some tests move m_fx->now forward for good, such as 15 minutes in
 * failedLoginsAreLimited and 11 minutes in the restart test. Others move it back afterwards.
 */
#include "fake_secret_store.h"
#include "server_fixture.h"
#include "task_runner.h"
#include "test_support.h"

#include "credentials.h"

#include "protocol/practice_card.h"
#include "protocol/practice_message.h"
#include "protocol/question_card.h"
#include "services/app_exception.h"
#include "services/auth_exception.h"
#include "services/auth_service.h"
#include "services/models/model_download_service.h"
#include "services/question_bank_api.h"
#include "services/settings_service.h"
#include "services/training_socket_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace {

QString messageOf(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("<none>");
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("other:") + QString::fromUtf8(e.what());
    }
}

json bodyOf(const ServerFixture::Answer &a)
{
    // With exceptions disabled, bad input yields a discarded value instead of throwing, so the
    // callers' is_object() and field checks fail cleanly.
    return json::parse(a.body.constBegin(), a.body.constEnd(), nullptr, false);
}

QByteArray randomBytes(int n)
{
    // Each byte is drawn from 0 to 255, so the files written from these buffers are not valid text
    // and must round-trip byte for byte.
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = char(QRandomGenerator::global()->bounded(256));
    return b;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are created first, so nested paths such as kokoro/espeak-ng-data/phontab can
    // be written. A failed QVERIFY only returns from this helper.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing file reads as an empty array, so a later QCOMPARE fails instead of the test
    // crashing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The right answer to a question card, read as the app reads it.
QString rightAnswer(const json &card)
{
    // For zh2en the learner must answer in English. Otherwise the first Chinese form is taken as
    // correct.
    const QuestionCard q = QuestionCard::fromCard(card);
    return q.direction == PracticeDirection::zh2en ? q.en : q.zh.first();
}

// A raw WebSocket client for frames the app never sends.
class RawSocket
{
public:
    explicit RawSocket(const QString &url)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &m) {
            // Every text frame is stored in arrival order, including unparsable ones as discarded
            // values. The first stored frame is the server's greeting.
            m_frames << json::parse(m.toStdString(), nullptr, false);
        });
        QSignalSpy opened(&m_socket, &QWebSocket::connected);
        m_socket.open(QUrl(url));
        // Waits up to 10 s for the handshake. isOpen() reports whether it succeeded.
        m_open = opened.wait(10000);
    }
    bool isOpen() const { return m_open; }
    QWebSocket &socket() { return m_socket; }
    // Sends a frame and waits for the next answer.
    json exchange(const QString &frame)
    {
        // The count is taken before sending, so the reply is the frame at index before and not one
        // that arrived earlier.
        const int before = m_frames.size();
        m_socket.sendTextMessage(frame);
        return next(before);
    }
    json next(int before)
    {
        QDeadlineTimer deadline(10000);
        // Pumps events in 50 ms slices until a new frame arrives, the socket disconnects or 10 s
        // pass. If nothing arrived, a null json is returned.
        while (m_frames.size() <= before && m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return m_frames.size() > before ? m_frames.at(before) : json();
    }
    // Left public so tests can wait on and inspect the frame count directly.
    QList<json> m_frames;

private:
    QWebSocket m_socket;
    bool m_open = false;
};

} // namespace

class TestServerClients : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerFixture> m_fx;

    // Each call builds a fresh service with its own FakeSecretStore, so two services in one test
    // hold separate tokens.
    std::unique_ptr<AuthService> makeAuth() { return std::make_unique<AuthService>(std::make_unique<FakeSecretStore>()); }

    // Registers and logs in through the app's account service; the service holds the token.
    std::unique_ptr<AuthService> loggedIn(const QString &name, const QString &password = QStringLiteral("secret1"))
    {
        auto auth = makeAuth();
        // The nickname carries spaces so the account test can check that the server trims it. A
        // failure is only logged, so callers assert isLoggedIn() themselves.
        const QString err = finishTask(auth->registerAccount(name, password, QStringLiteral(" 小明 ")));
        if (!err.isEmpty())
            qWarning() << "register failed:" << err;
        return auth;
    }

    // The messages a socket service received, as JSON.
    static QList<json> received(const QSignalSpy &spy)
    {
        QList<json> out;
        for (const auto &args : spy)
            out << args.at(0).value<PracticeMessage>().json();
        return out;
    }

    // The pointer refers into message and is valid only while message lives. It is null when there
    // is no cards array or no card of that type.
    static const json *cardOf(const json &message, const char *type)
    {
        if (!message.contains("cards"))
            return nullptr;
        for (const json &c : message["cards"])
            if (c.value("type", "") == type)
                return &c;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // User folders are isolated before SettingsService writes, so the saved URL does not land
        // in the real user's settings.
        testsupport::isolateUserDirs();
        m_fx = std::make_unique<ServerFixture>();
        QVERIFY(m_fx->start());
        // Services built without an explicit address read this saved URL and reach the fixture.
        SettingsService().saveWsUrl(m_fx->wsUrl());
    }
    void cleanupTestCase() { m_fx.reset(); }

    void accountsThroughTheAppsService()
    {
        auto auth = loggedIn(QStringLiteral("amy"));
        QVERIFY(auth->isLoggedIn());
        QCOMPARE(*auth->username(), QStringLiteral("amy"));
        QCOMPARE(*auth->nickname(), QStringLiteral("小明")); // registered trimmed
        const QString token = *auth->token();
        // 256 bits in base64url without padding take ceil(256 / 6) = 43 characters.
        QCOMPARE(token.size(), 43); // 256 bits, base64url
        // Stored: an Argon2id hash and only a hash of the token.
        Store &store = m_fx->server()->store();
        QVERIFY(store.userByName(QStringLiteral("amy"))->passwordHash.startsWith(QStringLiteral("$argon2id$")));
        // The store is looked up by the token's hash. The raw token itself finds no user.
        QVERIFY(store.userForToken(credentials::tokenHash(token), m_fx->now));
        QVERIFY(!store.userForToken(token, m_fx->now));
        // A second login gives another token; both work.
        auto again = makeAuth();
        QCOMPARE(finishTask(again->login(QStringLiteral("amy"), QStringLiteral("secret1"))), QString());
        QVERIFY(*again->token() != token);
        // then() with an empty lambda turns the list task into one that finishTask can report as
        // an error text, empty on success.
        QCOMPARE(finishTask(QuestionBankApi(m_fx->httpBase(), token).list().then([](QuestionBankList) {})), QString());
        // Logout revokes the token on the server.
        QCOMPARE(finishTask(auth->logout()), QString());
        QVERIFY(!auth->isLoggedIn());
        // testrun::run is used where an error is expected, because it keeps the exception for
        // messageOf.
        const auto outcome = testrun::run(QuestionBankApi(m_fx->httpBase(), token).list());
        QCOMPARE(messageOf(outcome.error), QStringLiteral("获取题库列表失败：401"));
        // Revoking the first token leaves the second login's token working.
        QCOMPARE(finishTask(QuestionBankApi(m_fx->httpBase(), *again->token()).list().then([](QuestionBankList) {})),
                 QString());
    }

    // Each row: a registration (name, password) made before, the login tried and the refusal the
    // learner sees ("" = success).
    void refusals_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("detail");
        QTest::newRow("wrong password") << "login" << "amy" << "nope123" << "用户名或密码错误";
        QTest::newRow("unknown user") << "login" << "nobody" << "secret1" << "用户名或密码错误";
        QTest::newRow("name taken") << "register" << "amy" << "secret1" << "用户名已被注册";
        QTest::newRow("short password") << "register" << "ben" << "123" << "密码至少 6 个字符";
        QTest::newRow("empty name") << "register" << "   " << "secret1" << "用户名不能为空";
        // 33 characters, one more than the 32 the refusal text allows.
        QTest::newRow("long name") << "register" << QString(33, QLatin1Char('x')) << "secret1" << "用户名最多 32 个字符";
        QTest::newRow("control character") << "register" << "a\u0007b" << "secret1" << "用户名不能包含控制字符";
        // An empty detail means the operation must succeed. The SQL-looking name is stored as
        // plain text.
        QTest::newRow("SQL-looking name registers") << "register" << "x'); DROP TABLE users;--" << "secret1" << "";
        QTest::newRow("SQL-looking login is only wrong") << "login" << "' OR '1'='1" << "' OR '1'='1" << "用户名或密码错误";
    }
    void refusals()
    {
        QFETCH(QString, op);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, detail);
        auto auth = makeAuth();
        const auto outcome = op == QLatin1String("login") ? testrun::run(auth->login(name, password))
                                                          : testrun::run(auth->registerAccount(name, password, {}));
        // On expected success there must be no error and the service must hold a token.
        if (detail.isEmpty()) {
            QCOMPARE(messageOf(outcome.error), QStringLiteral("<none>"));
            QVERIFY(auth->isLoggedIn());
        } else {
            QCOMPARE(messageOf(outcome.error), detail);
            // Besides the text, the error must be an AuthException. Rethrowing is how its dynamic
            // type is tested.
            try {
                std::rethrow_exception(outcome.error);
            } catch (const AuthException &) {
            } catch (...) {
                QFAIL("not an AuthException");
            }
        }
        // Nothing lost: the first account still logs in.
        auto amy = makeAuth();
        // Runs after every row, to show that no refusal or odd name damaged the account registered
        // earlier.
        QCOMPARE(finishTask(amy->login(QStringLiteral("amy"), QStringLiteral("secret1"))), QString());
    }

    void failedLoginsAreLimited()
    {
        auto reg = loggedIn(QStringLiteral("carl"));
        QVERIFY(reg->isLoggedIn());
        auto auth = makeAuth();
        // Five wrong passwords each get the ordinary refusal. The sixth attempt is then blocked
        // even with the right password.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(messageOf(testrun::run(auth->login(QStringLiteral("carl"), QStringLiteral("wrong!!"))).error),
                     QStringLiteral("用户名或密码错误"));
        // Now even the right password is refused, with the wait in the detail.
        QCOMPARE(messageOf(testrun::run(auth->login(QStringLiteral("carl"), QStringLiteral("secret1"))).error),
                 QStringLiteral("登录失败次数过多，请 15 分钟后再试"));
        QVERIFY(!auth->isLoggedIn());
        // Another name from the same address is not blocked yet.
        QCOMPARE(finishTask(makeAuth()->login(QStringLiteral("amy"), QStringLiteral("secret1"))), QString());
        // Exactly 15 minutes later carl is let in again. now is not moved back, so later tests run
        // at this later time.
        m_fx->now += 15 * 60 * 1000;
        QCOMPARE(finishTask(auth->login(QStringLiteral("carl"), QStringLiteral("secret1"))), QString());
    }

    // Each row: method, path, body, status, detail.
    void badHttpInput_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::newRow("malformed JSON") << QByteArray("POST") << "/api/auth/login" << QByteArray("{\"用户名\":") << 400
                                        << "请求体必须是 JSON 对象";
        QTest::newRow("array body") << QByteArray("POST") << "/api/auth/register" << QByteArray("[]") << 400
                                    << "请求体必须是 JSON 对象";
        QTest::newRow("number for name") << QByteArray("POST") << "/api/auth/login"
                                         << QByteArray(R"({"用户名": 5, "密码": "x"})") << 422 << "“用户名”必须是文本";
        QTest::newRow("object for password") << QByteArray("POST") << "/api/auth/register"
                                             << QByteArray(R"({"用户名": "z", "密码": {}})") << 422 << "“密码”必须是文本";
        QTest::newRow("list for nickname") << QByteArray("POST") << "/api/auth/register"
                                           << QByteArray(R"({"用户名": "z", "密码": "secret1", "昵称": []})") << 422
                                           << "“昵称”必须是文本";
        QTest::newRow("missing password") << QByteArray("POST") << "/api/auth/login" << QByteArray(R"({"用户名": "z"})")
                                          << 422 << "缺少“密码”";
        // 200 KiB of body, which the server refuses with 413 before parsing.
        QTest::newRow("huge body") << QByteArray("POST") << "/api/auth/login" << QByteArray(200 * 1024, 'a') << 413
                                   << "请求体过大";
        QTest::newRow("wrong method") << QByteArray("GET") << "/api/auth/login" << QByteArray() << 405
                                      << "不支持这个请求方法";
        QTest::newRow("unknown path") << QByteArray("GET") << "/api/nothing" << QByteArray() << 404 << "没有这个地址";
        QTest::newRow("logout without token") << QByteArray("POST") << "/api/auth/logout" << QByteArray() << 401
                                              << "未登录或登录已过期";
        QTest::newRow("activate a bank that is not there") << QByteArray("POST") << "/api/banks/99/activate"
                                                           << QByteArray() << 404 << "没有这个题库";
        // An id that is not a number is answered as an unknown bank with 404, not as a parse
        // error.
        QTest::newRow("activate a bank id that is no number") << QByteArray("POST") << "/api/banks/1;DROP/activate"
                                                              << QByteArray() << 404 << "没有这个题库";
        // 426 is Upgrade Required: /ws only answers WebSocket handshakes.
        QTest::newRow("plain HTTP to the socket") << QByteArray("GET") << "/ws" << QByteArray() << 426
                                                  << "这个地址只接受 WebSocket 连接";
    }
    void badHttpInput()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, detail);
        const auto a = m_fx->request(method, path, body);
        QCOMPARE(a.status, status);
        const json b = bodyOf(a);
        // Every refusal here must carry a JSON object with a text detail, not just a status code.
        QVERIFY(b.is_object() && b.contains("detail") && b["detail"].is_string());
        QCOMPARE(QString::fromStdString(b["detail"].get<std::string>()), detail);
    }

    void banksThroughTheAppsClient()
    {
        // A guest sees the three bundled banks, all new, the first current.
        const auto guest = testrun::run(QuestionBankApi::fromWsUrl(m_fx->wsUrl(), QString()).list());
        QVERIFY2(!guest.error, qPrintable(messageOf(guest.error)));
        const QuestionBankList list = *guest.value;
        QCOMPARE(list.currentId, 1);
        QCOMPARE(list.banks.size(), 3);
        for (const auto &b : list.banks) {
            // Every bank holds at least 80 questions, and a guest has seen none of them, so all
            // count as new.
            QVERIFY(b.stats.total >= 80);
            QCOMPARE(b.stats.newCount, b.stats.total);
        }
        QCOMPARE(list.banks[2].name, QStringLiteral("旅行英语"));
        // A guest may list banks but not switch them, so the switch is refused with 401.
        QCOMPARE(messageOf(testrun::run(QuestionBankApi::fromWsUrl(m_fx->wsUrl(), QString()).activate(2)).error),
                 QStringLiteral("切换题库失败：401"));
        // An account switches, and the choice is kept.
        auto auth = loggedIn(QStringLiteral("dora"));
        const auto api = QuestionBankApi::fromWsUrl(m_fx->wsUrl(), *auth->token());
        QCOMPARE(finishTask(api.activate(3)), QString());
        QCOMPARE(testrun::run(api.list()).value->currentId, 3);
        // The unknown id 99 gets 404 and leaves the earlier choice of bank 3 in place.
        QCOMPARE(messageOf(testrun::run(api.activate(99)).error), QStringLiteral("切换题库失败：404"));
        QCOMPARE(testrun::run(api.list()).value->currentId, 3);
        // A stolen (made-up) token and an expired one are refused.
        QCOMPARE(messageOf(testrun::run(QuestionBankApi(m_fx->httpBase(), credentials::newToken()).list()).error),
                 QStringLiteral("获取题库列表失败：401"));
        // 31 days is 31 × 24 × 3600 × 1000 = 2,678,400,000 ms, above the int limit of
        // 2,147,483,647. That is why the product is done in long long.
        m_fx->now += 31LL * 24 * 3600 * 1000;
        QCOMPARE(messageOf(testrun::run(api.list()).error), QStringLiteral("获取题库列表失败：401"));
        // The clock is moved back so tokens issued by later tests are not judged against the
        // future time.
        m_fx->now -= 31LL * 24 * 3600 * 1000;
    }

    void guestPracticesThroughTheAppsSocket()
    {
        // No token, so the socket opens as a guest.
        TrainingSocketService socket(m_fx->wsUrl());
        QSignalSpy incoming(&socket, &TrainingSocketService::messageReceived);
        QCOMPARE(finishTask(socket.open()), QString());
        // The server's first message on every connection is a session record, here with status
        // "new".
        QTRY_COMPARE(incoming.count(), 1);
        QCOMPARE(received(incoming)[0]["type"], "session");
        QCOMPARE(received(incoming)[0]["session"]["status"], "new");
        socket.sendStart();
        QTRY_COMPARE(incoming.count(), 2);
        json start = received(incoming)[1];
        QCOMPARE(start["type"], "agent_text");
        // The start reply names the current bank. For a guest that is bank 1, so its text must
        // contain that bank's name.
        QVERIFY(QString::fromStdString(start["text"].get<std::string>()).contains(QStringLiteral("日常词汇")));
        const json *question = cardOf(start, "question");
        QVERIFY(question);
        const MasteryStats before = MasteryStats::fromJson(*cardOf(start, "mastery"));
        QCOMPARE(before.newCount, before.total);
        // The right answer: rated 1, statistics move, a new question comes.
        socket.sendPractice(rightAnswer(*question));
        QTRY_COMPARE(incoming.count(), 3);
        json reply = received(incoming)[2];
        QCOMPARE(PracticeCard::read(*cardOf(reply, "proximity"))->proximity, 1.0);
        const MasteryStats after = MasteryStats::fromJson(*cardOf(reply, "mastery"));
        // One question moved out of new and into learning after a right answer.
        QCOMPARE(after.newCount, before.newCount - 1);
        QCOMPARE(after.learningCount, 1);
        QVERIFY(QString::fromStdString(reply["text"].get<std::string>()).contains(QuestionCard::fromCard(*question).en));
        TokenUsage usage;
        PracticeMessage(reply).applyUsage(usage);
        QVERIFY(usage.totalTokens > 0);
        // The usage figures are read from the reply the same way the app reads them.
        QCOMPARE(usage.contextLimit, 8192);
        // A wrong answer: rated 0, the word becomes weak.
        socket.sendPractice(QStringLiteral("完全不相干的回答"));
        QTRY_COMPARE(incoming.count(), 4);
        reply = received(incoming)[3];
        const double p = PracticeCard::read(*cardOf(reply, "proximity"))->proximity;
        QVERIFY(p < 0.5);
        QCOMPARE(MasteryStats::fromJson(*cardOf(reply, "mastery")).weakCount, 1);
        // The guest's profile goes with the connection.
        QCOMPARE(finishTask(socket.close()), QString());
        // The server drops a guest's state with its connection. The test waits until the server
        // counts no connections.
        QTRY_COMPARE(m_fx->server()->connectionCount(), 0);
    }

    void accountRoundSurvivesAServerRestart()
    {
        auto auth = loggedIn(QStringLiteral("eve"));
        TrainingSocketService socket(m_fx->wsUrl(), *auth->token());
        // Auto-reconnect lets the service reopen on its own once the server is back.
        socket.enableAutoReconnect();
        QSignalSpy incoming(&socket, &TrainingSocketService::messageReceived);
        QCOMPARE(finishTask(socket.open()), QString());
        QTRY_COMPARE(incoming.count(), 1);
        socket.sendStart();
        QTRY_COMPARE(incoming.count(), 2);
        const json question = *cardOf(received(incoming)[1], "question");
        // The server goes down mid-round and comes back on the same port and data.
        m_fx->stop();
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() != SocketState::connected, 10000);
        QVERIFY(m_fx->start());
        // Waits up to 20 s for generation() to read 2 after the server comes back.
        QTRY_COMPARE_WITH_TIMEOUT(socket.generation(), 2, 20000);
        QTRY_COMPARE(incoming.count(), 3);
        // After reconnecting, the third message reports the session as restored, not new.
        QCOMPARE(received(incoming)[2]["session"]["status"], "restored");
        // The round goes on: the question asked before the restart is the one rated now.
        socket.sendPractice(rightAnswer(question));
        QTRY_COMPARE(incoming.count(), 4);
        QCOMPARE(PracticeCard::read(*cardOf(received(incoming)[3], "proximity"))->proximity, 1.0);
        // After the restore window a reconnection starts anew.
        QCOMPARE(finishTask(socket.close()), QString());
        // 11 minutes pass after the socket closes. The next connection must then start a new
        // session. now is not moved back.
        m_fx->now += 11 * 60 * 1000;
        TrainingSocketService later(m_fx->wsUrl(), *auth->token());
        QSignalSpy laterIncoming(&later, &TrainingSocketService::messageReceived);
        QCOMPARE(finishTask(later.open()), QString());
        QTRY_COMPARE(laterIncoming.count(), 1);
        QCOMPARE(received(laterIncoming)[0]["session"]["status"], "new");
        QCOMPARE(finishTask(later.close()), QString());
    }

    // Each row: a frame a foreign client might send and the error detail it gets back.
    void badFrames_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("detail");
        QTest::newRow("malformed JSON") << "{\"type\": \"practice\"," << "消息格式错误：需要一个 JSON 对象";
        QTest::newRow("JSON array") << "[1, 2]" << "消息格式错误：需要一个 JSON 对象";
        QTest::newRow("JSON string") << "\"start\"" << "消息格式错误：需要一个 JSON 对象";
        QTest::newRow("no type") << "{}" << "消息缺少文本类型的“type”";
        QTest::newRow("numeric type") << "{\"type\": 5}" << "消息缺少文本类型的“type”";
        QTest::newRow("unknown type") << "{\"type\": \"hello\"}" << "未知的消息类型：hello";
        QTest::newRow("user_text a number") << "{\"type\": \"practice\", \"user_text\": 5}" << "“user_text”的类型不对";
        QTest::newRow("user_text missing") << "{\"type\": \"practice\"}" << "“practice”消息缺少“user_text”";
        // 5000 unclosed brackets form malformed JSON nested very deeply. The expected reply is the
        // ordinary format error, and the connection must survive.
        QTest::newRow("deep nesting") << QString(5000, QLatin1Char('[')) << "消息格式错误：需要一个 JSON 对象";
    }
    void badFrames()
    {
        QFETCH(QString, frame);
        QFETCH(QString, detail);
        RawSocket raw(m_fx->wsUrl());
        QVERIFY(raw.isOpen());
        // The greeting must arrive before exchange() counts frames. Otherwise it would be mistaken
        // for the reply.
        QTRY_COMPARE(raw.m_frames.size(), 1); // "session"
        const json answer = raw.exchange(frame);
        QCOMPARE(answer["type"], "error");
        QCOMPARE(QString::fromStdString(answer["detail"].get<std::string>()), detail);
        // The connection is still good.
        QCOMPARE(raw.exchange(QStringLiteral("{\"type\":\"ping\"}"))["type"], "pong");
        QCOMPARE(raw.exchange(QStringLiteral("{\"type\":\"start\"}"))["type"], "agent_text");
    }

    void hugeFrameClosesWithTooBig()
    {
        RawSocket raw(m_fx->wsUrl());
        QVERIFY(raw.isOpen());
        QSignalSpy closed(&raw.socket(), &QWebSocket::disconnected);
        // A 200 KiB text frame makes the server close the connection with code 1009 (too much
        // data) instead of replying.
        raw.socket().sendTextMessage(QString(200 * 1024, QLatin1Char('x')));
        QVERIFY(closed.wait(10000));
        QCOMPARE(raw.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        // The server carries on.
        RawSocket next(m_fx->wsUrl());
        QVERIFY(next.isOpen());
        QTRY_COMPARE(next.m_frames.size(), 1);
        QCOMPARE(next.m_frames[0]["type"], "session");
        QCOMPARE(next.exchange(QStringLiteral("{\"type\":\"ping\"}"))["type"], "pong");
    }

    void badTokensOnTheSocket_data()
    {
        QTest::addColumn<bool>("expired");
        QTest::newRow("stolen") << false;
        QTest::newRow("expired") << true;
    }
    void badTokensOnTheSocket()
    {
        QFETCH(bool, expired);
        // A freshly made token that the server never issued stands for a stolen one.
        QString token = credentials::newToken();
        if (expired) {
            // The current time goes into the name, so each row registers a distinct account.
            auto auth = loggedIn(QStringLiteral("old%1").arg(m_fx->now));
            token = *auth->token();
            m_fx->now += 31LL * 24 * 3600 * 1000;
        }
        RawSocket raw(m_fx->wsUrl() + QStringLiteral("?token=") + token);
        // The handshake itself succeeds. The server then sends one error frame and closes with
        // policy-violation code 1008.
        QVERIFY(raw.isOpen());
        QTRY_VERIFY(raw.socket().state() == QAbstractSocket::UnconnectedState);
        QCOMPARE(raw.m_frames.size(), 1);
        QCOMPARE(raw.m_frames[0]["type"], "error");
        QCOMPARE(QString::fromStdString(raw.m_frames[0]["detail"].get<std::string>()),
                 QStringLiteral("登录已过期或令牌无效，请重新登录"));
        QCOMPARE(raw.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        // Only the expired row moved the clock, so only it moves the clock back.
        if (expired)
            m_fx->now -= 31LL * 24 * 3600 * 1000;
    }

    void modelsThroughTheAppsDownloader()
    {
        auto options = ModelDownloadService::Options::defaults(m_fx->httpBase());
        // Both hub origins point at paths the fixture does not serve, so any fallback to the hub
        // fails.
        options.hubOrigins = {m_fx->httpBase() + QStringLiteral("/no-mirror"), m_fx->httpBase() + QStringLiteral("/no-hub")};
        ModelDownloadService models(options);
        // An empty models folder: no manifests (404), so the app turns to the hub.
        QCOMPARE(m_fx->request("GET", QStringLiteral("/api/models/manifest")).status, 404);
        QVERIFY(testrun::run(models.fetchManifestSizes()).value->isEmpty());
        // The value is an optional manifest, and here it must be empty.
        QVERIFY(!*testrun::run(models.sources().fetchKokoroManifestFromBackend()).value);
        // A school fills the folder.
        const QByteArray vad = randomBytes(3000), tokens = randomBytes(500), sense = randomBytes(200 * 1024);
        writeFile(m_fx->modelsDir() + QStringLiteral("/silero_vad.onnx"), vad);
        writeFile(m_fx->modelsDir() + QStringLiteral("/tokens.txt"), tokens);
        writeFile(m_fx->modelsDir() + QStringLiteral("/sensevoice_model.int8.onnx"), sense);
        const QByteArray voices = randomBytes(4000), phon = randomBytes(100);
        writeFile(m_fx->modelsDir() + QStringLiteral("/kokoro/voices.bin"), voices);
        writeFile(m_fx->modelsDir() + QStringLiteral("/kokoro/espeak-ng-data/phontab"), phon);
        const ModelSizes sizes = *testrun::run(models.fetchManifestSizes()).value;
        QCOMPARE(sizes.value(QStringLiteral("sensevoice_model.int8.onnx")), sense.size());
        // Only the three files at the top of the models folder count. The kokoro files are listed
        // by their own manifest.
        QCOMPARE(sizes.size(), 3);
        const auto kokoro = *testrun::run(models.sources().fetchKokoroManifestFromBackend()).value;
        QVERIFY(kokoro);
        QCOMPARE(kokoro->baseUrl, m_fx->httpBase() + QStringLiteral("/api/models/kokoro"));
        QCOMPARE(kokoro->files.size(), 2);
        // The kokoro manifest lists files by path relative to the kokoro folder, with their sizes.
        // The expected first entry is phontab.
        QCOMPARE(kokoro->files[0], (KokoroFile{QStringLiteral("espeak-ng-data/phontab"), phon.size()}));
        // Half a file from an earlier run is resumed with a range request.
        writeFile(models.asrDir() + QStringLiteral("/sensevoice_model.int8.onnx"), sense.left(sense.size() / 2));
        const auto done = testrun::run(models.downloadAll([](double, const QString &) {},
                                                          [](const QString &f, const QString &e) { qWarning() << f << e; }));
        QVERIFY(*done.value);
        QCOMPARE(readFile(models.asrDir() + QStringLiteral("/sensevoice_model.int8.onnx")), sense);
        QCOMPARE(readFile(models.asrDir() + QStringLiteral("/tokens.txt")), tokens);
        QVERIFY(*testrun::run(models.downloadKokoro([](const QString &, const QString &) {}, [](double, const QString &) {})).value);
        QCOMPARE(readFile(models.kokoroDir() + QStringLiteral("/espeak-ng-data/phontab")), phon);
        // Ranges by hand.
        auto ranged = m_fx->request("GET", QStringLiteral("/api/models/sensevoice_model.int8.onnx"), {},
                                    {{"Range", "bytes=100-199"}});
        // bytes=100-199 is inclusive, so 100 bytes come back, which is sense.mid(100, 100), with
        // status 206.
        QCOMPARE(ranged.status, 206);
        QCOMPARE(ranged.body, sense.mid(100, 100));
        QCOMPARE(ranged.header("Content-Range"), QByteArray("bytes 100-199/") + QByteArray::number(sense.size()));
        // tokens.txt is 500 bytes, so a range starting at 999999 cannot be met and gets 416.
        QCOMPARE(m_fx->request("GET", QStringLiteral("/api/models/tokens.txt"), {}, {{"Range", "bytes=999999-"}}).status, 416);
        // Nothing outside the folder.
        writeFile(m_fx->dataDir() + QStringLiteral("/secret.txt"), "x");
        // Encoded and plain ".." forms, including an encoded dot pair, must all be refused with
        // 404.
        for (const QString &path : {QStringLiteral("/api/models/..%2Fsecret.txt"), QStringLiteral("/api/models/kokoro/..%2F..%2Fsecret.txt"),
                                    QStringLiteral("/api/models/kokoro/../../secret.txt"), QStringLiteral("/api/models/%2E%2E/secret.txt")})
            QCOMPARE(m_fx->request("GET", path).status, 404);
    }

    void versionAndUpdate()
    {
        // With an empty release folder, both the version record and the download are 404.
        QCOMPARE(m_fx->request("GET", QStringLiteral("/api/version")).status, 404);
        QCOMPARE(m_fx->request("GET", QStringLiteral("/api/download/windows")).status, 404);
        const QByteArray archive = randomBytes(5000);
        writeFile(m_fx->releaseDir() + QStringLiteral("/quillo-1.4.0.zip"), archive);
        writeFile(m_fx->releaseDir() + QStringLiteral("/version.json"),
                  R"({"version": "v1.4.0", "build": 7, "windows_filename": "quillo-1.4.0.zip", "notes": "更快"})");
        const auto v = m_fx->request("GET", QStringLiteral("/api/version"));
        QCOMPARE(v.status, 200);
        QCOMPARE(bodyOf(v)["version"], "v1.4.0");
        QCOMPARE(bodyOf(v)["build"], 7);
        const auto d = m_fx->request("GET", QStringLiteral("/api/download/windows"));
        QCOMPARE(d.status, 200);
        QCOMPARE(d.body, archive);
        // The signature is 404 until its file exists next to the archive.
        QCOMPARE(m_fx->request("GET", QStringLiteral("/api/download/windows.sig")).status, 404);
        writeFile(m_fx->releaseDir() + QStringLiteral("/quillo-1.4.0.zip.sig"), "c2lnbmF0dXJl\n");
        QCOMPARE(m_fx->request("GET", QStringLiteral("/api/download/windows.sig")).body, QByteArray("c2lnbmF0dXJl\n"));
        writeFile(m_fx->releaseDir() + QStringLiteral("/version.json"), "{not json");
        // A version file that is not JSON makes the endpoint fail with 500.
        QCOMPARE(m_fx->request("GET", QStringLiteral("/api/version")).status, 500);
    }

    // One command publishes a build to this backend's learners: make-release writes the archive of
    // what the app ships, its signature and the version record into the release folder, and the
    // backend serves all three where the app looks for them.
    void publishedReleaseIsServedSigned()
    {
        // The build and source folders come from the environment. If they are unset, the paths
        // below are relative and the tool calls fail.
        const QString build = QString::fromLocal8Bit(qgetenv("QUILLO_BUILD_DIR"));
        const QString source = QString::fromLocal8Bit(qgetenv("QUILLO_SOURCE_DIR"));
        QTemporaryDir work;
        QProcess keygen;
        keygen.start(build + QStringLiteral("/tools/sign-update"), {QStringLiteral("keygen"), work.filePath(QStringLiteral("key"))});
        QVERIFY(keygen.waitForFinished(30000) && keygen.exitCode() == 0);
        // keygen prints the public key on stdout and writes the key to the given path.
        const QString publicKey = QString::fromLatin1(keygen.readAllStandardOutput().trimmed());

        QProcess release;
        // The notes hold quotes so the test can check that make-release escapes them into valid
        // JSON.
        release.start(QStringLiteral("sh"), {source + QStringLiteral("/tools/make-release"), build, work.filePath(QStringLiteral("key")),
                                              m_fx->releaseDir(), QStringLiteral("9.1.0"), QStringLiteral("42"), QStringLiteral("修复 \"问题\"")});
        QVERIFY(release.waitForFinished(180000));
        QVERIFY2(release.exitCode() == 0, release.readAllStandardError().constData());

        const json record = bodyOf(m_fx->request("GET", QStringLiteral("/api/version")));
        QCOMPARE(record["version"], "9.1.0");
        QCOMPARE(record["build"], 42);
        QCOMPARE(record["notes"], "修复 \"问题\"");
        // The record names the Linux archive under windows_filename and gives its download path
        // under windows_filename_url.
        QCOMPARE(record["windows_filename"], "quillo-linux-9.1.0.tar.gz");
        QCOMPARE(record["windows_filename_url"], "/api/download/windows");
        const auto archive = m_fx->request("GET", QStringLiteral("/api/download/windows"));
        const auto signature = m_fx->request("GET", QStringLiteral("/api/download/windows.sig"));
        QCOMPARE(archive.status, 200);
        QCOMPARE(signature.status, 200);
        const QString got = work.filePath(QStringLiteral("got.tar.gz"));
        writeFile(got, archive.body);
        writeFile(got + QStringLiteral(".sig"), signature.body);
        QProcess verify;
        // The archive and its signature are written side by side as got.tar.gz and got.tar.gz.sig
        // before verification with the public key.
        verify.start(build + QStringLiteral("/tools/sign-update"), {QStringLiteral("verify"), publicKey, got});
        QVERIFY(verify.waitForFinished(30000));
        QCOMPARE(verify.exitCode(), 0);

        // Only what the app runs from goes out.
        QProcess list;
        list.start(QStringLiteral("tar"), {QStringLiteral("-tzf"), got});
        QVERIFY(list.waitForFinished(60000) && list.exitCode() == 0);
        const QStringList entries = QString::fromUtf8(list.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        // tar lists directories with a trailing slash, so "./lib/" is how the library folder
        // appears.
        for (const char *shipped : {"./quillo", "./quillo-speech-worker", "./app_icon.ico", "./lib/"})
            QVERIFY2(entries.contains(QString::fromLatin1(shipped)), shipped);
        // No listed entry may have "server" or "bench" in its path, which keeps backend and
        // benchmark programs out of the archive.
        for (const QString &entry : entries)
            QVERIFY2(!entry.contains(QLatin1String("server")) && !entry.contains(QLatin1String("bench")), qPrintable(entry));
    }
};

// The test runs with a QCoreApplication and no GUI, which the sockets, network requests and event
// loops above need.
QTEST_GUILESS_MAIN(TestServerClients)
#include "tst_server_clients.moc"
