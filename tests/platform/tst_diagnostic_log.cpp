/*
 * Tests the diagnostic log's two halves: masking credentials in a single line, and writing Qt
 * messages to a size-capped, rotating file. The first test is table driven: each row passes one
 * line through diagnosticlog::redact and compares the result with its masked form. The second test
 * installs the log into a temporary folder and emits messages with qInfo. It then reads the
 * current file and the rotated ".1" file together. Because install changes where qInfo output
 * goes, that test must undo it at the end.
 */
#include "platform/diagnostic_log.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestDiagnosticLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The rows mask a credential's value but keep its parameter name, the separators and the rest
    // of the line. Names such as auth_token and Access_Token are masked, while a name that only
    // contains a key word, such as mytoken or monkey, is left as it is. Lines with no URL, such as
    // "token count 3", stay untouched.
    void credentialsAreMasked_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("token query") << "[WS] connect wss://h/ws?token=abc.def&level=x"
                                     << "[WS] connect wss://h/ws?token=***&level=x";
        QTest::newRow("token last") << "url ws://h/ws?a=1&token=s3cr3t" << "url ws://h/ws?a=1&token=***";
        QTest::newRow("bearer") << "Authorization: Bearer eyJhbGci.x.y" << "Authorization: Bearer ***";
        QTest::newRow("plain words") << "[TTS] token count 3" << "[TTS] token count 3";
        QTest::newRow("other param ending in token") << "?mytoken=1" << "?mytoken=1";
        // URL user info loses everything before "@", password included, while the host, port and
        // the full-width text after the URL stay.
        QTest::newRow("user info") << "[WS] 连接已建立（generation=1，地址=ws://u:SECRET@h.example:1/ws）"
                                   << "[WS] 连接已建立（generation=1，地址=ws://***@h.example:1/ws）";
        QTest::newRow("user name alone") << "GET https://alice@h.example/x" << "GET https://***@h.example/x";
        QTest::newRow("fragment") << "open wss://h/ws#SECRET" << "open wss://h/ws#***";
        // After "#" the whole fragment is masked, so "#token=SECRET" becomes "#***" and not
        // "#token=***".
        QTest::newRow("fragment member") << "open wss://h/ws?level=a#token=SECRET" << "open wss://h/ws?level=a#***";
        QTest::newRow("auth_token") << "ws://h/ws?auth_token=SECRET&level=a" << "ws://h/ws?auth_token=***&level=a";
        QTest::newRow("semicolon token") << "ws://h/ws;token=SECRET;x=1" << "ws://h/ws;token=***;x=1";
        QTest::newRow("upper-case name") << "ws://h/ws?Access_Token=SECRET" << "ws://h/ws?Access_Token=***";
        QTest::newRow("api key and password") << "x?api-key=K1&password=P2&client_secret=S3&n=4"
                                              << "x?api-key=***&password=***&client_secret=***&n=4";
        // The URL ends at the full-width bracket: both "token=S" and "#F" are masked and "）" is
        // kept.
        QTest::newRow("text after the url stays") << "（地址=ws://h/ws?token=S#F）" << "（地址=ws://h/ws?token=***#***）";
        QTest::newRow("word with key inside") << "?monkey=1&keyboard=2" << "?monkey=1&keyboard=2";
    }
    void credentialsAreMasked()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(diagnosticlog::redact(line), expected);
    }

    void linesGoToACappedFileWithoutSecrets()
    {
        QTemporaryDir dir;
        // A 2000-byte cap: the hundred lines of about fifty bytes each below pass it more than
        // once, so rotation must happen.
        diagnosticlog::install(dir.path(), 2000);
        QCOMPARE(diagnosticlog::filePath(), QDir(dir.path()).filePath("quillo.log"));
        // The secret is written first, so it has usually been rotated into the ".1" file by the
        // end; that is why both files are searched.
        qInfo("[WS] connecting ws://127.0.0.1:28882/ws?token=topsecret&level=beginner");
        for (int i = 0; i < 100; ++i)
            qInfo("[TTS] line %d of some length to fill the file", i);
        QFile current(QDir(dir.path()).filePath("quillo.log"));
        QFile previous(QDir(dir.path()).filePath("quillo.log.1"));
        QVERIFY(previous.exists());
        // Allows 200 bytes over the cap instead of demanding a file strictly below it.
        QVERIFY(current.size() <= 2000 + 200);
        QVERIFY(previous.open(QIODevice::ReadOnly));
        QVERIFY(current.open(QIODevice::ReadOnly));
        // Joining both files checks the last line survived rotation and that the token appears in
        // neither.
        const QByteArray all = previous.readAll() + current.readAll();
        QVERIFY(all.contains("line 99 of some length"));
        QVERIFY(!all.contains("topsecret"));
        // Restores Qt's default message handler so later output in this run no longer goes to the
        // temporary folder being removed.
        qInstallMessageHandler(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticLog)
#include "tst_diagnostic_log.moc"
