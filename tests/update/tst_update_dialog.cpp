// The update dialog on a real QQuickView (offscreen) with the real DialogHost and a fake
// installer: the texts, no buttons and no closing while an installation runs, the error line kept
// across a retry, skip and later; and the start-up prompt made once however often frames come.
#include "update/app_update_installer.h"
#include "update/startup_update_check.h"
#include "update/version_service.h"
#include "widgets/dialog_host.h"
#include "widgets/navigator.h"
#include "widgets/notices.h"
#include "widgets/window_ui.h"
#include "platform/completion.h"
#include "recording_http_server.h"
#include "screen_rig.h"
#include "services/settings_service.h"
#include "task_runner.h"
#include "test_support.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_UpdatePlugin)

namespace {

// Each install() reports what the test tells it and ends when the test says how.
class ScriptedInstaller : public UpdateInstaller
{
public:
    // Counts install() calls so tests can prove that a click started exactly one installation.
    int calls = 0;
    // The callbacks from the latest install(), kept so the test can push status and progress into
    // the dialog as a download would.
    ProgressCallback progress;
    StatusCallback status;
    // Replaced by each install(); fail and succeed resolve the one from the latest call, so they
    // are valid only after install() has run.
    std::shared_ptr<Completion<std::exception_ptr>> outcome;

    // Records the callbacks, then suspends on a fresh Completion until the test resolves it. A
    // non-null exception_ptr is rethrown, so the caller sees the installation fail with exactly
    // that exception.
    QCoro::Task<void> install(QString, QString, ProgressCallback onProgress, StatusCallback onStatus) override
    {
        ++calls;
        progress = onProgress;
        status = onStatus;
        outcome = std::make_shared<Completion<std::exception_ptr>>();
        // keep holds its own reference, so the awaited Completion stays alive even if a later
        // install() replaces outcome.
        auto keep = outcome;
        auto waited = keep->wait();
        const std::exception_ptr error = co_await waited;
        if (error)
            std::rethrow_exception(error);
    }
    void fail(std::exception_ptr error) { outcome->complete(error); }
    void succeed() { outcome->complete(std::exception_ptr()); }
};

// Started without being awaited, so the dialog lives in the event loop while the test drives it.
// done turns true only when showUpdateDialog returns, which lets the tests poll for the dialog's
// end.
QCoro::Task<void> showAndFlag(VersionService &service, DialogHost &dialogs, UpdateCheckResult result, bool showSkip,
                              bool &done)
{
    co_await service.showUpdateDialog(&dialogs, result, showSkip);
    done = true;
}

// A fixed update-available result whose version and notes the dialog tests compare against. Its
// download URL and archive name reach ScriptedInstaller::install, which ignores both.
UpdateCheckResult available()
{
    UpdateCheckResult result;
    result.status = UpdateCheckStatus::updateAvailable;
    result.currentVersion = QStringLiteral("1.3.9");
    result.latestVersion = QStringLiteral("1.4.0 (7)");
    result.downloadUrl = QStringLiteral("http://127.0.0.1:1/app.zip");
    result.archiveFileName = QStringLiteral("app.zip");
    result.notes = QStringLiteral("修复了若干问题");
    return result;
}

} // namespace

class TestUpdateDialog : public QObject
{
    Q_OBJECT
    ScreenRig m_rig;
    ScriptedInstaller m_installer;
    // The service is built on the scripted installer, so pressing install in the dialog ends up in
    // ScriptedInstaller::install.
    VersionService m_service{{QStringLiteral("1.3.9"), QStringLiteral("0")}, m_installer};

