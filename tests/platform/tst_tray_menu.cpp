// The lifecycle set-up in this process under Xvfb with trayer: the tray's menu, tool tip, and the
// icon press / "show" item restoring a minimised window.
#include "platform/lifecycle_io.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <QtTest>

class TestTrayMenu : public QObject
{
    Q_OBJECT
    QQuickView *m_view = nullptr;
    QSystemTrayIcon *m_tray = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        // The view and its tray are built once and shared by every test in order. Each test leaves
        // the window in a normal state for the next one.
        m_view = new QQuickView;
        initAppLifecycle(*m_view);
        // initAppLifecycle creates the tray icon as a child of the view, which is how the test
        // finds it.
        m_tray = m_view->findChild<QSystemTrayIcon *>();
        QVERIFY(m_tray);
    }

    void trayHasToolTipAndTheThreeItemMenu()
    {
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(m_tray->isVisible());
        QCOMPARE(m_tray->toolTip(), QStringLiteral("Quillo"));
        QMenu *menu = m_tray->contextMenu();
        QVERIFY(menu);
        const QList<QAction *> items = menu->actions();
        QCOMPARE(items.size(), 3);
        // Items are identified by their data string, "show" or "exit". Their visible text is the
        // Chinese label, and a separator sits between them.
        QCOMPARE(items[0]->data().toString(), QStringLiteral("show"));
        QCOMPARE(items[0]->text(), QStringLiteral("显示窗口"));
        QVERIFY(items[0]->isEnabled());
        QVERIFY(items[1]->isSeparator());
        QCOMPARE(items[2]->data().toString(), QStringLiteral("exit"));
        QCOMPARE(items[2]->text(), QStringLiteral("退出"));
        QCOMPARE(m_view->title(), QStringLiteral("Quillo"));
        // The window title and the 900×600 minimum size are set by the same lifecycle set-up.
        QCOMPARE(m_view->minimumSize(), QSize(900, 600));
    }

    void iconPressAndShowItemRestoreAMinimisedWindow()
    {
        m_view->showMinimized();
        QTRY_VERIFY(m_view->windowState() & Qt::WindowMinimized);
        // Emitting activated directly stands in for a real click on the tray icon.
        Q_EMIT m_tray->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(!(m_view->windowState() & Qt::WindowMinimized));
        QVERIFY(m_view->isVisible());

        m_view->showMinimized();
        QTRY_VERIFY(m_view->windowState() & Qt::WindowMinimized);
        // The first menu action is the "show" item checked above.
        m_tray->contextMenu()->actions().first()->trigger();
        QTRY_VERIFY(!(m_view->windowState() & Qt::WindowMinimized));
    }

    // Restoring clears the minimised flag only: a maximised window stays maximised.
    void restoringKeepsAMaximisedWindowMaximised_data()
    {
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("icon press") << false;
        QTest::newRow("show item") << true;
    }
    void restoringKeepsAMaximisedWindowMaximised()
    {
        QFETCH(bool, byMenu);
        // Read and restored without returning to the event loop: the rig has no window manager,
        // so the platform would soon report a plain minimised window.
        m_view->setWindowStates(Qt::WindowMaximized | Qt::WindowMinimized);
        // Confirms both flags are set before restoring, so the check after it means something.
        QCOMPARE(m_view->windowStates(), Qt::WindowMaximized | Qt::WindowMinimized);
        if (byMenu)
            m_tray->contextMenu()->actions().first()->trigger();
        else
            Q_EMIT m_tray->activated(QSystemTrayIcon::Trigger);
        // Only the minimised flag is removed; the maximised flag must survive.
        QCOMPARE(m_view->windowStates(), Qt::WindowStates(Qt::WindowMaximized));
        QVERIFY(m_view->isVisible());
        // Returns to a plain window so the tests after this one start from no state.
        m_view->showNormal();
        QTRY_COMPARE(m_view->windowStates(), Qt::WindowStates(Qt::WindowNoState));
    }

    void otherActivationsLeaveTheWindowAlone()
    {
        m_view->showMinimized();
        QTRY_VERIFY(m_view->windowState() & Qt::WindowMinimized);
        // A Context activation, which opens the menu, must not restore the window. The 100 ms wait
        // gives any queued restore time to act before the check.
        Q_EMIT m_tray->activated(QSystemTrayIcon::Context);
        QTest::qWait(100);
        QVERIFY(m_view->windowState() & Qt::WindowMinimized);
        // Leaves the window normal again for any later test.
        m_view->showNormal();
    }
};

QTEST_MAIN(TestTrayMenu)
#include "tst_tray_menu.moc"
