#include "manual_clock.h"

#include <QtTest>

// The test clock that the protocol tests trust for their timing: due timers fire in time order,
// periodic ones as often as they fall due, and a timer restarted from its own handler counts
// from the moment it fired.
class TestManualClock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void firesInTimeOrder()
    {
        ManualClock clock;
        QObject owner;
        ClockTimer *beat = clock.createTimer(&owner);
        ClockTimer *once = clock.createTimer(&owner);
        once->setSingleShot(true);
        QStringList fired;
        connect(beat, &ClockTimer::timeout, this, [&] { fired << QStringLiteral("beat@%1").arg(clock.now()); });
        connect(once, &ClockTimer::timeout, this, [&] {
            fired << QStringLiteral("once@%1").arg(clock.now());
            if (clock.now() < 40000)
                once->start(16000); // restarted from its own handler
        });
        beat->start(15000);
        once->start(20000);
        QCOMPARE(clock.msUntilNextTimeout(), 15000);
        clock.advance(14999);
        QVERIFY(fired.isEmpty());
        clock.advance(45001);
        QCOMPARE(fired, (QStringList{"beat@15000", "once@20000", "beat@30000", "once@36000", "beat@45000",
                                     "once@52000", "beat@60000"}));
        QCOMPARE(clock.now(), 60000);
        QCOMPARE(clock.activeTimerCount(), 1);

        // start() restarts; stop() and destruction take a timer out.
        beat->start(1000);
        clock.advance(500);
        beat->start(1000);
        clock.advance(999);
        QCOMPARE(fired.size(), 7);
        clock.advance(1);
        QCOMPARE(fired.size(), 8);
        beat->stop();
        QCOMPARE(clock.msUntilNextTimeout(), -1);
        beat->start(10);
        delete beat;
        clock.advance(100);
        QCOMPARE(fired.size(), 8);
        QCOMPARE(clock.activeTimerCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestManualClock)
#include "tst_manual_clock.moc"
