/*
 * Tests QuestionBankApi, which lists banks and activates one over REST, and ConnectionService's
 * probe, all against a local RecordingHttpServer. listParsing sends each body through the real
 * client, so decoding, type checks, defaults and saturation are all covered on the path from the
 * wire. Other tests check bearer headers, Content-Length on empty POSTs, failure texts that carry
 * the status, charset decoding, time-outs, and how refused connections map to network errors. The
 * probe tests show that any HTTP answer counts as reachable, and that silence, a closed port or an
 * unparseable URL give false.
 */
#include "recording_http_server.h"
#include "task_runner.h"
#include "test_support.h"

#include "services/app_exception.h"
#include "services/connection_service.h"
#include "services/http_exchange.h"
#include "services/question_bank_api.h"

#include <QtTest>

#include <nlohmann/json.hpp>

using Reply = RecordingHttpServer::Reply;

namespace {

// A task that did not fail gives a null pointer, reported as "none"; an AppException is reported
// by its own toString.
QString kindOf(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.toString();
    } catch (const httpexchange::NetworkError &e) {
        return e.kind() == httpexchange::NetworkError::Kind::timeout ? QStringLiteral("network:timeout")
                                                                     : QStringLiteral("network:transport");
    } catch (...) {
        return QStringLiteral("other");
    }
}

} // namespace

class TestQuestionBank : public QObject
{
    Q_OBJECT

    RecordingHttpServer *m_server = nullptr;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()); }

