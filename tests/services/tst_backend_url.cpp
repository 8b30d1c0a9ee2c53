/*
 * Tests the backend URL helpers: the built-in direct and hosted endpoints, and the two ways of
 * turning a WebSocket endpoint into an HTTP base. backendHttpBase (rule A) works on the text,
 * while httpBaseFromWsUrl (rule B) parses it, and httpBases checks both against the same input.
 * Rule B lower-cases the host and drops user info, query and path, and it throws on an input that
 * cannot be parsed. The last test checks that the model endpoint follows the stored endpoint, or
 * the hosted default when none is stored.
 */
#include "services/backend_url.h"
#include "services/settings_service.h"
#include "test_support.h"

#include <QSettings>
#include <QtTest>

class TestBackendUrl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { testsupport::isolateUserDirs(); }

    void builtInEndpoints()
    {
        QCOMPARE(backendurl::directEndpointUrl(), QStringLiteral("ws://127.0.0.1:28882/ws"));
        QVERIFY(backendurl::hostedEndpointUrl().startsWith("wss://"));
        QVERIFY(backendurl::hostedEndpointUrl().endsWith("/ws"));
    }

    // Both HTTP rules side by side: rule A is text surgery, rule B parses. "!" marks a parse error.
    void httpBases_data()
    {
        QTest::addColumn<QString>("ws");
        QTest::addColumn<QString>("ruleA");
        QTest::addColumn<QString>("ruleB");
        // Taken from the hosted URL itself, so the rows hold whatever host is built in.
        const QString hostedHost = QUrl(backendurl::hostedEndpointUrl()).host();
        QTest::newRow("hosted") << backendurl::hostedEndpointUrl() << "https://" + hostedHost << "https://" + hostedHost;
        QTest::newRow("direct") << backendurl::directEndpointUrl() << "http://127.0.0.1:28882" << "http://127.0.0.1:28882";
        QTest::newRow("ws port and path") << "ws://tutor.example:8080/a/b/ws" << "http://tutor.example:8080" << "http://tutor.example:8080";
        QTest::newRow("wss no path") << "wss://h.example" << "https://h.example" << "https://h.example";
        QTest::newRow("capital host") << "wss://Tutor.EXAMPLE/ws" << "https://Tutor.EXAMPLE" << "https://tutor.example";
        QTest::newRow("https scheme") << "https://h.example/ws" << "https:" << "http://h.example";
        QTest::newRow("http scheme") << "http://h.example:81/ws" << "http:" << "http://h.example:81";
        QTest::newRow("no scheme") << "h.example:9000/ws" << "h.example:9000" << "";
        QTest::newRow("query after host") << "ws://h.example?x=1" << "http://h.example?x=1" << "http://h.example";
        QTest::newRow("user info dropped by B") << "ws://u:p@h.example:1/ws" << "http://u:p@h.example:1" << "http://h.example:1";
        QTest::newRow("upper-case scheme") << "WSS://h.example/ws" << "WSS:" << "https://h.example";
        QTest::newRow("ipv6 loopback") << "ws://[::1]:28882/ws" << "http://[::1]:28882" << "http://[::1]:28882";
        QTest::newRow("ipv6 secure") << "wss://[FE80::1]/ws" << "https://[FE80::1]" << "https://[fe80::1]";
        QTest::newRow("ipv6 no port") << "ws://[2001:db8::7]/ws" << "http://[2001:db8::7]" << "http://[2001:db8::7]";
        QTest::newRow("wss upper-case with user info") << "WSS://u:p@H.example:8443/ws" << "WSS:" << "https://h.example:8443";
        // The space in the host makes rule B throw, while rule A keeps the text unchanged.
        QTest::newRow("not a uri") << "ws://exa mple/ws" << "http://exa mple" << "!";
    }
    void httpBases()
    {
        QFETCH(QString, ws);
        QFETCH(QString, ruleA);
        QFETCH(QString, ruleB);
        QCOMPARE(backendHttpBase(ws), ruleA);
        // Surrounding spaces and a newline give the same result, so rule A trims its input.
        QCOMPARE(backendHttpBase("  " + ws + "\n"), ruleA);
        if (ruleB.isEmpty())
            return; // how a parser reads a scheme-less text is not relied on
        if (ruleB == "!") {
            // Rows marked "!" expect std::invalid_argument from the parsing rule.
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, httpBaseFromWsUrl(ws));
            return;
        }
        QCOMPARE(httpBaseFromWsUrl(ws), ruleB);
    }

    void modelBaseFollowsTheStoredEndpoint()
    {
        // With ws_url removed, loadWsUrl falls back to the hosted endpoint.
        QSettings().remove("ws_url");
        const QString hostedHost = QUrl(backendurl::hostedEndpointUrl()).host();
        QCOMPARE(backendHttpBase(SettingsService().loadWsUrl()) + "/api/models",
                 "https://" + hostedHost + "/api/models");
    }
};

QTEST_GUILESS_MAIN(TestBackendUrl)
#include "tst_backend_url.moc"
