// The one awaitable for "one result, many waiters" and the one "still alive after a wait" guard.
#include "platform/completion.h"
#include "platform/lifetime.h"

#include <QCoroTask>
#include <QtTest>

#include <memory>

namespace {

// QCoro tasks start eagerly, so each call runs up to the co_await and is already waiting when it
// returns; the returned task is discarded.
QCoro::Task<void> waitAndRecord(Completion<int> &completion, QList<int> &seen)
{
    auto done = completion.wait();
    seen << co_await done;
}

QCoro::Task<void> waitVoid(Completion<> &completion, int &resumed)
{
    auto done = completion.wait();
    co_await done;
    ++resumed;
}

} // namespace

class TestAsyncPrimitives : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void immediateCompletionResumesEveryWaiterInsideComplete()
    {
        Completion<int> completion;
        QList<int> seen;
        waitAndRecord(completion, seen);
        waitAndRecord(completion, seen);
        QVERIFY(seen.isEmpty());
        // Without a context object, complete() resumes both waiters before it returns.
        completion.complete(7);
        QCOMPARE(seen, (QList<int>{7, 7}));
    }

    void onlyTheFirstCompletionCountsAndLateWaitersGetItAtOnce()
    {
        Completion<int> completion;
        completion.complete(1);
        // The second value is ignored, and a waiter arriving after completion gets 1 at once.
        completion.complete(2);
        QList<int> seen;
        waitAndRecord(completion, seen);
        QCOMPARE(seen, QList<int>{1});
    }

    void queuedCompletionLetsTheCompletingCodeFinishFirst()
    {
        QObject context;
        Completion<> completion(&context);
        int resumed = 0;
        waitVoid(completion, resumed);
        // With a context, resumption is posted to the event loop: nothing has run when complete()
        // returns, and QTRY_COMPARE spins the loop until it does.
        completion.complete();
        QCOMPARE(resumed, 0);
        QTRY_COMPARE(resumed, 1);
    }

    void queuedCompletionNeverResumesIntoADestroyedContext()
    {
        auto context = std::make_unique<QObject>();
        Completion<> completion(context.get());
        int resumed = 0;
        waitVoid(completion, resumed);
        completion.complete();
        // The context dies after complete() but before the loop runs, and the waits give the
        // posted resumption every chance to appear.
        context.reset();
        QCoreApplication::processEvents();
        QTest::qWait(20);
        QCOMPARE(resumed, 0);
    }

    void guardReadsFalseAfterEndOrDestruction_data()
    {
        QTest::addColumn<bool>("endIt");
        QTest::newRow("ended (dispose)") << true;
        QTest::newRow("destroyed") << false;
    }
    void guardReadsFalseAfterEndOrDestruction()
    {
        QFETCH(bool, endIt);
        auto lifetime = std::make_unique<Lifetime>();
        // A guard taken earlier must read false afterwards either way, and a default-constructed
        // guard is false from the start.
        const AliveGuard before = lifetime->guard();
        QVERIFY(before);
        if (endIt) {
            lifetime->end();
            QVERIFY(lifetime->isEnded());
            QVERIFY(!lifetime->guard());
        } else {
            lifetime.reset();
        }
        QVERIFY(!before);
        QVERIFY(!AliveGuard());
    }
};

QTEST_GUILESS_MAIN(TestAsyncPrimitives)
#include "tst_async_primitives.moc"
