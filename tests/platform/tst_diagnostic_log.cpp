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
        diagnosticlog::install(dir.path(), 2000);
        QCOMPARE(diagnosticlog::filePath(), QDir(dir.path()).filePath("quillo.log"));
        qInfo("[WS] connecting ws://127.0.0.1:28882/ws?token=topsecret&level=beginner");
        for (int i = 0; i < 100; ++i)
            qInfo("[TTS] line %d of some length to fill the file", i);
        QFile current(QDir(dir.path()).filePath("quillo.log"));
        QFile previous(QDir(dir.path()).filePath("quillo.log.1"));
        QVERIFY(previous.exists());
        QVERIFY(current.size() <= 2000 + 200);
        QVERIFY(previous.open(QIODevice::ReadOnly));
        QVERIFY(current.open(QIODevice::ReadOnly));
        const QByteArray all = previous.readAll() + current.readAll();
        QVERIFY(all.contains("line 99 of some length"));
        QVERIFY(!all.contains("topsecret"));
        qInstallMessageHandler(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticLog)
#include "tst_diagnostic_log.moc"
