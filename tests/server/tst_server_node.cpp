/*
 * Starts one quillo-server process with a temporary data directory and drives it with a Node.js
 * WebSocket client, tests/server/ws_client.js, which runs a named scenario and prints one JSON
 * object per line. verifyChecks counts those lines and asserts on them. The restart case first
 * registers and logs in over HTTP through post. It then runs a "start" scenario, kills the server,
 * restarts it on the same port and runs "resume" with the question from the first run. m_port is
 * shared state: startServer sets it, and both post and the WebSocket URLs read it, so a restart
 * must bind the old port for those URLs to keep working.
 */
#include "test_support.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// The quillo-server executable against a client that is not our code: Node.js with the pinned npm
// "ws" package (tests/server/ws_client.js), and a kill and restart of the server between two
// connections of the same learner.
class TestServerNode : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // One process object, reused for every start after a kill.
    QProcess m_server;
    // Holds 0 until the first successful start; afterwards it holds the port the server reported.
    quint16 m_port = 0;

    // The node_modules folder passed to the client script as its first argument after the script
    // path; initTestCase also checks it for the ws package.
    QString modules() const { return QDir(testsupport::depsDir()).filePath(QStringLiteral("node/node_modules")); }

    // initTestCase passes 0 here and then relies only on the port that comes back. m_port is
    // replaced only on success, so a failed restart leaves the old value in place.
    bool startServer(quint16 port)
    {
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        const quint16 listening = testsupport::startLocalServer(
            m_server, {QStringLiteral("--port"), QString::number(port), QStringLiteral("--data-dir"), m_data.path()});
        if (listening)
            m_port = listening;
        return listening != 0;
    }

    void killServer()
    {
        m_server.kill(); // no goodbye: whatever was stored must be enough
        // Waits for the process to exit, up to 10 s, before any restart reuses its port.
        m_server.waitForFinished(10000);
    }

    // Runs one scenario; returns the JSON lines it printed.
    QList<QJsonObject> runClient(const QString &url, const QString &scenario, const QString &extra = {})
    {
        QProcess node;
        // The client's stderr goes straight to the test output, while its stdout is kept for
        // parsing.
        node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QDir(testsupport::sourceDir()).filePath(QStringLiteral("tests/server/ws_client.js")), modules(), url,
                         scenario};
        if (!extra.isEmpty())
            args << extra;
        node.start(QStringLiteral("node"), args);
        // On a 60 s timeout, only what was printed so far is parsed, and verifyChecks then fails
        // on a missing done line or a short count.
        node.waitForFinished(60000);
        QList<QJsonObject> lines;
        // Blank lines are skipped. A line that is not a JSON object becomes an empty object, which
        // counts as neither a check nor done.
        for (const QByteArray &line : node.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        return lines;
    }

    // Every line with a "check" key counts and must carry ok true; the failure message shows the
    // check name and the whole line. The scenario must also print done somewhere, and the count
    // must match exactly, so one that stops early or adds checks both fail.
    static void verifyChecks(const QList<QJsonObject> &lines, int expected)
    {
        int checks = 0;
        bool done = false;
        for (const QJsonObject &o : lines) {
            if (o.contains(QStringLiteral("check"))) {
                ++checks;
                QVERIFY2(o.value(QStringLiteral("ok")).toBool(),
                         qPrintable(o.value(QStringLiteral("check")).toString() + QStringLiteral(": ")
                                    + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact))));
            }
            done = done || o.value(QStringLiteral("done")).toBool();
        }
        QVERIFY(done);
        QCOMPARE(checks, expected);
    }

    QJsonObject post(const QString &path, const QJsonObject &body)
    {
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson());
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The timer also ends the loop, so a server that never answers yields an empty object
        // instead of a hung test.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return o;
    }

private slots:
    void initTestCase()
    {
        if (!QFileInfo::exists(modules() + QStringLiteral("/ws")))
            QFAIL("npm ws is not installed (run tools/setup.sh)");
        QVERIFY(startServer(0));
    }
    void cleanupTestCase() { killServer(); }

    void guestAndBadFrames()
    {
        // No token in the URL; the guest scenario must report 14 passing checks.
        verifyChecks(runClient(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_port), QStringLiteral("guest")), 14);
    }

    void roundSurvivesAKilledServer()
    {
        const QJsonObject name{{QStringLiteral("用户名"), QStringLiteral("node-user")},
                               {QStringLiteral("密码"), QStringLiteral("secret1")},
                               {QStringLiteral("昵称"), QStringLiteral("节点")}};
        // The registration reply is ignored; the login that follows must still return a token of
        // length 43.
        post(QStringLiteral("/api/auth/register"), name);
        const QString token = post(QStringLiteral("/api/auth/login"), name).value(QStringLiteral("令牌")).toString();
        QCOMPARE(token.size(), 43);
        const QString url = QStringLiteral("ws://127.0.0.1:%1/ws?token=%2&level=beginner").arg(m_port).arg(token);
        const QList<QJsonObject> first = runClient(url, QStringLiteral("start"));
        verifyChecks(first, 2);
        QJsonObject question;
        // If several lines carry a question, the last one wins.
        for (const QJsonObject &o : first)
            if (o.contains(QStringLiteral("question")))
                question = o.value(QStringLiteral("question")).toObject();
        QVERIFY(!question.isEmpty());
        // The port is saved before the kill so the restart binds it again and url, which embeds
        // it, reaches the new process.
        const quint16 port = m_port;
        killServer();
        QVERIFY(startServer(port));
        // The resume scenario receives the first run's question as compact JSON in its extra
        // argument, and must pass 3 checks against the restarted server.
        verifyChecks(runClient(url, QStringLiteral("resume"),
                               QString::fromUtf8(QJsonDocument(question).toJson(QJsonDocument::Compact))),
                     3);
    }
};

QTEST_GUILESS_MAIN(TestServerNode)
#include "tst_server_node.moc"
