/*
 * Runs TrainingSocketService against NodePeer, a separate WebSocket server, with a ManualClock so
 * that timers fire only when the test advances the clock. Each test starts its own peer and steers
 * it with JSON commands built by cmd. It then reads back the events the peer recorded, next to the
 * service's captured log. The tests check the handshake URL, message order, pings, a refused
 * handshake, malformed frames, each way a server can end a connection, a silent server and a
 * deliberate close.
 */
#include "log_capture.h"
#include "node_peer.h"
#include "manual_clock.h"
#include "services/training_socket_service.h"
#include "task_runner.h"
#include "test_support.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Builds a peer command from the extra fields plus "cmd". QJsonObject::insert replaces a "cmd"
// already present in extra, so name always decides the command.
QJsonObject cmd(const QString &name, const QJsonObject &extra = {})
{
    QJsonObject c = extra;
    c.insert(QStringLiteral("cmd"), name);
    return c;
}

// Returns the text of each frame the peer received, in the order the peer recorded them.
QStringList messages(NodePeer &peer)
{
    QStringList out;
    for (const QJsonObject &e : peer.events(QStringLiteral("message")))
        out << e.value(QStringLiteral("text")).toString();
    return out;
}

// Filters the captured log down to the service's disconnect lines, so other logging never changes
// the counts the tests compare.
QStringList disconnectLines()
{
    QStringList out;
    for (const QString &l : logcapture::lines())
        if (l.startsWith(QStringLiteral("[WS] 断线收尾")))
            out << l;
    return out;
}

} // namespace