private Q_SLOTS:
    void initTestCase() { m_server = new RecordingHttpServer; }
    void cleanupTestCase() { delete m_server; }
    void init() { m_server->requests.clear(); }

    // Each row: the body, then "fail" or the expected current id, bank count, and the last
    // bank's id, name and statistics (total, avg_total).
    void listParsing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("currentId");
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("lastId");
        QTest::addColumn<QString>("lastName");
        QTest::addColumn<qint64>("lastTotal");
        QTest::addColumn<double>("lastAvgTotal");

        // Adds a row that must parse; id, name and stats describe the last bank and default to
        // zero or empty when count is 0.
        auto ok = [](const char *name, const char *body, qint64 current, int count, qint64 id = 0,
                     const QString &bankName = {}, qint64 total = 0, double avg = 0) {
            QTest::newRow(name) << QByteArray(body) << true << current << count << id << bankName << total << avg;
        };
        // Adds a row that must be rejected; its expected values are unused placeholders.
        auto fail = [](const char *name, const char *body) {
            QTest::newRow(name) << QByteArray(body) << false << qint64(0) << 0 << qint64(0) << QString() << qint64(0)
                                << 0.0;
        };
        ok("empty object", "{}", 0, 0);
        ok("empty banks", R"({"banks": []})", 0, 0);
        ok("nulls", R"({"current_id": null, "banks": null})", 0, 0);
        // Reals are cut toward zero: 3.7 gives 3 and -2.9 gives -2.
        ok("fractions drop toward zero", R"({"current_id": 3.7, "banks": [{"id": -2.9, "name": "四级"}]})", 3, 1, -2,
           "四级");
        // A missing or null name gives the fixed default name; null optional members read as
        // absent.
        ok("missing name", R"({"banks": [{"id": 1}]})", 0, 1, 1, "未命名题库");
        ok("null name and members", R"({"banks": [{"id": 1, "name": null, "source_file": null, "word_count": null, "stats": null}]})",
           0, 1, 1, "未命名题库");
        ok("word_count real", R"({"banks": [{"id": 1, "name": "a", "word_count": 12.5, "source_file": "a.csv"}]})", 0, 1,
           1, "a");
        // total 12.9 truncates to 12, avg_total stays 0.25, and a null new_count reads as 0.
        ok("stats read", R"({"current_id": 2, "banks": [{"id": 1, "name": "a"}, {"id": 2, "name": "b", "stats": {"total": 12.9, "avg_total": 0.25, "new_count": null}}]})",
           2, 2, 2, "b", 12, 0.25);
        // Beyond the 64-bit range a number saturates, by the same rule as every other wire integer.
        constexpr qint64 top = std::numeric_limits<qint64>::max();
        constexpr qint64 bottom = std::numeric_limits<qint64>::min();
        // 18446744073709551615 and 9223372036854775808 are both above qint64's maximum, so both
        // become top.
        ok("huge unsigned id", R"({"current_id": 18446744073709551615, "banks": [{"id": 9223372036854775808}]})", top, 1,
           top, "未命名题库");
        // -1e30 saturates to bottom and 1e300 to top; the out-of-range word_count does not fail
        // the row either.
        ok("huge real ids", R"({"current_id": -1e30, "banks": [{"id": 1e300, "word_count": 1e40}]})", bottom, 1, top,
           "未命名题库");
        ok("huge statistics", R"({"banks": [{"id": 1, "stats": {"total": 1e19}}]})", 0, 1, 1, "未命名题库", top);
        // A single wrongly typed member fails the whole list, even when earlier banks are well
        // formed.
        fail("word_count text", R"({"banks": [{"id": 1, "name": "a"}, {"id": 2, "word_count": "12"}]})");
        fail("source_file number", R"({"banks": [{"id": 1, "source_file": 3}]})");
        fail("missing id", R"({"banks": [{"name": "a"}]})");
        fail("id text", R"({"banks": [{"id": "1"}]})");
        fail("name number", R"({"banks": [{"id": 1, "name": 5}]})");
        fail("stats not an object", R"({"banks": [{"id": 1, "stats": [1]}]})");
        fail("stats member text", R"({"banks": [{"id": 1, "stats": {"total": "12"}}]})");
        fail("banks not an array", R"({"banks": {"id": 1}})");
        fail("bank not an object", R"({"banks": [1]})");
        fail("current_id text", R"({"current_id": "2"})");
    }
    void listParsing()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(qint64, currentId);
        QFETCH(int, count);
        QFETCH(qint64, lastId);
        QFETCH(QString, lastName);
        QFETCH(qint64, lastTotal);
        QFETCH(double, lastAvgTotal);

        // Through the client, so that the whole path from the wire is covered.
        m_server->setReply("GET /api/banks", Reply{200, "application/json", body, false});
        const auto out = testrun::run(QuestionBankApi(base(), QString()).list());
        if (!ok) {
            QVERIFY(out.failed());
            QCOMPARE(kindOf(out.error), QStringLiteral("other"));
            return;
        }
        // On an unexpected failure, prints what was thrown.
        QVERIFY2(!out.failed(), qPrintable(kindOf(out.error)));
        const QuestionBankList &list = *out.value;
        QCOMPARE(list.currentId, currentId);
        QCOMPARE(list.banks.size(), count);
        if (count == 0)
            return;
        const QuestionBankEntry &last = list.banks.last();
        QCOMPARE(last.id, lastId);
        QCOMPARE(last.name, lastName);
        QCOMPARE(last.stats.total, lastTotal);
        QCOMPARE(last.stats.avgTotal, lastAvgTotal);
        // Missing statistics read as zero.
        QCOMPARE(last.stats.newCount, qint64(0));
        QCOMPARE(last.stats.avgEn2zh, 0.0);
    }

    void headersCarryTheBearerOnlyWhenLoggedIn_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("guest") << QString();
        QTest::newRow("logged in") << QStringLiteral("tok-q1");
    }
    void headersCarryTheBearerOnlyWhenLoggedIn()
    {
        QFETCH(QString, token);
        m_server->setReply("GET /api/banks", Reply{200, "application/json", R"({"current_id": 1, "banks": []})", false});
        // Activate answers with a JSON null body, which still counts as success.
        m_server->setReply("POST /api/banks/42/activate", Reply{200, "application/json", "null", false});
        const QuestionBankApi api(base(), token);
        QVERIFY(!testrun::run(api.list()).failed());
        QVERIFY(!testrun::run(api.activate(42)).failed());

        QCOMPARE(m_server->requests.size(), 2);
        QCOMPARE(m_server->requests.at(0).method + ' ' + m_server->requests.at(0).path, QByteArray("GET /api/banks"));
        QCOMPARE(m_server->requests.at(1).method + ' ' + m_server->requests.at(1).path,
                 QByteArray("POST /api/banks/42/activate"));
        // A guest sends no Authorization header at all, never an empty one.
        const QList<QByteArray> expected = token.isEmpty() ? QList<QByteArray>{}
                                                           : QList<QByteArray>{"Bearer " + token.toUtf8()};
        for (const auto &r : m_server->requests) {
            QCOMPARE(r.headerValues("Authorization"), expected);
            QVERIFY(r.body.isEmpty());
        }
        // The GET carries no body; the empty POST states its length (a missing one draws 411
        // from some front ends).
        QCOMPARE(m_server->requests.at(0).headerValues("Content-Length"), QList<QByteArray>{});
        QCOMPARE(m_server->requests.at(1).headerValues("Content-Length"), QList<QByteArray>{"0"});
    }

    void refusalsCarryTheStatus_data()
    {
        QTest::addColumn<bool>("activate");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // The refusal texts come from AppException::toString: a prefix, then the operation's
        // message with the status.
        QTest::newRow("list 401") << false << 401 << "Exception: 获取题库列表失败：401";
        QTest::newRow("list 500") << false << 500 << "Exception: 获取题库列表失败：500";
        // Activate refuses even 204, another success code, so its reply must have the status the
        // client expects, like the 200 used elsewhere.
        QTest::newRow("activate 204") << true << 204 << "Exception: 切换题库失败：204";
        QTest::newRow("activate 404") << true << 404 << "Exception: 切换题库失败：404";
    }
    void refusalsCarryTheStatus()
    {
        QFETCH(bool, activate);
        QFETCH(int, status);
        QFETCH(QString, text);
        m_server->setReply("GET /api/banks", Reply{status, "application/json", R"({"banks": []})", false});
        m_server->setReply("POST /api/banks/7/activate", Reply{status, "application/json", {}, false});
        const QuestionBankApi api(base(), QStringLiteral("t"));
        // Both replies are set up, so each row runs just the one call it names.
        const std::exception_ptr error = activate ? testrun::run(api.activate(7)).error : testrun::run(api.list()).error;
        QVERIFY(error);
        QCOMPARE(kindOf(error), text);
    }

    void listBodyIsDecodedByItsCharset()
    {
        const QString json = QStringLiteral(R"({"current_id": 9, "banks": [{"id": 9, "name": "六级词汇"}]})");
        // Writes each UTF-16 code unit low byte first, which is UTF-16LE; every character of this
        // text fits in one code unit.
        QByteArray utf16;
        for (QChar c : json) {
            utf16.append(char(c.unicode() & 0xff));
            utf16.append(char(c.unicode() >> 8));
        }
        // Only the charset parameter tells the client that these bytes are UTF-16LE rather than
        // UTF-8.
        m_server->setReply("GET /api/banks", Reply{200, "application/json; charset=utf-16le", utf16, false});
        const auto out = testrun::run(QuestionBankApi(base(), QString()).list());
        QVERIFY2(!out.failed(), qPrintable(kindOf(out.error)));
        QCOMPARE(out.value->banks.value(0).name, QStringLiteral("六级词汇"));
    }

    void noAnswerIsANetworkError()
    {
        RecordingHttpServer silent;
        silent.setReply("GET /api/banks", Reply{200, {}, {}, true});
        // The third argument limits the wait to 300 ms, so the silent server gives a quick
        // time-out.
        const QuestionBankApi slow(QStringLiteral("http://127.0.0.1:%1").arg(silent.port()), {},
                                   std::chrono::milliseconds(300));
        QCOMPARE(kindOf(testrun::run(slow.list()).error), QStringLiteral("network:timeout"));
        // Nothing listens on closedPort, so the connection is refused, which is a transport error
        // rather than a time-out.
        const QuestionBankApi down(QStringLiteral("http://127.0.0.1:%1").arg(RecordingHttpServer::closedPort()), {});
        QCOMPARE(kindOf(testrun::run(down.activate(1)).error), QStringLiteral("network:transport"));
    }

    void fromWsUrlUsesTheParsingRule()
    {
        // fromWsUrl uses the parsing rule: the host is lower-cased, the port kept, the query
        // dropped and wss becomes https.
        const QuestionBankApi api = QuestionBankApi::fromWsUrl(QStringLiteral("wss://Banks.Example.COM:8443/ws?x=1"),
                                                               QStringLiteral("tok"));
        QCOMPARE(api.restBase(), QStringLiteral("https://banks.example.com:8443"));
        QCOMPARE(api.token(), QStringLiteral("tok"));
        QCOMPARE(QuestionBankApi::fromWsUrl(QStringLiteral("ws://10.0.0.5:28882/ws"), {}).restBase(),
                 QStringLiteral("http://10.0.0.5:28882"));
    }

    void probeCountsAnyHttpAnswer_data()
    {
        QTest::addColumn<int>("status");
        for (int s : {200, 401, 404, 500})
            QTest::newRow(qPrintable(QString::number(s))) << s;
    }
    // Any HTTP status, errors included, proves the backend is up; the probe hits GET /api/banks
    // without a bearer.
    void probeCountsAnyHttpAnswer()
    {
        QFETCH(int, status);
        m_server->setReply("GET /api/banks", Reply{status, "text/html", "<html></html>", false});
        QCOMPARE(*testrun::run(ConnectionService::instance().probe(m_server->wsUrl())).value, true);
        QCOMPARE(m_server->requests.size(), 1);
        const auto &r = m_server->requests.first();
        QCOMPARE(r.method + ' ' + r.path, QByteArray("GET /api/banks"));
        QVERIFY(r.headerValues("Authorization").isEmpty());
    }

    void probeIsFalseWithoutAnAnswer()
    {
        RecordingHttpServer silent;
        silent.setReply("GET /api/banks", Reply{200, {}, {}, true});
        // A 300 ms limit keeps the silent case short.
        const ConnectionService quick(std::chrono::milliseconds(300));
        QCOMPARE(*testrun::run(quick.probe(silent.wsUrl())).value, false);
        QCOMPARE(silent.requests.size(), 1);
        const QString down = QStringLiteral("ws://127.0.0.1:%1/ws").arg(RecordingHttpServer::closedPort());
        QCOMPARE(*testrun::run(quick.probe(down)).value, false);
        // An unparseable URL yields false rather than a failed task.
        QCOMPARE(*testrun::run(quick.probe(QStringLiteral("not a url at all"))).value, false);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testsupport::isolateUserDirs();
    TestQuestionBank t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_question_bank.moc"