    QObject *dialog() const { return m_rig.dialogs.currentDialog(); }
    // Looks up a named child item of the open dialog; returns null when no dialog is open or no
    // item has that name.
    QQuickItem *part(const char *name) const
    {
        return dialog() ? dialog()->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
    }
    bool shown(const char *name) const
    {
        QQuickItem *item = part(name);
        return item && item->isVisible();
    }
    // Emits clicked directly instead of sending mouse events, after requiring the button to exist
    // and be visible.
    void click(const char *name)
    {
        QQuickItem *button = part(name);
        QVERIFY2(button && button->isVisible(), name);
        QMetaObject::invokeMethod(button, "clicked");
    }

private Q_SLOTS:
    // Builds one shared view with an empty page on the navigator. Every test function reuses this
    // rig, the single service and its installer.
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_rig.addPage(QStringLiteral("page"), "import QtQuick\nItem {}\n");
        QVERIFY(m_rig.show(640, 480));
        m_rig.navigator.replaceAll(QStringLiteral("page"));
        QTRY_COMPARE(m_rig.navigator.depth(), 1);
    }

    void installingHidesTheButtonsAndAFailureKeepsItsLineAcrossARetry()
    {
        // Removes any stored dismissal, so the final check sees only what this test's skip stores.
        QSettings().remove(QStringLiteral("dismissed_update_version"));
        bool done = false;
        showAndFlag(m_service, m_rig.dialogs, available(), true, done);
        QTRY_VERIFY(dialog() && dialog()->property("opened").toBool());
        QCOMPARE(part("updateTitle")->property("text").toString(), QStringLiteral("发现新版本 v1.4.0 (7)"));
        QCOMPARE(part("updateNotes")->property("text").toString(), QStringLiteral("修复了若干问题"));
        QCOMPARE(part("updateStatus")->property("text").toString(), QStringLiteral("准备更新…"));
        QCOMPARE(part("updateProgress")->property("value").toDouble(), 0.0);
        QVERIFY(shown("skipButton") && shown("laterButton") && shown("installButton"));
        QVERIFY(!shown("updateError"));

        click("installButton");
        // Checked right after the click, so the installation must start synchronously from the
        // click.
        QCOMPARE(m_installer.calls, 1);
        QTRY_VERIFY(!shown("installButton"));
        QVERIFY(!shown("laterButton") && !shown("skipButton"));
        m_installer.status(QStringLiteral("下载更新包…"));
        m_installer.progress(0.5);
        QTRY_COMPARE(part("updateStatus")->property("text").toString(), QStringLiteral("下载更新包…"));
        QCOMPARE(part("updateProgress")->property("value").toDouble(), 0.5);
        // Busy: Escape does not close it.
        QTest::keyClick(m_rig.view.get(), Qt::Key_Escape);
        // One event pass lets the key press reach the dialog before its visibility is checked.
        QCoreApplication::processEvents();
        QVERIFY(dialog() && dialog()->property("visible").toBool());
        // A second press while busy starts nothing.
        QMetaObject::invokeMethod(part("installButton"), "clicked");
        QCOMPARE(m_installer.calls, 1);

        // A refused download with HTTP 404; the error line must then carry its message.
        m_installer.fail(std::make_exception_ptr(UpdateDownloadRefused(404)));
        QTRY_VERIFY(shown("installButton"));
        QVERIFY(shown("updateError"));
        QCOMPARE(part("updateError")->property("text").toString(), QStringLiteral("更新失败：Exception: 下载失败（HTTP 404）"));
        QVERIFY(!shown("updateProgress") && !shown("updateStatus"));

        // The retry keeps the previous error line instead of the progress while it runs.
        click("installButton");
        QCOMPARE(m_installer.calls, 2);
        QTRY_VERIFY(!shown("installButton"));
        QVERIFY(shown("updateError"));
        QVERIFY(!shown("updateProgress"));
        m_installer.fail(std::make_exception_ptr(UpdateError(QStringLiteral("磁盘已满"))));
        QTRY_COMPARE(part("updateError")->property("text").toString(), QStringLiteral("更新失败：磁盘已满"));
        QVERIFY(shown("installButton"));

        // Skip is still offered after failures because showSkip was true. Choosing it must store
        // the offered version as dismissed.
        click("skipButton");
        QTRY_VERIFY(done);
        QCOMPARE(VersionService::dismissedVersion(), QStringLiteral("1.4.0 (7)"));
    }

    // Later and Escape are two ways to close the dialog; neither may store a dismissal.
    void laterAndEscapeCloseWithoutStoringAnything_data()
    {
        QTest::addColumn<bool>("viaEscape");
        QTest::newRow("稍后") << false;
        QTest::newRow("Escape") << true;
    }
    void laterAndEscapeCloseWithoutStoringAnything()
    {
        QFETCH(bool, viaEscape);
        QSettings().remove(QStringLiteral("dismissed_update_version"));
        bool done = false;
        // showSkip is false, so the skip button must be absent.
        showAndFlag(m_service, m_rig.dialogs, available(), false, done);
        QTRY_VERIFY(dialog() && dialog()->property("opened").toBool());
        QVERIFY(!shown("skipButton"));
        if (viaEscape)
            QTest::keyClick(m_rig.view.get(), Qt::Key_Escape);
        else
            click("laterButton");
        QTRY_VERIFY(done);
        QVERIFY(!QSettings().contains(QStringLiteral("dismissed_update_version")));
    }

    void aSuccessfulInstallationStaysBusyUntilTheProcessEnds()
    {
        bool done = false;
        showAndFlag(m_service, m_rig.dialogs, available(), false, done);
        QTRY_VERIFY(dialog() && dialog()->property("opened").toBool());
        // Read before installing, so busy can still be checked on the dialog's model after
        // success.
        QObject *model = dialog()->property("model").value<QObject *>();
        click("installButton");
        m_installer.status(QStringLiteral("正在应用更新并重启…"));
        m_installer.progress(1.0);
        // Succeeding does not close the dialog: it stays busy with the install button hidden, and
        // done stays false.
        m_installer.succeed();
        QTRY_COMPARE(part("updateStatus")->property("text").toString(), QStringLiteral("正在应用更新并重启…"));
        // An extra event pass gives any change after success a chance to appear before busy is
        // checked.
        QCoreApplication::processEvents();
        QVERIFY(model->property("busy").toBool());
        QVERIFY(!shown("installButton"));
        QVERIFY(!done);
        // Let the test go on: close it as the window going away would.
        QMetaObject::invokeMethod(dialog(), "close");
        QTRY_VERIFY(done);
    }

    void theStartUpPromptComesOnceHoweverOftenFramesAreBuilt()
    {
        RecordingHttpServer server;
        RecordingHttpServer::Reply reply;
        // The server's reply; the dialog must show version and build together as 1.4.0 (9).
        reply.body = R"({"version":"1.4.0","build":9})";
        server.setReply("GET /api/version", reply);
        // Points the stored server URL at the local server, so the start-up check asks it.
        SettingsService().saveWsUrl(server.wsUrl());
        QSettings().remove(QStringLiteral("dismissed_update_version"));

        // The root may be built again (a theme change): each build registers its callback anew.
        QVERIFY(!StartupUpdateCheck::hasRun());
        // Two instances stand for two builds of the root window. hasRun is static and shared by
        // both, so whichever frame comes first claims the single prompt.
        StartupUpdateCheck first(m_service, m_rig.navigator, m_rig.dialogs);
        StartupUpdateCheck rebuilt(m_service, m_rig.navigator, m_rig.dialogs);
        first.onFrameBuilt();
        // hasRun turns true on the first frame itself, before any reply has arrived.
        QVERIFY(StartupUpdateCheck::hasRun());
        rebuilt.onFrameBuilt();
        first.onFrameBuilt();
        QTRY_VERIFY(dialog() && dialog()->property("opened").toBool());
        QCOMPARE(part("updateTitle")->property("text").toString(), QStringLiteral("发现新版本 v1.4.0 (9)"));
        QVERIFY(shown("skipButton"));
        click("laterButton");
        QTRY_VERIFY(!dialog());
        // A frame after the dialog closed, then twenty event passes, give any late second check
        // time to send a request. The server must still have seen exactly one.
        rebuilt.onFrameBuilt();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(!dialog());
    }
};

QTEST_MAIN(TestUpdateDialog)
#include "tst_update_dialog.moc"
