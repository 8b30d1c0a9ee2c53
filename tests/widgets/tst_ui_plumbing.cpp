// The window's UI plumbing on a real QQuickView (offscreen): a pushed page's task completes when
// it leaves the stack, dialogs answer or fall back to their default, notices replace each other.
#include "widgets/dialog_host.h"
#include "widgets/navigator.h"
#include "widgets/notices.h"
#include "widgets/window_ui.h"
#include "screen_rig.h"
#include "task_runner.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)

namespace {

// The page name is taken by value so it lives in the coroutine frame across the suspension. result
// and done refer to test locals, which stay alive while the test polls done.
QCoro::Task<void> pushAndKeep(Navigator &navigator, QString page, QVariant &result, bool &done)
{
    QVariantMap properties;
    properties.insert(QStringLiteral("label"), page);
    // The page gets its own name as its label, so the test can read which page is current.
    result = co_await navigator.push(page, properties);
    done = true;
}

QCoro::Task<void> askAndKeep(DialogHost &dialogs, QUrl source, QVariant &answer, bool &done)
{
    const QVariant fallback(QStringLiteral("default"));
    // The fallback is the result when the dialog closes without an answer, as the "closed without
    // answer" row expects.
    answer = co_await dialogs.ask(source, QVariantMap(), fallback);
    done = true;
}

} // namespace

class TestUiPlumbing : public QObject
{
    Q_OBJECT
    ScreenRig m_rig;

