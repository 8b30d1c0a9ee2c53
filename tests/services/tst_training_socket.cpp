/*
 * Tests the practice WebSocket client against a LocalPeer server on localhost, with heartbeat,
 * handshake-timeout and reconnect timers driven by a ManualClock so protocol time moves only when
 * a test advances it. Each test builds its own peer, clock and service; open(), close(),
 * updateLevel() and updateBaseUrl() return tasks that finishTask runs to their end and turns into
 * an error text. Log output is captured once for the whole run and cleared before each test, so
 * log checks see only that test's lines. The cases cover connect URIs, the outgoing queue,
 * heartbeat give-up, back-off, incoming size caps, frame filtering, disposal and certificate
 * checking.
 */
#include "protocol/wire_format_error.h"
#include "services/socket_state_notifier.h"
#include "services/training_socket_error.h"
#include "services/training_socket_service.h"

#include "local_peer.h"
#include "log_capture.h"
#include "manual_clock.h"
#include "task_runner.h"
#include "test_support.h"

#include <QCoroTask>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QtTest>

namespace {

// Runs open() to its end; returns the error text, or "" on success.
QString connectAndWait(TrainingSocketService &service)
{
    return finishTask(service.open());
}

// Takes the first argument of each recorded stateChanged emission, in the order they were emitted.
QList<SocketState> states(const QSignalSpy &spy)
{
    QList<SocketState> out;
    for (const auto &args : spy)
        out << args.at(0).value<SocketState>();
    return out;
}

// Keeps the captured log lines with the given prefix, in their original order.
QStringList linesStartingWith(const QString &prefix)
{
    QStringList out;
    for (const QString &l : logcapture::lines())
        if (l.startsWith(prefix))
            out << l;
    return out;
}

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer s;
    // Port 0 lets the system choose a free port, which is released again by close().
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}

// Expected wire form of a practice frame; %1 is inserted without JSON escaping, so it only fits
// plain arguments such as m5.
const QString practice = QStringLiteral("{\"type\":\"practice\",\"user_text\":\"%1\"}");

} // namespace

