// The session gate: the progress page until the saved login is restored, then training (a login
// was restored) or login, decided once, with wsUrl handed on; a gate removed before the restore
// completed opens nothing.
#include "app/session_gate.h"
#include "services/auth_service.h"
#include "fake_secret_store.h"
#include "screen_rig.h"
#include "task_runner.h"
#include "test_support.h"

#include <QQuickStyle>
#include <QSettings>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Checked row by row: a readable token leads to training; no saved token (an empty token skips the
// insert below) or a store that cannot be read leads to login.
Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)

class TestSessionGate : public QObject
{
    Q_OBJECT
    std::unique_ptr<ScreenRig> m_rig;

private Q_SLOTS:
    void initTestCase()
    {
        // Runs before anything else in the process, since the data-driven test below writes login
        // fields through QSettings.
        testsupport::isolateUserDirs();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        m_rig = std::make_unique<ScreenRig>();
        for (const char *name : {"gateStub", "training", "login"})
            m_rig->addStandIn(QString::fromLatin1(name));
        QVERIFY(m_rig->show());
    }

    void init()
    {
        // Every test starts from a stack holding only the gate's page, so a depth of 1 after the
        // decision shows the gate replaced the stack rather than pushing onto it.
        m_rig->navigator.replaceAll(QStringLiteral("gateStub"));
        QTRY_COMPARE(m_rig->currentName(), QStringLiteral("gateStub"));
    }

    void decidesOnceFromTheRestoredSession_data()
    {
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<bool>("storeWorks");
        QTest::addColumn<QString>("page");
        QTest::newRow("restored login") << "tok" << true << "training";
        QTest::newRow("nothing saved") << "" << true << "login";
        QTest::newRow("store unreadable") << "tok" << false << "login";
    }
    void decidesOnceFromTheRestoredSession()
    {
        QFETCH(QString, storedToken);
        QFETCH(bool, storeWorks);
        QFETCH(QString, page);
        auto store = std::make_unique<FakeSecretStore>();
        if (!storedToken.isEmpty())
            store->entries.insert(QStringLiteral("auth_token"), storedToken);
        store->available = storeWorks;
        // The saved username is the same in every row, so only the token and the store's
        // availability decide the page.
        QSettings().setValue("auth_username", "alice");
        QSettings().setValue("auth_nickname", "");
        // The test holds the store's reads on this completion, which lets it look at the gate
        // while the restore is still pending.
        auto held = std::make_shared<Completion<void>>();
        store->readsHeld = held;
        AuthService auth(std::move(store));

        SessionGate gate(auth);
        gate.setNavigator(&m_rig->navigator);
        gate.setWsUrl(QStringLiteral("wss://hosted.example/ws"));
        gate.start();
        // Until the restore completes, nothing but the gate's own page.
        QTest::qWait(50);
        // loggedIn() is -1 while undecided, then 1 for training and 0 for login, as the comparison
        // after the release expects.
        QCOMPARE(gate.loggedIn(), -1);
        QCOMPARE(m_rig->currentName(), QStringLiteral("gateStub"));

        held->complete();
        QTRY_COMPARE(m_rig->currentName(), page);
        QCOMPARE(gate.loggedIn(), page == QStringLiteral("training") ? 1 : 0);
        QCOMPARE(m_rig->navigator.depth(), 1);
        QCOMPARE(m_rig->navigator.currentPage()->property("wsUrl").toString(), QStringLiteral("wss://hosted.example/ws"));

        // Asked again, the gate does not decide a second time.
        m_rig->navigator.replaceAll(QStringLiteral("gateStub"));
        QTRY_COMPARE(m_rig->currentName(), QStringLiteral("gateStub"));
        // A second start after the decision must leave the gate's page alone; the 50 ms wait gives
        // any navigation time to show.
        gate.start();
        QTest::qWait(50);
        QCOMPARE(m_rig->currentName(), QStringLiteral("gateStub"));
    }

    void aGateRemovedBeforeTheRestoreOpensNothing_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("disposed") << false;
        QTest::newRow("destroyed") << true;
    }
    void aGateRemovedBeforeTheRestoreOpensNothing()
    {
        QFETCH(bool, destroyed);
        auto store = std::make_unique<FakeSecretStore>();
        auto held = std::make_shared<Completion<void>>();
        store->readsHeld = held;
        AuthService auth(std::move(store));
        auto gate = std::make_unique<SessionGate>(auth);
        gate->setNavigator(&m_rig->navigator);
        gate->start();
        // Both ways of removing the gate happen before the held restore is released.
        if (destroyed)
            gate.reset();
        else
            gate->dispose();
        held->complete();
        // The wait gives any queued continuation of the restore time to run before checking that
        // nothing was opened.
        QTest::qWait(100);
        QCOMPARE(m_rig->currentName(), QStringLiteral("gateStub"));
        // Only the disposed gate still exists, and it must also have stayed undecided.
        if (gate)
            QCOMPARE(gate->loggedIn(), -1);
    }
};

QTEST_MAIN(TestSessionGate)
#include "tst_session_gate.moc"
