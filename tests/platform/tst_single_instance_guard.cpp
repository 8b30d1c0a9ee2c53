// The single-instance guard on a local socket: one instance per data folder, a later start asks
// the running one to show itself and leaves.
#include "platform/single_instance_guard.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// claim() of a guard on `dataDir` made on a thread of its own, as a second process would: the
// guard under test keeps its event loop running meanwhile.
int claimElsewhere(const QString &dataDir)
{
    std::atomic<int> outcome{-1};
    std::thread other([&] {
        SingleInstanceGuard guard(dataDir);
        outcome = guard.claim() ? 1 : 0;
    });
    // The other side gives up after its own time limits; meanwhile this one answers.
    while (outcome == -1)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    other.join();
    return outcome;
}

} // namespace

class TestSingleInstanceGuard : public QObject
{
    Q_OBJECT
    QTemporaryDir m_root;

private Q_SLOTS:
    void namesFollowTheFolder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("same folder") << "/home/u/.local/share/Quillo" << "/home/u/.local/share/Quillo" << true;
        QTest::newRow("same folder, other spelling") << "/home/u/.local/share/Quillo/" << "/home/u/x/../.local/share/Quillo"
                                                     << true;
        QTest::newRow("other folder") << "/home/u/.local/share/Quillo" << "/home/v/.local/share/Quillo" << false;
    }
    void namesFollowTheFolder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(SingleInstanceGuard::serverNameFor(a) == SingleInstanceGuard::serverNameFor(b), same);
    }

    void aSecondStartOnTheFolderShowsTheFirst()
    {
        const QString dir = m_root.filePath(QStringLiteral("a"));
        SingleInstanceGuard first(dir);
        QSignalSpy shown(&first, &SingleInstanceGuard::activationRequested);
        QVERIFY(first.claim());
        QCOMPARE(claimElsewhere(dir), 0);
        QTRY_COMPARE(shown.size(), 1);
        // Again: the first instance keeps answering.
        QCOMPARE(claimElsewhere(dir), 0);
        QTRY_COMPARE(shown.size(), 2);
        // Another folder is another app.
        QCOMPARE(claimElsewhere(m_root.filePath(QStringLiteral("b"))), 1);
        QCOMPARE(shown.size(), 2);
    }

    void theFolderIsFreeOnceTheInstanceHasGone()
    {
        const QString dir = m_root.filePath(QStringLiteral("c"));
        {
            SingleInstanceGuard first(dir);
            QVERIFY(first.claim());
        }
        QCOMPARE(claimElsewhere(dir), 1);
    }

#ifdef Q_OS_UNIX
    void aNameLeftBehindByACrashIsTakenOver()
    {
        // A crashed instance leaves its socket file; nobody answers on it.
        const QString dir = m_root.filePath(QStringLiteral("d"));
        QFile stale(QDir::temp().filePath(SingleInstanceGuard::serverNameFor(dir)));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        SingleInstanceGuard guard(dir);
        QSignalSpy shown(&guard, &SingleInstanceGuard::activationRequested);
        QVERIFY(guard.claim());
        QCOMPARE(claimElsewhere(dir), 0);
        QTRY_COMPARE(shown.size(), 1);
    }
#endif
};

QTEST_GUILESS_MAIN(TestSingleInstanceGuard)
#include "tst_single_instance_guard.moc"