// The practice socket against an in-process QWebSocketServer, with protocol time on a ManualClock.
class TestTrainingSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        // Capture is installed once for the run; init clears it before each test.
        logcapture::install();
    }
    void init() { logcapture::clear(); }

    void connectUri_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("expected");
        // The rows show the rules: empty values add no parameter, token goes before level, an
        // existing level is replaced where it stands while a new token is appended, new values are
        // form encoded (space as +, everything else percent-encoded from UTF-8) and an existing
        // encoded query passes through unchanged.
        QTest::newRow("guest, no level") << "ws://h.example:1/ws" << "" << "" << "ws://h.example:1/ws";
        QTest::newRow("guest") << "ws://h.example/ws" << "" << "beginner" << "ws://h.example/ws?level=beginner";
        QTest::newRow("token before level") << "wss://h.example/ws" << "t0k" << "advanced" << "wss://h.example/ws?token=t0k&level=advanced";
        QTest::newRow("existing kept in place") << "ws://h.example/ws?a=1&level=x&b=2" << "t" << "advanced"
                                                << "ws://h.example/ws?a=1&level=advanced&b=2&token=t";
        QTest::newRow("form encoded") << "ws://h.example/ws" << "a b/+é&=" << "" << "ws://h.example/ws?token=a+b%2F%2B%C3%A9%26%3D";
        QTest::newRow("existing encoded value") << "ws://h.example/ws?q=x+y%21" << "" << "" << "ws://h.example/ws?q=x+y%21";
    }
    void connectUri()
    {
        QFETCH(QString, base);
        QFETCH(QString, token);
        QFETCH(QString, level);
        QFETCH(QString, expected);
        ManualClock clock;
        TrainingSocketService service(base, token, &clock);
        service.setLevel(level);
        // FullyEncoded compares the exact escapes rather than a decoded form.
        QCOMPARE(service.connectUri().toString(QUrl::FullyEncoded), expected);
    }

    void handshakeSucceeds()
    {
        LocalPeer peer;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QStringLiteral("secret-t0ken"), &clock);
        SocketStateNotifier dot(&service);
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);
        QSignalSpy dotSpy(&dot, &SocketStateNotifier::valueChanged);
        QCOMPARE(dot.value(), SocketState::disconnected);

        // A second connect() during the handshake returns at once and opens nothing.
        auto first = service.open();
        auto second = service.open();
        // The second task is already finished, so it is never driven and opens nothing.
        QVERIFY(second.isReady());
        QCOMPARE(finishTask(std::move(first)), QString());

        // Exactly two transitions, both from the single handshake.
        QCOMPARE(states(stateSpy), (QList<SocketState>{SocketState::connecting, SocketState::connected}));
        QCOMPARE(dot.value(), SocketState::connected);
        QCOMPARE(dotSpy.count(), 2);
        // generation counts successful connections: 0 after a failed handshake, 1 after the first
        // success, 2 after a reconnect.
        QCOMPARE(service.generation(), 1);
        QCOMPARE(peer.requestUrls.size(), 1);
        // With setLevel never called, the level sent is intermediate.
        QCOMPARE(peer.requestUrls[0].query(), QStringLiteral("token=secret-t0ken&level=intermediate"));
        QCOMPARE(logcapture::lines(),
                 QStringList{QStringLiteral("[WS] 连接已建立（generation=1，地址=%1）").arg(peer.url())});
        // Once connected, the only timer due is the 15 s heartbeat.
        QCOMPARE(clock.msUntilNextTimeout(), 15000); // the heartbeat

        // connect() while connected changes nothing.
        QCOMPARE(connectAndWait(service), QString());
        QCOMPARE(stateSpy.count(), 2);
        QCOMPARE(peer.requestUrls.size(), 1);

        service.sendStart();
        service.sendPractice(QStringLiteral("apple 苹果 \"quoted\""));
        // QTRY_COMPARE keeps the event loop running because frames reach the peer asynchronously;
        // the quotes are JSON escaped while the Chinese text passes through as is.
        QTRY_COMPARE(peer.received,
                     (QStringList{"{\"type\":\"start\"}",
                                  "{\"type\":\"practice\",\"user_text\":\"apple 苹果 \\\"quoted\\\"\"}"}));
        // The token is in the request query, yet no captured log line may contain it.
        for (const QString &line : logcapture::lines())
            QVERIFY2(!line.contains("secret-t0ken"), qPrintable(line));
    }

    void handshakeFails_data()
    {
        QTest::addColumn<bool>("refused"); // else: nothing listens
        QTest::newRow("refused by the server") << true;
        QTest::newRow("unreachable") << false;
    }
    void handshakeFails()
    {
        QFETCH(bool, refused);
        LocalPeer peer;
        // refuse makes a listening peer reject the upgrade; in the unreachable row the peer binds
        // a closed port and is then stopped, so nothing answers at all.
        peer.refuse = true;
        QVERIFY(peer.listen(refused ? 0 : closedPort()));
        if (!refused)
            peer.stop();
        ManualClock clock;
        TrainingSocketService service(peer.url(), QStringLiteral("tok"), &clock);
        service.enableAutoReconnect();
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);

        const QString error = connectAndWait(service);
        QVERIFY(!error.isEmpty());
        QCOMPARE(service.state(), SocketState::error);
        QCOMPARE(states(stateSpy), (QList<SocketState>{SocketState::connecting, SocketState::error}));
        // A failed handshake does not advance generation.
        QCOMPARE(service.generation(), 0);
        QCOMPARE(logcapture::lines(),
                 QStringList{QStringLiteral("[WS] 连接失败（握手/网络不可达）：%1；将自动重连").arg(error)});
        // The first back-off is 1 s, and no heartbeat runs without a connection.
        QCOMPARE(clock.activeTimerCount(), 1); // only the reconnect, no heartbeat
        QCOMPARE(clock.msUntilNextTimeout(), 1000);
    }

    void failureWithoutAutoReconnectSchedulesNothing()
    {
        ManualClock clock;
        TrainingSocketService service(QStringLiteral("ws://127.0.0.1:%1/ws").arg(closedPort()), QString(), &clock);
        QVERIFY(!connectAndWait(service).isEmpty());
        // Without enableAutoReconnect a failure leaves no timer of any kind.
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void outboxKeepsTheLastTwentyAndSendsThemFirst()
    {
        LocalPeer peer;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        // Twenty-one messages, m0 to m20, are queued before any connection; only the last twenty
        // are kept, so m0 is dropped.
        for (int i = 0; i <= 20; ++i)
            service.sendPractice(QStringLiteral("m%1").arg(i));
        // A listener that writes as soon as it hears of the connection comes after the queue.
        connect(&service, &TrainingSocketService::stateChanged, this, [&service](SocketState s) {
            if (s == SocketState::connected)
                service.sendStart();
        });
        // Sent during the handshake: written to the new channel (so it evicts nothing from the
        // queue) and delivered right after the queued messages.
        auto connecting = service.open();
        QCOMPARE(service.state(), SocketState::connecting);
        service.sendPractice(QStringLiteral("during"));
        QCOMPARE(finishTask(std::move(connecting)), QString());
        // Expected order: m1 to m20 from the queue, then during, then the start frame written by
        // the connected handler.
        QStringList expected;
        for (int i = 1; i <= 20; ++i)
            expected << practice.arg(QStringLiteral("m%1").arg(i));
        expected << practice.arg(QStringLiteral("during")) << QStringLiteral("{\"type\":\"start\"}");
        QTRY_COMPARE(peer.received, expected);
        // An empty token adds no token parameter, leaving only the level.
        QCOMPARE(peer.requestUrls[0].query(), QStringLiteral("level=intermediate"));
    }

    void heartbeatKeepsAnAnsweredConnection()
    {
        LocalPeer peer;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        QSignalSpy incoming(&service, &TrainingSocketService::messageReceived);
        QCOMPARE(connectAndWait(service), QString());
        // Eight answered rounds of 15 s each, more than the three unanswered rounds that end the
        // connection in the next test.
        for (int tick = 1; tick <= 8; ++tick) {
            clock.advance(15000);
            // Waiting for each ping before sending the marker keeps one round finished before the
            // clock moves again.
            QTRY_COMPARE(peer.pings, tick);
            // The marker travels behind the pong, so the pong has been handled when it arrives.
            peer.sendToClient(QStringLiteral("{\"type\":\"guidance\",\"text\":\"%1\"}").arg(tick));
            QTRY_COMPARE(incoming.count(), tick);
        }
        QCOMPARE(service.state(), SocketState::connected);
        // Still a single upgrade request: the connection was never replaced.
        QCOMPARE(peer.requestUrls.size(), 1);
        QVERIFY(linesStartingWith("[WS] 断线收尾").isEmpty());
        // "pong" is consumed, never passed on.
        for (const auto &args : incoming)
            QCOMPARE(args.at(0).value<PracticeMessage>().type(), QStringLiteral("guidance"));
    }

    void heartbeatGivesUpAtFourthUnansweredTick()
    {
        LocalPeer peer;
        peer.answerPings = false;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        service.enableAutoReconnect();
        QCOMPARE(connectAndWait(service), QString());
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);

        // Three pings go out and none is answered.
        for (int tick = 1; tick <= 3; ++tick) {
            clock.advance(15000);
            QTRY_COMPARE(peer.pings, tick);
        }
        QVERIFY(linesStartingWith("[WS] 断线收尾").isEmpty());
        // One millisecond short of the fourth tick nothing has been torn down yet.
        clock.advance(14999);
        QVERIFY(linesStartingWith("[WS] 断线收尾").isEmpty());
        // The fourth tick, 45 s after the first unanswered ping, gives up instead of pinging
        // again.
        clock.advance(1); // 45 s after the first unanswered ping
        QCOMPARE(linesStartingWith("[WS] 断线收尾"),
                 QStringList{"[WS] 断线收尾，准备自动重连（原因：心跳超时：连续 3 轮未收到 pong（≈45s））（第 1 次尝试，generation=1）"});
        // No fourth ping is sent.
        QCOMPARE(peer.pings, 3);
        // The connection is declared dead: the state leaves `connected` at once.
        QCOMPARE(service.state(), SocketState::error);
        // The only transition is straight from connected to error.
        QCOMPARE(states(stateSpy), QList<SocketState>{SocketState::error});
        // The client side closes with code 1000, a normal closure.
        QTRY_COMPARE(peer.clientCloseCodes, QList<int>{1000});

        // The reconnect waits the first back-off step of 1 s, and its success raises generation to
        // 2.
        QCOMPARE(clock.msUntilNextTimeout(), 1000);
        clock.advance(1000);
        QTRY_COMPARE(service.generation(), 2);
        QCOMPARE(states(stateSpy),
                 (QList<SocketState>{SocketState::error, SocketState::connecting, SocketState::connected}));
    }

    // Without automatic reconnection nothing would ever move the state on: it must not stay
    // `connected` for a connection that was given up.
    void heartbeatTimeoutWithoutReconnectLeavesConnected()
    {
        LocalPeer peer;
        peer.answerPings = false;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        QCOMPARE(connectAndWait(service), QString());
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);
        for (int tick = 1; tick <= 3; ++tick) {
            clock.advance(15000);
            QTRY_COMPARE(peer.pings, tick);
        }
        clock.advance(15000);
        QCOMPARE(linesStartingWith("[WS] 断线收尾").size(), 1);
        QCOMPARE(service.state(), SocketState::error);
        QCOMPARE(states(stateSpy), QList<SocketState>{SocketState::error});
        // With auto-reconnect off, giving up leaves no timer running.
        QCOMPARE(clock.activeTimerCount(), 0);
        QTRY_COMPARE(peer.clientCloseCodes, QList<int>{1000});
    }

    // An upgrade that is never answered fails after the handshake limit like a refused one
    // (state `error`, back-off); what was written meanwhile goes back to the queue, whose limit
    // of 20 holds, and is sent after the next successful handshake.
    void unansweredHandshakeTimesOutAndKeepsWhatWasWritten()
    {
        // Held in a unique_ptr so it can be destroyed mid-test and its port taken over by a
        // LocalPeer.
        auto silent = std::make_unique<QTcpServer>();
        QVERIFY(silent->listen(QHostAddress::LocalHost));
        const quint16 port = silent->serverPort();
        ManualClock clock;
        TrainingSocketService service(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port), QString(), &clock);
        service.enableAutoReconnect();
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);
        // queued enters the queue before open(); a0 to a29 are written after the TCP connection is
        // accepted but while the upgrade is still unanswered.
        service.sendPractice(QStringLiteral("queued"));
        auto task = service.open();
        QTRY_VERIFY(silent->hasPendingConnections());
        for (int i = 0; i < 30; ++i)
            service.sendPractice(QStringLiteral("a%1").arg(i));
        // The handshake limit is the only timer due at this point.
        QCOMPARE(clock.msUntilNextTimeout(), qint64(TrainingSocketService::handshakeTimeoutMs));
        // One millisecond short of the limit the open task is still pending and the state is still
        // connecting.
        clock.advance(TrainingSocketService::handshakeTimeoutMs - 1);
        QVERIFY(!task.isReady());
        QCOMPARE(service.state(), SocketState::connecting);
        clock.advance(1);
        QVERIFY(task.isReady());
        QVERIFY(!finishTask(std::move(task)).isEmpty());
        QCOMPARE(service.state(), SocketState::error);
        QCOMPARE(states(stateSpy), (QList<SocketState>{SocketState::connecting, SocketState::error}));
        QCOMPARE(linesStartingWith("[WS] 连接失败").size(), 1);
        // The handshake timer has ended and only the 1 s reconnect timer remains.
        QCOMPARE(clock.activeTimerCount(), 1); // the reconnect only
        QCOMPARE(clock.msUntilNextTimeout(), 1000);

        // The silent server is freed before the peer binds the same port, so the reconnect reaches
        // a real server.
        silent.reset();
        LocalPeer peer;
        QVERIFY(peer.listen(port));
        clock.advance(1000);
        QTRY_COMPARE(service.generation(), 1);
        QStringList expected;
        // Of the 31 messages written (queued plus a0 to a29), only the last twenty, a10 to a29,
        // survive the queue limit.
        for (int i = 10; i < 30; ++i)
            expected << practice.arg(QStringLiteral("a%1").arg(i));
        QTRY_COMPARE(peer.received, expected);
    }

    // Every listener gets every frame; one that stops at a member of the wrong type keeps its
    // error to itself.
    void oneListenersTypeErrorStaysWithIt()
    {
        LocalPeer peer;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        QCOMPARE(connectAndWait(service), QString());
        QStringList firstRead;
        QStringList secondSaw;
        // This listener reads text, so it stops at the two frames whose text is not a string and
        // records only end.
        service.addMessageListener(this, [&firstRead](const PracticeMessage &m) {
            firstRead << m.text();
        });
        // This listener reads only the type, so it sees all three frames.
        service.addMessageListener(this, [&secondSaw](const PracticeMessage &m) {
            secondSaw << m.type().value_or(QStringLiteral("?"));
        });
        peer.sendToClient(QStringLiteral("{\"type\":\"agent_text\",\"text\":1}"));
        peer.sendToClient(QStringLiteral("{\"type\":\"guidance\",\"text\":[\"x\"]}"));
        peer.sendToClient(QStringLiteral("{\"type\":\"agent_text\",\"text\":\"end\"}"));
        // Waiting on the listener that sees every frame ensures all three have been handled before
        // checking the other one.
        QTRY_COMPARE(secondSaw.size(), 3);
        QCOMPARE(secondSaw, (QStringList{"agent_text", "guidance", "agent_text"}));
        QCOMPARE(firstRead, QStringList{"end"});
        QCOMPARE(service.state(), SocketState::connected);
    }

    // A message beyond the cap is refused before it is delivered (the client closes with 1009);
    // one just below it arrives whole.
    void incomingMessagesAreCapped_data()
    {
        QTest::addColumn<qint64>("textBytes");
        QTest::addColumn<bool>("delivered");
        // Sizes are bytes of the whole frame; the filler is ASCII x, so characters and bytes
        // agree.
        QTest::newRow("below the cap") << TrainingSocketService::maxIncomingMessageBytes - 100 << true;
        QTest::newRow("above the cap") << TrainingSocketService::maxIncomingMessageBytes + 1 << false;
        QTest::newRow("far above the cap") << 17 * TrainingSocketService::maxIncomingMessageBytes << false;
    }
    void incomingMessagesAreCapped()
    {
        QFETCH(qint64, textBytes);
        QFETCH(bool, delivered);
        LocalPeer peer;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        QSignalSpy incoming(&service, &TrainingSocketService::messageReceived);
        QCOMPARE(connectAndWait(service), QString());
        const QString prefix = QStringLiteral("{\"type\":\"agent_text\",\"text\":\"");
        // The prefix is 29 characters and the closing quote and brace add 2, so the filler is
        // textBytes minus 31 and the whole frame is exactly textBytes long.
        peer.sendToClient(prefix + QString(textBytes - prefix.size() - 2, QLatin1Char('x')) + QStringLiteral("\"}"));
        if (delivered) {
            QTRY_COMPARE(incoming.count(), 1);
            QCOMPARE(qint64(incoming.at(0).at(0).value<PracticeMessage>().text().size()), qint64(textBytes - prefix.size() - 2));
            QCOMPARE(service.state(), SocketState::connected);
        } else {
            // The refusal shows up as a client close with 1009, message too big.
            QTRY_COMPARE(peer.clientCloseCodes, QList<int>{1009});
            QCOMPARE(incoming.count(), 0);
            QVERIFY(service.state() != SocketState::connected);
        }
    }

    // The endpoint is logged with its credentials masked, whatever form they take.
    void connectedLineMasksCredentials()
    {
        LocalPeer peer;
        QVERIFY(peer.listen());
        ManualClock clock;
        // Credentials appear in three forms: user info with a password, a query value and a
        // fragment.
        const QString url = QStringLiteral("ws://u:SECRET1@127.0.0.1:%1/ws?auth_token=SECRET2#SECRET3").arg(peer.port());
        TrainingSocketService service(url, QString(), &clock);
        QCOMPARE(connectAndWait(service), QString());
        // The whole user info, the auth_token value and the fragment each become ***, while
        // scheme, host, port, path and the parameter name stay visible.
        QCOMPARE(logcapture::lines(),
                 QStringList{QStringLiteral("[WS] 连接已建立（generation=1，地址=ws://***@127.0.0.1:%1/ws?auth_token=***#***）")
                                 .arg(peer.port())});
    }

    void backoffDoublesToThirtySecondsAndResetsAfterSuccess()
    {
        const quint16 port = closedPort();
        ManualClock clock;
        TrainingSocketService service(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port), QString(), &clock);
        service.enableAutoReconnect();
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);
        // Counts the error states recorded so far, one per failed attempt.
        const auto errors = [&stateSpy] { return states(stateSpy).count(SocketState::error); };

        QVERIFY(!connectAndWait(service).isEmpty());
        QList<qint64> delays;
        // Eight failures in a row; each delay is read from the clock, and one millisecond before
        // it no new attempt has started.
        for (int attempt = 1; attempt <= 8; ++attempt) {
            QCOMPARE(clock.activeTimerCount(), 1);
            const qint64 delay = clock.msUntilNextTimeout();
            delays << delay;
            clock.advance(delay - 1);
            QCOMPARE(errors(), attempt); // not yet
            clock.advance(1);
            // At the timeout the attempt starts at once; its failure arrives asynchronously, hence
            // the QTRY.
            QCOMPARE(service.state(), SocketState::connecting);
            QTRY_COMPARE(errors(), attempt + 1);
        }
        // Doubling from 1 s gives 1, 2, 4, 8 and 16 s; the next step, 32 s, would exceed the 30 s
        // ceiling, so every later delay stays at 30 s.
        QCOMPARE(delays, (QList<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));

        LocalPeer peer;
        // A peer on the same port lets the ninth attempt succeed.
        QVERIFY(peer.listen(port));
        clock.advance(clock.msUntilNextTimeout());
        QTRY_COMPARE(service.state(), SocketState::connected);
        // A close from the server side after that success restarts the back-off at 1 s, and the
        // teardown line reports it as attempt 1.
        peer.client()->close(QWebSocketProtocol::CloseCodeGoingAway);
        QTRY_COMPARE(service.state(), SocketState::disconnected);
        QCOMPARE(clock.msUntilNextTimeout(), 1000);
        QCOMPARE(linesStartingWith("[WS] 流结束").size(), 1);
        QCOMPARE(linesStartingWith("[WS] 断线收尾").last(),
                 QStringLiteral("[WS] 断线收尾，准备自动重连（原因：stream done (server/network closed)）（第 1 次尝试，generation=1）"));
    }

    // The production clock: the first reconnect really comes about a second after the failure.
    void realTimersDriveTheReconnect()
    {
        // No clock argument, so the service runs on real timers.
        TrainingSocketService service(QStringLiteral("ws://127.0.0.1:%1/ws").arg(closedPort()));
        service.enableAutoReconnect();
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!connectAndWait(service).isEmpty());
        // The two errors are the first failure and the failure of the first reconnect; 15 s bounds
        // the wait.
        QTRY_COMPARE_WITH_TIMEOUT(states(stateSpy).count(SocketState::error), 2, 15000);
        // 900 ms leaves some tolerance below the 1 s back-off.
        QVERIFY2(elapsed.elapsed() >= 900, qPrintable(QString::number(elapsed.elapsed())));
        // dispose stops the pending reconnect, as disposeSilencesAndStops shows, before the
        // service goes out of scope.
        service.dispose();
    }

    void updateLevelReconnectsOnlyForANewLevel()
    {
        LocalPeer peer;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QStringLiteral("tk"), &clock);
        service.enableAutoReconnect();
        QCOMPARE(connectAndWait(service), QString());

        // The current level and an empty level both finish at once without reconnecting.
        auto same = service.updateLevel(QStringLiteral("intermediate"));
        QVERIFY(same.isReady());
        auto empty = service.updateLevel(QString());
        QVERIFY(empty.isReady());
        QCOMPARE(service.generation(), 1);

        // A new level reconnects: a second upgrade request carries the new level and the old
        // connection is closed with 1000.
        QCOMPARE(finishTask(service.updateLevel(QStringLiteral("advanced"))), QString());
        QCOMPARE(service.generation(), 2);
        QCOMPARE(service.state(), SocketState::connected);
        QCOMPARE(peer.requestUrls.size(), 2);
        QCOMPARE(peer.requestUrls[1].query(), QStringLiteral("token=tk&level=advanced"));
        QTRY_COMPARE(peer.clientCloseCodes, QList<int>{1000});
        // Reconnection is still on after the level change.
        peer.client()->close();
        QTRY_COMPARE(service.state(), SocketState::disconnected);
        QCOMPARE(clock.msUntilNextTimeout(), 1000);
    }

    void updateBaseUrlMovesTheConnection()
    {
        LocalPeer a, b;
        QVERIFY(a.listen());
        QVERIFY(b.listen());
        ManualClock clock;
        TrainingSocketService service(a.url(), QString(), &clock);
        QCOMPARE(connectAndWait(service), QString());
        // The URL is trimmed before comparing, so the padded current URL counts as no change.
        QVERIFY(service.updateBaseUrl("  " + a.url() + " ").isReady());
        QCOMPARE(finishTask(service.updateBaseUrl(" " + b.url())), QString());
        QCOMPARE(service.baseUrl(), b.url());
        QCOMPARE(b.requestUrls.size(), 1);
        QTRY_COMPARE(a.clientCloseCodes, QList<int>{1000});
        QCOMPARE(service.generation(), 2);
    }

    void disconnectMeansNoReconnect()
    {
        LocalPeer peer;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        service.enableAutoReconnect();
        QCOMPARE(connectAndWait(service), QString());

        // A deliberate close ends disconnected with no timer, and the stream-end line is not
        // logged.
        QCOMPARE(finishTask(service.close()), QString());
        QCOMPARE(service.state(), SocketState::disconnected);
        QCOMPARE(logcapture::lines().last(), QStringLiteral("[WS] 主动断开连接（关闭自动重连）"));
        QTRY_COMPARE(peer.clientCloseCodes, QList<int>{1000});
        QCOMPARE(clock.activeTimerCount(), 0);
        QVERIFY(linesStartingWith("[WS] 流结束").isEmpty());

        // Messages sent now wait in the queue; nothing reconnects to deliver them.
        service.sendPractice(QStringLiteral("later"));
        // Ten minutes of clock time plus a short real wait show that nothing reconnects.
        clock.advance(10 * 60 * 1000);
        QTest::qWait(50);
        QCOMPARE(peer.requestUrls.size(), 1);
        QVERIFY(peer.received.isEmpty());

        // A pending reconnect is cancelled, and the queue emptied, by disconnect() as well.
        service.enableAutoReconnect();
        QCOMPARE(connectAndWait(service), QString());
        // Connecting again delivers the message that waited in the queue.
        QTRY_COMPARE(peer.received, QStringList{practice.arg("later")});
        service.sendPractice(QStringLiteral("sent"));
        // The abort leaves one reconnect timer; lost is queued while disconnected, and close()
        // then discards it together with the timer.
        peer.client()->abort();
        QTRY_COMPARE(clock.activeTimerCount(), 1);
        service.sendPractice(QStringLiteral("lost"));
        QCOMPARE(finishTask(service.close()), QString());
        QCOMPARE(clock.activeTimerCount(), 0);
        service.enableAutoReconnect();
        QCOMPARE(connectAndWait(service), QString());
        service.sendStart();
        QTRY_COMPARE(peer.received.last(), QStringLiteral("{\"type\":\"start\"}"));
        QVERIFY(!peer.received.contains(practice.arg("lost")));
    }

    void serverFramesFiltered()
    {
        LocalPeer peer;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        QSignalSpy incoming(&service, &TrainingSocketService::messageReceived);
        QCOMPARE(connectAndWait(service), QString());
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);

        // Of these eleven text frames only three are passed on: the agent_text with a numeric
        // text, the guidance and the session frame; the rest are not JSON, not objects, lack a
        // string type, name an unknown type or are pong.
        for (const char *frame : {"not json", "[1,2]", "\"agent_text\"", "{\"type\":5}", "{\"type\":\"unknown\"}",
                                  "{\"type\":\"pong\"}", "{\"text\":\"no type\"}", "{\"type\":\"agent_text\"",
                                  "{\"type\":\"agent_text\",\"text\":1}", "{\"type\":\"guidance\"}",
                                  "{\"type\":\"session\",\"session\":{\"status\":\"new\"}}"})
            peer.sendToClient(QString::fromUtf8(frame));
        // A binary frame is dropped even though its body is a valid frame.
        peer.client()->sendBinaryMessage("{\"type\":\"agent_text\"}");
        peer.sendToClient(QStringLiteral("{\"type\":\"agent_text\",\"text\":\"end\"}"));
        // A listener that stops at a wrongly typed member does not end the connection.
        connect(&service, &TrainingSocketService::messageReceived, this, [](const PracticeMessage &m) { (void)m.text(); });
        // The fourth delivered frame is the closing agent_text with text end.
        QTRY_COMPARE(incoming.count(), 4);
        QStringList types;
        for (const auto &args : incoming)
            types << args.at(0).value<PracticeMessage>().type().value_or("?");
        // A wrong member type is the reader's business: the frame itself is delivered.
        QCOMPARE(types, (QStringList{"agent_text", "guidance", "session", "agent_text"}));
        QCOMPARE(incoming.last().at(0).value<PracticeMessage>().text(), QStringLiteral("end"));
        // No dropped frame changes the state.
        QCOMPARE(stateSpy.count(), 0);
        QCOMPARE(service.state(), SocketState::connected);
    }

    void disposeSilencesAndStops()
    {
        LocalPeer peer;
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QString(), &clock);
        service.enableAutoReconnect();
        QCOMPARE(connectAndWait(service), QString());
        QSignalSpy stateSpy(&service, &TrainingSocketService::stateChanged);
        QSignalSpy incoming(&service, &TrainingSocketService::messageReceived);
        // After dispose the frame sent next is neither delivered nor reported, and the move to
        // disconnected emits no stateChanged.
        service.dispose();
        peer.sendToClient(QStringLiteral("{\"type\":\"agent_text\"}"));
        QTRY_COMPARE(peer.clientCloseCodes, QList<int>{1000});
        QTest::qWait(50);
        QCOMPARE(stateSpy.count(), 0);
        QCOMPARE(incoming.count(), 0);
        QCOMPARE(clock.activeTimerCount(), 0);
        QCOMPARE(service.state(), SocketState::disconnected);
        // Disposed for good: opening again fails at once and opens nothing.
        auto reopen = service.open();
        QVERIFY(reopen.isReady());
        QCOMPARE(finishTask(std::move(reopen)), QStringLiteral("service disposed"));
        // Still only the one upgrade request from before dispose.
        QCOMPARE(peer.requestUrls.size(), 1);
        QCOMPARE(stateSpy.count(), 0);
    }

    void destroyedDuringHandshake()
    {
        // A server that accepts TCP but never answers the upgrade keeps the handshake open.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ManualClock clock;
        auto *service = new TrainingSocketService(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.serverPort()),
                                                  QString(), &clock);
        auto task = service->open();
        QTRY_VERIFY(silent.hasPendingConnections());
        QCOMPARE(service->state(), SocketState::connecting);
        // Deleting the service mid-handshake finishes the pending open task with an error.
        delete service;
        QVERIFY(task.isReady());
        QVERIFY(!finishTask(std::move(task)).isEmpty());
    }

    void disconnectDuringHandshake()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        ManualClock clock;
        TrainingSocketService service(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.serverPort()), QString(), &clock);
        service.enableAutoReconnect();
        auto task = service.open();
        QTRY_VERIFY(silent.hasPendingConnections());
        // close() during the handshake fails the open task and, with auto-reconnect on, leaves no
        // timer.
        QCOMPARE(finishTask(service.close()), QString());
        QVERIFY(task.isReady());
        QVERIFY(!finishTask(std::move(task)).isEmpty());
        QCOMPARE(service.state(), SocketState::disconnected);
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void wssRejectsAnUntrustedCertificate()
    {
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                  dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
        if (!openssl.waitForStarted())
            QSKIP("openssl is not installed");
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        QFile certFile(dir.filePath("cert.pem")), keyFile(dir.filePath("key.pem"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
        // The server asks the client for no certificate.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);

        LocalPeer peer(QWebSocketServer::SecureMode);
        peer.server().setSslConfiguration(tls);
        QVERIFY(peer.listen());
        ManualClock clock;
        TrainingSocketService service(peer.url(), QStringLiteral("tk"), &clock);
        const QString error = connectAndWait(service);
        // The client uses default trust, so the self-signed certificate fails verification and no
        // upgrade request reaches the server.
        QVERIFY2(!error.isEmpty(), "a self-signed certificate must not be trusted");
        QCOMPARE(service.state(), SocketState::error);
        QVERIFY(peer.requestUrls.isEmpty());
    }
};

// Runs with a QCoreApplication, whose event loop is enough for the sockets and timers these tests
// use.
QTEST_GUILESS_MAIN(TestTrainingSocket)
#include "tst_training_socket.moc"