// The practice socket against a WebSocket server that is not ours (Node.js, npm "ws").
class TestTrainingSocketNode : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        // Capture is installed once for the whole run, and init clears it before each test, so
        // each test sees only its own lines.
        logcapture::install();
    }
    void init() { logcapture::clear(); }

    void conversation()
    {
        NodePeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.why()));
        ManualClock clock;
        TrainingSocketService service(peer.url(), QStringLiteral("n0de token"), &clock);
        service.setLevel(QStringLiteral("beginner"));
        QSignalSpy incoming(&service, &TrainingSocketService::messageReceived);
        service.sendPractice(QStringLiteral("queued"));
        QCOMPARE(finishTask(service.open()), QString());
        QVERIFY(peer.waitForEvents("connection", 1));
        // The space in the token arrives encoded as "+". The level set before open appears as a
        // second query parameter.
        QCOMPARE(peer.events("connection")[0].value("url").toString(), QStringLiteral("/ws?token=n0de+token&level=beginner"));

        QVERIFY(peer.command(cmd("send", {{"text", "{\"type\":\"session\",\"session\":{\"status\":\"restored\"},\"usage\":{\"累计令牌\":5}}"}})));
        QTRY_COMPARE(incoming.count(), 1);
        QCOMPARE(incoming[0].at(0).value<PracticeMessage>().sessionStatus(), QStringLiteral("restored"));

        service.sendStart();
        service.sendPractice(QStringLiteral("我 think so"));
        QVERIFY(peer.waitForEvents("message", 3));
        QCOMPARE(messages(peer), (QStringList{"{\"type\":\"practice\",\"user_text\":\"queued\"}", "{\"type\":\"start\"}",
                                              "{\"type\":\"practice\",\"user_text\":\"我 think so\"}"}));

        // Answered pings keep the line up.
        for (int tick = 1; tick <= 5; ++tick) {
            // Each 15 s step must produce one more ping at the peer. The peer answers them, and a
            // guidance frame is pushed to prove the line still carries data. After five steps (75
            // s) the service is still connected and has logged no disconnect.
            clock.advance(15000);
            QVERIFY(peer.waitForEvents("ping", tick));
            QVERIFY(peer.command(cmd("send", {{"text", "{\"type\":\"guidance\"}"}})));
            QTRY_COMPARE(incoming.count(), 1 + tick);
        }
        QCOMPARE(service.state(), SocketState::connected);
        QVERIFY(disconnectLines().isEmpty());
    }

    void refusedHandshake()
    {
        NodePeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.why()));
        QVERIFY(peer.command(cmd("reject", {{"on", true}})));
        ManualClock clock;
        TrainingSocketService service(peer.url(), QStringLiteral("bad"), &clock);
        service.enableAutoReconnect();
        const QString error = finishTask(service.open());
        QVERIFY(!error.isEmpty());
        QVERIFY2(error.contains("401"), qPrintable(error));
        QCOMPARE(service.state(), SocketState::error);
        QCOMPARE(clock.msUntilNextTimeout(), 1000);

        // The server relents: the scheduled attempt connects.
        QVERIFY(peer.command(cmd("reject", {{"on", false}})));
        clock.advance(1000);
        QTRY_COMPARE(service.state(), SocketState::connected);
        // The refused attempt is not counted. The generation is 1 after the retry, whereas a
        // reconnect after a live connection reaches 2 in serverEndsTheConnection.
        QCOMPARE(service.generation(), 1);
    }

    void garbageFramesAreDropped()
    {
        NodePeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.why()));
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        QSignalSpy incoming(&service, &TrainingSocketService::messageReceived);
        QCOMPARE(finishTask(service.open()), QString());
        // The spy is created only after open, so any state change it sees would come from the
        // frames below; none is expected.
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);
        for (const char *text : {"", "{", "null", "[{\"type\":\"agent_text\"}]", "{\"type\":[\"agent_text\"]}",
                                 "{\"type\":\"AGENT_TEXT\"}", "{\"type\":\"pong\",\"text\":\"x\"}"})
            QVERIFY(peer.command(cmd("send", {{"text", QString::fromUtf8(text)}})));
        QVERIFY(peer.command(cmd("sendBinary", {{"text", "{\"type\":\"agent_text\"}"}})));
        QVERIFY(peer.command(cmd("send", {{"text", "{\"type\":\"agent_text\",\"text\":\"ok\"}"}})));
        QTRY_COMPARE(incoming.count(), 1);
        QCOMPARE(incoming[0].at(0).value<PracticeMessage>().text(), QStringLiteral("ok"));
        QCOMPARE(stateSpy.count(), 0);
    }

    // How the server ends the connection → the state the client reports; every way schedules
    // the first reconnect after 1 s, which then succeeds.
    void serverEndsTheConnection_data()
    {
        QTest::addColumn<QJsonObject>("command");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("reason");
        // The state travels as int because the data column is declared int. Every row expects
        // disconnected.
        const int disconnected = int(SocketState::disconnected);
        const QString done = QStringLiteral("stream done (server/network closed)");
        QTest::newRow("close 1000") << cmd("close", {{"code", 1000}}) << disconnected << done;
        QTest::newRow("close 1001") << cmd("close", {{"code", 1001}, {"reason", "going away"}}) << disconnected << done;
        QTest::newRow("close 4000") << cmd("close", {{"code", 4000}, {"reason", "会话已过期"}}) << disconnected << done;
        QTest::newRow("close without code") << cmd("close") << disconnected << done;
        QTest::newRow("tcp dropped") << cmd("terminate") << disconnected << done;
        // The client answers a broken frame by closing (1002): for it the stream has ended.
        QTest::newRow("not a websocket frame") << cmd("garbage") << disconnected << done;
    }
    void serverEndsTheConnection()
    {
        QFETCH(QJsonObject, command);
        QFETCH(int, state);
        QFETCH(QString, reason);
        NodePeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.why()));
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        service.enableAutoReconnect();
        QCOMPARE(finishTask(service.open()), QString());
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);

        QVERIFY(peer.command(command));
        // Exactly one state change is expected, whichever way the server ended the stream.
        QTRY_COMPARE(stateSpy.count(), 1);
        QCOMPARE(int(service.state()), state);
        QCOMPARE(disconnectLines().size(), 1);
        QVERIFY2(disconnectLines()[0].startsWith(QStringLiteral("[WS] 断线收尾，准备自动重连（原因：") + reason),
                 qPrintable(disconnectLines()[0]));
        // The line names the attempt number and the generation that was lost. Here that is the
        // first attempt, after generation 1.
        QVERIFY(disconnectLines()[0].endsWith(QStringLiteral("（第 1 次尝试，generation=1）")));
        QCOMPARE(clock.msUntilNextTimeout(), 1000);

        // Advancing exactly the scheduled 1000 ms fires the reconnect. The generation then becomes
        // 2 and the peer records a second connection.
        clock.advance(1000);
        QTRY_COMPARE(service.generation(), 2);
        QVERIFY(peer.waitForEvents("connection", 2));
        QCOMPARE(service.state(), SocketState::connected);
    }

    void silentServerIsGivenUp()
    {
        NodePeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.why()));
        // The peer stops answering pings, so every ping from here on goes unanswered.
        QVERIFY(peer.command(cmd("pongs", {{"on", false}})));
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        service.enableAutoReconnect();
        QCOMPARE(finishTask(service.open()), QString());
        // Three unanswered pings, at 15, 30 and 45 s, are tolerated with no disconnect line.
        for (int tick = 1; tick <= 3; ++tick) {
            clock.advance(15000);
            QVERIFY(peer.waitForEvents("ping", tick));
        }
        QVERIFY(disconnectLines().isEmpty());
        clock.advance(15000);
        QCOMPARE(disconnectLines(),
                 QStringList{"[WS] 断线收尾，准备自动重连（原因：心跳超时：连续 3 轮未收到 pong（≈45s））（第 1 次尝试，generation=1）"});
        QVERIFY(peer.waitForEvents("close", 1));
        QCOMPARE(peer.events("close")[0].value("code").toInt(), 1000);
        QCOMPARE(peer.events("ping").size(), 3);
    }

    void disconnectIsFinal()
    {
        NodePeer peer;
        QVERIFY2(peer.start(), qPrintable(peer.why()));
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        service.enableAutoReconnect();
        QCOMPARE(finishTask(service.open()), QString());
        // Unlike a server-side close, this close schedules nothing. Five minutes of clock time
        // bring no new connection, and no timer is left.
        QCOMPARE(finishTask(service.close()), QString());
        QVERIFY(peer.waitForEvents("close", 1));
        QCOMPARE(peer.events("close")[0].value("code").toInt(), 1000);
        QCOMPARE(service.state(), SocketState::disconnected);
        clock.advance(5 * 60 * 1000);
        // Gives the event loop real time for any reconnect attempt to reach the peer before the
        // connections are counted.
        QTest::qWait(100);
        QCOMPARE(peer.events("connection").size(), 1);
        QCOMPARE(clock.activeTimerCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTrainingSocketNode)
#include "tst_training_socket_node.moc"
