/*
 * Runs every case twice, once on SQLite and once on PostgreSQL, through the global backend rows; a
 * PostgresServer is started once for the whole run. freshConnection hands each case its own new,
 * empty database, so no case sees another's rows. The cases cover the Store directly (schema and
 * migration, users, tokens, practice data, guest purge) and the WalCheckpointer on SQLite. They
 * also cover the StoreWorker queue (ordering, commit before done, group rollback, draining on
 * destruction), plus the whole server through a ServerFixture and WebSockets.
 */
#include "postgres_server.h"
#include "server_fixture.h"
#include "test_support.h"

#include "credentials.h"
#include "practice_session.h"
#include "store.h"
#include "store_worker.h"
#include "wal_checkpointer.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <future>

// The same cases against SQLite and against a real PostgreSQL: one schema, one set of statements.
class TestServerStore : public QObject
{
    Q_OBJECT

    PostgresServer m_postgres;
    QTemporaryDir m_dir;
    // One counter across both backend passes keeps database names unique, since the SQLite files
    // all live in m_dir.
    int m_counter = 0;

    // A fresh, empty database of the row's kind.
    QString freshConnection()
    {
        QFETCH_GLOBAL(QString, backend);
        const QString name = QStringLiteral("t%1").arg(++m_counter);
        if (backend == QLatin1String("postgres"))
            return m_postgres.createDatabase(name);
        // A SQLite connection is the "sqlite:" prefix plus a file path; checkpointsKeepTheLogShort
        // strips those seven characters to find the log file.
        return QStringLiteral("sqlite:") + m_dir.filePath(name + QStringLiteral(".sqlite3"));
    }

private slots:
    void initTestCase_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgres") << QStringLiteral("postgres");
    }
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        const QString why = m_postgres.start();
        // If PostgreSQL cannot start, the whole test case fails with its reason.
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void cleanupTestCase() { m_postgres.stop(); }

    void opensAtTheNewestSchema()
    {
        const QString conn = freshConnection();
        auto store = Store::open(conn, m_dir.path());
        QCOMPARE(store->schemaVersion(), Store::latestSchemaVersion());
        QFETCH_GLOBAL(QString, backend);
        QCOMPARE(store->driver() == Store::Driver::postgres, backend == QLatin1String("postgres"));
        // Opening again changes nothing.
        store.reset();
        store = Store::open(conn, m_dir.path());
        QCOMPARE(store->schemaVersion(), Store::latestSchemaVersion());
    }

    void migratesAnOlderSchemaKeepingData()
    {
        const QString conn = freshConnection();
        {
            // The third argument opens at schema version 1; the user and familiarity written there
            // must survive the upgrade in the next open.
            auto old = Store::open(conn, m_dir.path(), 1);
            QCOMPARE(old->schemaVersion(), 1);
            QVERIFY(old->createUser(QStringLiteral("amy"), QStringLiteral("h"), QStringLiteral("艾米"), 1));
            old->saveFamiliarity(QStringLiteral("user:1"), 1, {3, PracticeDirection::zh2en}, {0.5, 1}, 1);
        }
        auto store = Store::open(conn, m_dir.path());
        QCOMPARE(store->schemaVersion(), Store::latestSchemaVersion());
        QCOMPARE(store->userByName(QStringLiteral("amy"))->nickname, QStringLiteral("艾米"));
        QCOMPARE(store->familiarity(QStringLiteral("user:1"), 1).value({3, PracticeDirection::zh2en}).score, 0.5);
        // A table of the later step is there.
        store->saveRound(QStringLiteral("user:1"), "{}", 5);
        QCOMPARE(store->round(QStringLiteral("user:1"))->updatedAt, 5);
    }

    void users_data()
    {
        QTest::addColumn<QString>("username");
        QTest::newRow("plain") << QStringLiteral("bob");
        QTest::newRow("chinese") << QStringLiteral("小明");
        // Names with quotes, SQL comment marks or LIKE wildcards must be stored and found verbatim
        // and match only themselves.
        QTest::newRow("quote and drop") << QStringLiteral("x'); DROP TABLE users; --");
        QTest::newRow("or true") << QStringLiteral("' OR '1'='1");
        QTest::newRow("percent and underscore") << QStringLiteral("a%_b");
    }
    void users()
    {
        QFETCH(QString, username);
        auto store = Store::open(freshConnection(), m_dir.path());
        QVERIFY(store->createUser(QStringLiteral("other"), QStringLiteral("h0"), QString(), 1));
        const auto id = store->createUser(username, QStringLiteral("h1"), QStringLiteral("nick"), 2);
        QVERIFY(id);
        // A taken name makes createUser return an empty result instead of a second row.
        QVERIFY(!store->createUser(username, QStringLiteral("h2"), QString(), 3)); // name taken
        const auto u = store->userByName(username);
        QVERIFY(u);
        QCOMPARE(u->id, *id);
        QCOMPARE(u->username, username);
        QCOMPARE(u->passwordHash, QStringLiteral("h1"));
        QCOMPARE(store->userById(*id)->username, username);
        // The name matched exactly, nothing else: the other user is intact and not matched.
        QCOMPARE(store->userByName(QStringLiteral("other"))->passwordHash, QStringLiteral("h0"));
        // A trailing space is not trimmed and "%" is not a wildcard, so neither finds the user.
        QVERIFY(!store->userByName(username + QStringLiteral(" ")));
        QVERIFY(!store->userByName(QStringLiteral("%")));
    }

    void tokens()
    {
        auto store = Store::open(freshConnection(), m_dir.path());
        const qint64 id = *store->createUser(QStringLiteral("t"), QStringLiteral("h"), QString(), 0);
        store->addToken(QStringLiteral("hash-a"), id, 100, 200);
        QCOMPARE(store->userForToken(QStringLiteral("hash-a"), 150), id);
        // The token was added with 200 as its last argument, and at 200 it is already refused.
        QVERIFY(!store->userForToken(QStringLiteral("hash-a"), 200)); // expired at its end
        QVERIFY(!store->userForToken(QStringLiteral("hash-b"), 150));
        store->removeToken(QStringLiteral("hash-a"));
        QVERIFY(!store->userForToken(QStringLiteral("hash-a"), 150));
    }

    // Commits never checkpoint on their own; the checkpointer's thread keeps the write-ahead log
    // from growing with every write, and all of it reaches the database file.
    void checkpointsKeepTheLogShort()
    {
        QFETCH_GLOBAL(QString, backend);
        if (backend != QLatin1String("sqlite"))
            QSKIP("a SQLite matter");
        // The log's size after 1500 commits (with a pause after each hundred) to a fresh database.
        const auto logAfterWrites = [&](bool checkpointing) -> qint64 {
            const QString conn = freshConnection();
            auto store = Store::open(conn, m_dir.path());
            std::unique_ptr<WalCheckpointer> checkpoints;
            if (checkpointing)
                checkpoints = std::make_unique<WalCheckpointer>(conn, m_dir.path(), std::chrono::milliseconds(5));
            const qint64 id = *store->createUser(QStringLiteral("w"), QStringLiteral("h"), QString(), 0);
            for (int i = 0; i < 1500; ++i) {
                // Each addToken is its own commit; the pause every hundred writes gives the
                // checkpointer time to run.
                store->addToken(QString::number(i), id, 0, 1);
                if (i % 100 == 99)
                    QTest::qWait(20);
            }
            // The checkpointer is stopped before the log is measured, so it cannot shrink the log
            // during the measurement.
            checkpoints.reset();
            // Size of the "-wal" file beside the database, read while the store is still open.
            const qint64 size = QFileInfo(conn.mid(7) + QStringLiteral("-wal")).size();
            store.reset();
            auto reopened = Store::open(conn, m_dir.path());
            if (!reopened->userForToken(QStringLiteral("1499"), 0))
                return -1;
            return size;
        };
        const qint64 unchecked = logAfterWrites(false);
        const qint64 checked = logAfterWrites(true);
        // Without the checkpointer the log passes 4 MiB; with it, the log must be under a quarter
        // of that.
        QVERIFY2(unchecked > 4 * 1024 * 1024, "commits checkpoint on their own");
        QVERIFY2(checked >= 0, "a write was lost");
        QVERIFY2(checked < unchecked / 4, qPrintable(QStringLiteral("%1 of %2 bytes").arg(checked).arg(unchecked)));
    }

    void practiceData()
    {
        const QString conn = freshConnection();
        {
            auto store = Store::open(conn, m_dir.path());
            const QString p = QStringLiteral("user:9");
            QVERIFY(!store->currentBank(p));
            store->setCurrentBank(p, 2, false, 1);
            // The later setCurrentBank replaces the earlier one.
            store->setCurrentBank(p, 3, false, 2);
            QCOMPARE(store->currentBank(p), 3);
            store->saveFamiliarity(p, 3, {5, PracticeDirection::en2zh}, {0.4, 1}, 1);
            // Saving the same profile, bank and item again replaces the row, so en2zh ends with
            // one row of 0.7 and 2 attempts.
            store->saveFamiliarity(p, 3, {5, PracticeDirection::en2zh}, {0.7, 2}, 2);
            store->saveFamiliarity(p, 3, {5, PracticeDirection::zh2en}, {1.0, 1}, 2);
            store->saveFamiliarity(p, 2, {5, PracticeDirection::en2zh}, {0.1, 1}, 2);
            store->saveFamiliarity(QStringLiteral("user:10"), 3, {5, PracticeDirection::en2zh}, {0.9, 1}, 2);
            store->saveRound(p, R"({"bank_id":3})", 7);
            store->saveRound(p, R"({"bank_id":3,"turn":2})", 8);
        }
        // Everything survives closing and opening again.
        auto store = Store::open(conn, m_dir.path());
        const QString p = QStringLiteral("user:9");
        const FamiliarityMap fam = store->familiarity(p, 3);
        QCOMPARE(fam.size(), 2);
        QCOMPARE(fam.value({5, PracticeDirection::en2zh}).score, 0.7);
        QCOMPARE(fam.value({5, PracticeDirection::en2zh}).attempts, 2);
        QCOMPARE(fam.value({5, PracticeDirection::zh2en}).score, 1.0);
        QCOMPARE(store->familiarity(p, 2).size(), 1);
        QCOMPARE(store->round(p)->state, QByteArray(R"({"bank_id":3,"turn":2})"));
        QCOMPARE(store->round(p)->updatedAt, 8);
        store->removeRound(p);
        QVERIFY(!store->round(p));
        store->saveRound(p, "{}", 9);
        // removeProfile clears the profile's familiarity, round and current bank; the check on
        // user:10 shows another profile keeps its rows.
        store->removeProfile(p);
        QVERIFY(store->familiarity(p, 3).isEmpty());
        QVERIFY(!store->round(p));
        QVERIFY(!store->currentBank(p));
        QCOMPARE(store->familiarity(QStringLiteral("user:10"), 3).size(), 1);
    }

    void purgesOnlyOldGuests()
    {
        auto store = Store::open(freshConnection(), m_dir.path());
        // The bool marks a guest profile, and the last argument is its time.
        store->setCurrentBank(QStringLiteral("guest:old"), 1, true, 10);
        store->saveFamiliarity(QStringLiteral("guest:old"), 1, {1, PracticeDirection::en2zh}, {1, 1}, 10);
        store->setCurrentBank(QStringLiteral("guest:new"), 1, true, 500);
        store->setCurrentBank(QStringLiteral("user:1"), 1, false, 10);
        // Only guests whose time is before 100 go, and the count returned is 1. A non-guest at
        // time 10 stays, as does the guest at 500.
        QCOMPARE(store->purgeGuests(100), 1);
        QVERIFY(!store->currentBank(QStringLiteral("guest:old")));
        QVERIFY(store->familiarity(QStringLiteral("guest:old"), 1).isEmpty());
        QVERIFY(store->currentBank(QStringLiteral("guest:new")));
        QVERIFY(store->currentBank(QStringLiteral("user:1")));
    }

    void unreachableDatabaseFailsClearly()
    {
        QFETCH_GLOBAL(QString, backend);
        // Port 1 on PostgreSQL and a folder that cannot exist on SQLite; both Store::open and the
        // StoreWorker constructor must throw StoreError rather than start.
        const QString conn = backend == QLatin1String("postgres")
            ? QStringLiteral("host=%1 port=1 dbname=none user=quillo").arg(m_postgres.socketDir())
            : QStringLiteral("sqlite:/proc/no-such-folder/x.sqlite3");
        QVERIFY_THROWS_EXCEPTION(StoreError, Store::open(conn, m_dir.path()));
        QVERIFY_THROWS_EXCEPTION(StoreError, std::make_unique<StoreWorker>(conn, m_dir.path()));
    }

    // The whole server on this database: a learner's answer is rated and stored by the store
    // worker(s), and after a restart of the server the round is restored.
    void serverPractisesAndRestores()
    {
        QFETCH_GLOBAL(QString, backend);
        ServerFixture fx(freshConnection());
        QVERIFY(fx.start());
        // With no worker count given, PostgreSQL gets 4 store workers and SQLite gets 1.
        QCOMPARE(fx.server()->storeWorkerCount(), backend == QLatin1String("postgres") ? 4 : 1);
        Store &store = fx.server()->store();
        const qint64 user = *store.createUser(QStringLiteral("lin"), QStringLiteral("h"), QString(), fx.now);
        const QString token = credentials::newToken();
        // The store holds only the token's hash; the client sends the raw token in the URL.
        store.addToken(credentials::tokenHash(token), user, fx.now, fx.now + 3600 * 1000);
        const QString profile = QStringLiteral("user:%1").arg(user);

        QList<nlohmann::json> frames;
        // Clearing frames makes indices count from each new connection, so frames[0] is always the
        // session frame of that socket.
        auto connectSocket = [&](QWebSocket &ws) {
            frames.clear();
            QObject::connect(&ws, &QWebSocket::textMessageReceived,
                             [&](const QString &t) { frames << nlohmann::json::parse(t.toStdString()); });
            ws.open(QUrl(fx.wsUrl() + QStringLiteral("?token=") + token));
        };
        QString answer;
        {
            QWebSocket ws;
            connectSocket(ws);
            QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 1, 30000);
            QCOMPARE(frames[0]["session"]["status"], "new");
            ws.sendTextMessage(QStringLiteral(R"({"type":"start"})"));
            QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 2, 30000);
            // The answer comes from the question card itself, English for zh2en and otherwise its
            // first Chinese meaning, so it must rate 1.0.
            for (const auto &card : frames[1]["cards"])
                if (card["type"] == "question")
                    answer = QString::fromStdString(card["direction"] == "zh2en" ? card["en"].get<std::string>()
                                                                                 : card["zh"][0].get<std::string>());
            QVERIFY(!answer.isEmpty());
            ws.sendTextMessage(QString::fromStdString(nlohmann::json{{"type", "practice"}, {"user_text", answer.toStdString()}}.dump()));
            QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 3, 30000);
            QCOMPARE(frames[2]["type"], "agent_text");
            QCOMPARE(frames[2]["cards"][0]["type"], "proximity");
            QCOMPARE(frames[2]["cards"][0]["proximity"].get<double>(), 1.0);
            // Stored by the time the reply came.
            const auto round = store.round(profile);
            QVERIFY(round);
            const auto state = RoundState::fromJson(round->state);
            QVERIFY(state);
            // One answered question leaves the stored round at turn 2 with one familiarity row of
            // one attempt.
            QCOMPARE(state->turn, 2);
            const FamiliarityMap fam = store.familiarity(profile, state->bankId);
            QCOMPARE(fam.size(), 1);
            QCOMPARE(fam.begin()->attempts, 1);
        }
        fx.stop();
        // The restarted server uses the same database, so the same token finds the saved round and
        // reports it restored.
        QVERIFY(fx.start());
        QWebSocket again;
        connectSocket(again);
        QTRY_COMPARE_WITH_TIMEOUT(frames.size(), 1, 30000);
        QCOMPARE(frames[0]["session"]["status"], "restored");
    }

    // A worker's jobs run in order, and each job is done only once its writes are committed:
    // another connection sees them by then.
    void workerCommitsBeforeDone()
    {
        const QString conn = freshConnection();
        auto reader = Store::open(conn, m_dir.path());
        StoreWorker worker(conn, m_dir.path());
        const QString p = QStringLiteral("user:1");
        QList<int> order;
        QList<int> seen;
        for (int i = 1; i <= 40; ++i) {
            // The first callback runs on the worker with its Store; the second gets whether the
            // job was stored. The reader is a separate connection, so a seen value equal to i
            // proves the commit came before the callback.
            worker.post(
                [p, i](Store &store) {
                    store.saveFamiliarity(p, 1, {i, PracticeDirection::en2zh}, {0.5, i}, i);
                    store.saveRound(p, QByteArray::number(i), i);
                },
                [&, i](bool stored) {
                    QVERIFY(stored);
                    order << i;
                    seen << reader->familiarity(p, 1).value({i, PracticeDirection::en2zh}).attempts;
                });
        }
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 40, 60000);
        QList<int> expected;
        for (int i = 1; i <= 40; ++i)
            expected << i;
        QCOMPARE(order, expected);
        QCOMPARE(seen, expected);
        // The last of the 40 saveRound calls wins.
        QCOMPARE(reader->round(p)->state, QByteArray("40"));
    }

    // A job that fails spoils the transaction it shares with others: every job of that group is
    // told so and none of their writes stays; the next group is stored as usual.
    void workerFailureRollsBackItsGroup()
    {
        const QString conn = freshConnection();
        auto reader = Store::open(conn, m_dir.path());
        StoreWorker worker(conn, m_dir.path());
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Holds the worker so that the next three jobs queue up and run as one group.
        worker.post([released](Store &) { released.wait(); }, {});
        QMap<QString, bool> result;
        auto note = [&](const QString &name) { return [&result, name](bool stored) { result.insert(name, stored); }; };
        worker.post([](Store &s) { s.setCurrentBank(QStringLiteral("user:a"), 2, false, 1); }, note("a"));
        // No such user: the foreign key refuses the row.
        worker.post([](Store &s) { s.addToken(QStringLiteral("t"), 424242, 1, 2); }, note("bad"));
        worker.post([](Store &s) { s.setCurrentBank(QStringLiteral("user:b"), 2, false, 1); }, note("b"));
        // Released only after all three are queued, so they run together.
        release.set_value();
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 3, 60000);
        worker.post([](Store &s) { s.setCurrentBank(QStringLiteral("user:c"), 3, false, 1); }, note("c"));
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 4, 60000);
        // The failure of "bad" also marks "a" and "b" as not stored; "c", queued after the group
        // finished, is stored.
        QCOMPARE(result, (QMap<QString, bool>{{"a", false}, {"bad", false}, {"b", false}, {"c", true}}));
        QVERIFY(!reader->currentBank(QStringLiteral("user:a")));
        QVERIFY(!reader->currentBank(QStringLiteral("user:b")));
        QCOMPARE(reader->currentBank(QStringLiteral("user:c")), 3);
    }

    // A worker that goes runs what it still holds first.
    void workerRunsQueuedJobsBeforeItGoes()
    {
        const QString conn = freshConnection();
        {
            // The worker is destroyed at the end of this scope with jobs possibly still queued;
            // the reader below must find all 20 rows.
            StoreWorker worker(conn, m_dir.path());
            for (int i = 1; i <= 20; ++i)
                worker.post([i](Store &s) { s.setCurrentBank(QStringLiteral("user:%1").arg(i), i, false, i); }, {});
        }
        auto reader = Store::open(conn, m_dir.path());
        for (int i = 1; i <= 20; ++i)
            QCOMPARE(reader->currentBank(QStringLiteral("user:%1").arg(i)), i);
    }
};

QTEST_GUILESS_MAIN(TestServerStore)
#include "tst_server_store.moc"