    QUrl writeQml(const QString &name, const QByteArray &text) { return m_rig.writeQml(name, text); }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        // Each of the three page names maps to the same minimal item with a label property.
        const QByteArray page = "import QtQuick\nItem { property string label }\n";
        for (const char *name : {"first", "second", "third"})
            m_rig.addPage(QString::fromLatin1(name), page);
        QVERIFY(m_rig.show(400, 300));
        // The tests share one navigator and run in declaration order. Each starts from and returns
        // to a stack holding only "first".
        m_rig.navigator.replaceAll(QStringLiteral("first"));
        QTRY_COMPARE(m_rig.navigator.depth(), 1);
    }

    void pushCompletesWithThePopResultWhenThePageHasLeft()
    {
        QVariant result;
        bool done = false;
        pushAndKeep(m_rig.navigator, QStringLiteral("second"), result, done);
        QTRY_COMPARE(m_rig.navigator.depth(), 2);
        QCOMPARE(m_rig.navigator.currentPage()->property("label").toString(), QStringLiteral("second"));
        // The push stays pending for as long as its page is on the stack.
        QVERIFY(!done);
        m_rig.navigator.pop(QStringLiteral("saved"));
        QTRY_VERIFY(done);
        QCOMPARE(result.toString(), QStringLiteral("saved"));
        QCOMPARE(m_rig.navigator.depth(), 1);
    }

    void popNeverRemovesTheLastPage()
    {
        QCOMPARE(m_rig.navigator.depth(), 1);
        // Popping the only page is requested, and the short wait gives any deferred removal a
        // chance to show before depth is checked.
        m_rig.navigator.pop();
        QTest::qWait(50);
        QCOMPARE(m_rig.navigator.depth(), 1);
    }

    void replaceAllEndsEveryWaitingPushWithoutAResult()
    {
        QVariant second, third;
        bool secondDone = false, thirdDone = false;
        pushAndKeep(m_rig.navigator, QStringLiteral("second"), second, secondDone);
        pushAndKeep(m_rig.navigator, QStringLiteral("third"), third, thirdDone);
        QTRY_COMPARE(m_rig.navigator.depth(), 3);
        // Replacing the stack ends both pending pushes. Each completes with an invalid QVariant,
        // and the new base page gets the given label.
        m_rig.navigator.replaceAll(QStringLiteral("first"), {{QStringLiteral("label"), QStringLiteral("fresh")}});
        QTRY_VERIFY(secondDone && thirdDone);
        QVERIFY(!second.isValid());
        QVERIFY(!third.isValid());
        QCOMPARE(m_rig.navigator.depth(), 1);
        QCOMPARE(m_rig.navigator.currentPage()->property("label").toString(), QStringLiteral("fresh"));
    }

    void anUnknownPageCompletesAtOnce()
    {
        // The exact warning is expected; QtTest fails the test if it is never emitted.
        QTest::ignoreMessage(QtWarningMsg, "[Nav] no page named nowhere");
        const auto out = testrun::run(m_rig.navigator.push(QStringLiteral("nowhere")), 2000);
        QVERIFY(!out.failed());
        QVERIFY(!out.value->isValid());
        QCOMPARE(m_rig.navigator.depth(), 1);
    }

    void dialogAnswersOrFallsBackToTheDefault_data()
    {
        QTest::addColumn<QVariant>("given");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("answered true") << QVariant(true) << QVariant(true);
        QTest::newRow("answered false") << QVariant(false) << QVariant(false);
        QTest::newRow("closed without answer") << QVariant() << QVariant(QStringLiteral("default"));
    }
    void dialogAnswersOrFallsBackToTheDefault()
    {
        QFETCH(QVariant, given);
        QFETCH(QVariant, expected);
        // The same file name is rewritten for every row; the dialog's answer property starts
        // unset.
        const QUrl source = writeQml("Question.qml", "import QtQuick\nimport QtQuick.Controls\n"
                                                     "Dialog { property var answer; modal: true }\n");
        QVariant answer;
        bool done = false;
        askAndKeep(m_rig.dialogs, source, answer, done);
        QTRY_VERIFY(m_rig.dialogs.currentDialog());
        QObject *dialog = m_rig.dialogs.currentDialog();
        QTRY_VERIFY(dialog->property("opened").toBool());
        // An invalid given leaves answer unset, so closing the dialog exercises the fallback.
        if (given.isValid())
            dialog->setProperty("answer", given);
        // close is a QML method on the dialog, so it is called through the meta-object system.
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(done);
        QCOMPARE(answer, expected);
        QVERIFY(!m_rig.dialogs.currentDialog());
    }

    void confirmDialogShowsItsTextsAndAnswersTrueOnAccept()
    {
        bool accepted = false;
        bool done = false;
        auto run = [&]() -> QCoro::Task<void> {
            accepted = co_await m_rig.dialogs.confirm(QStringLiteral("下载模型"), QStringLiteral("需要下载"),
                                                  QStringLiteral("下载"), QStringLiteral("取消"));
            done = true;
        };
        // The task is held in a local for the rest of the test function.
        auto task = run();
        QTRY_VERIFY(m_rig.dialogs.currentDialog());
        QObject *dialog = m_rig.dialogs.currentDialog();
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("下载模型"));
        QCOMPARE(dialog->property("acceptText").toString(), QStringLiteral("下载"));
        dialog->setProperty("answer", true);
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_VERIFY(done);
        QVERIFY(accepted);
    }

    void theNewestNoticeReplacesTheShownOneAndEachGoesAfterItsTime()
    {
        QSignalSpy changed(&m_rig.notices, &Notices::changed);
        m_rig.notices.show(QStringLiteral("连接失败：a"), 10000);
        m_rig.notices.show(QStringLiteral("已切换题库"), 100);
        QCOMPARE(m_rig.notices.text(), QStringLiteral("已切换题库"));
        QVERIFY(m_rig.notices.isShown());
        // Two shows give serial 2. The three changed signals are those two shows plus the hide
        // after 100 ms.
        QCOMPARE(m_rig.notices.serial(), 2);
        // The first notice's longer time no longer applies.
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig.notices.isShown(), 2000);
        // Hiding leaves the last text in place; only the shown state changes.
        QCOMPARE(m_rig.notices.text(), QStringLiteral("已切换题库"));
        QCOMPARE(changed.count(), 3);
    }
};

QTEST_MAIN(TestUiPlumbing)
#include "tst_ui_plumbing.moc"
