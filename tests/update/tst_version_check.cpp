// The version check: comparison and label rules, the reading of the backend's version record,
// the check over HTTP, and the start-up prompt's use of the dismissed label.
#include "update/version_compare.h"
#include "update/version_record.h"
#include "update/version_service.h"
#include "widgets/dialog_host.h"
#include "recording_http_server.h"
#include "services/settings_service.h"
#include "task_runner.h"
#include "test_support.h"

#include <QSettings>
#include <QtTest>

// Checks the update check at three levels: version and build comparison in versioncompare,
// evaluateVersionRecord turning the backend's JSON version record into an UpdateCheckResult, and
// VersionService fetching GET /api/version from a RecordingHttpServer and deciding whether to ask
// a DialogHost. serveVersion swaps the server's reply per test. Each VersionService reaches the
// backend only through the WebSocket URL saved with SettingsService, so a test that points it
// elsewhere must put it back. RecordingDialogHost stands in for the UI, keeping what each dialog's
// model showed and returning a preset answer. Test slots run in declaration order, so the
// dismissed label left by the startup-prompt test is still stored when the settings dialog test
// runs.
Q_DECLARE_METATYPE(UpdateCheckStatus)

namespace {

// Records the dialogs asked for instead of showing them, and answers as told.
class RecordingDialogHost : public DialogHost
{
public:
    // One entry per ask call, in call order; tests count them to tell whether a prompt appeared.
    QList<QVariantMap> asked;
    // Returned by every ask; the default "later" lets tests that don't set it leave the dismissed
    // label untouched.
    QVariant answer = QStringLiteral("later");

    // What the dialog's model showed when it was asked (the model goes with the dialog).
    QCoro::Task<QVariant> ask(QUrl source, QVariantMap properties, QVariant defaultAnswer) override
    {
        // The source and the model's properties are copied at ask time as plain values, because
        // the model does not outlive the dialog; defaultAnswer is never used.
        QVariantMap shown;
        shown.insert(QStringLiteral("source"), source);
        // Without a QObject under "model", only the source is recorded and the property lookups
        // below give invalid values.
        if (auto *model = properties.value(QStringLiteral("model")).value<QObject *>()) {
            for (const char *name : {"title", "currentVersionText", "showSkip", "notes"})
                shown.insert(QString::fromLatin1(name), model->property(name));
        }
        asked.append(shown);
        // Hands back the preset answer without showing anything.
        co_return answer;
    }
};

// Satisfies the installer that VersionService is constructed with; no test here installs, so
// reaching it is an error.
class NoInstaller : public UpdateInstaller
{
public:
    QCoro::Task<void> install(QString, QString, ProgressCallback, StatusCallback) override
    {
        throw UpdateError(QStringLiteral("not in this test"));
        // Never reached, but a function returning a task is a coroutine only if it contains a co_
        // keyword, so this keeps the throw inside the coroutine body.
        co_return;
    }
};

// Wraps a JSON literal as QByteArray so it matches the QByteArray body column; QTest takes a bare
// char literal as a QString and would reject the row's type.
QByteArray record(const char *json)
{
    return QByteArray(json);
}

} // namespace

class TestVersionCheck : public QObject
{
    Q_OBJECT

    RecordingHttpServer m_server;
    NoInstaller m_installer;

    // Replaces the reply for GET /api/version; any status is served with the same body, which lets
    // tests show that a non-200 status alone makes the check fail.
    void serveVersion(const QByteArray &body, int status = 200)
    {
        RecordingHttpServer::Reply reply;
        reply.status = status;
        reply.body = body;
        m_server.setReply("GET /api/version", reply);
    }

private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        SettingsService().saveWsUrl(m_server.wsUrl());
    }

    void compareVersion_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("missing part is zero") << "1.2" << "1.2.0" << 0;
        QTest::newRow("numeric, not textual") << "1.10" << "1.9" << 1;
        // The "3-beta" part reads as zero, so 1.2.3-beta ties with 1.2.0 rather than exceeding it.
        QTest::newRow("suffix part counts as zero") << "1.2.3-beta" << "1.2.0" << 0;
        QTest::newRow("lower") << "1.3.9" << "1.4.0" << -1;
        QTest::newRow("longer and higher") << "1.4.0.1" << "1.4" << 1;
        QTest::newRow("garbage is zero") << "x.y" << "0.0" << 0;
        QTest::newRow("major wins") << "2.0" << "1.99.99" << 1;
    }
    void compareVersion()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        const int c = versioncompare::compareVersion(a, b);
        // Only the sign is compared, via (c > 0) - (c < 0), so any magnitude passes; the reversed
        // call checks antisymmetry, e.g. 1.10 vs 1.9 must give +1 and 1.9 vs 1.10 must give -1.
        QCOMPARE((c > 0) - (c < 0), sign);
        const int reverse = versioncompare::compareVersion(b, a);
        QCOMPARE((reverse > 0) - (reverse < 0), -sign);
    }

    void runningBuildAsCompared_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("comparedVersion");
        QTest::addColumn<int>("comparedBuild");
        QTest::newRow("plain") << "1.4.0" << "12" << "1.4.0" << 12;
        // Version text is cut at '+'; the build rows fit the build taken modulo 1000 into 0–999:
        // 1011 gives 11, -1 gives 999, 2000 gives 0, and non-numeric text gives 0.
        QTest::newRow("metadata cut at +") << "1.4.0+1011" << "1011" << "1.4.0" << 11;
        QTest::newRow("not a number") << "1.4.0" << "abc" << "1.4.0" << 0;
        QTest::newRow("negative stays non-negative") << "1.4.0" << "-1" << "1.4.0" << 999;
        QTest::newRow("exact thousand") << "1.4.0" << "2000" << "1.4.0" << 0;
    }
    void runningBuildAsCompared()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, comparedVersion);
        QFETCH(int, comparedBuild);
        QCOMPARE(versioncompare::comparableVersion(version), comparedVersion);
        QCOMPARE(versioncompare::comparableBuild(build), comparedBuild);
    }

    void versionRecord_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("appVersion");
        QTest::addColumn<QString>("appBuild");
        QTest::addColumn<UpdateCheckStatus>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url");
        const auto available = UpdateCheckStatus::updateAvailable;
        const auto upToDate = UpdateCheckStatus::upToDate;
        const auto error = UpdateCheckStatus::error;
        const QString base = QStringLiteral("http://h:1");
        // The leading v is dropped from the label and a non-zero build is appended in parentheses;
        // with no windows_filename_url the download URL is the base plus /api/download/windows.
        QTest::newRow("v prefix, build 7, older app")
            << record(R"({"version":"v1.4.0","build":7})") << "1.3.9" << "0" << available << "1.4.0 (7)"
            << base + "/api/download/windows";
        QTest::newRow("build 0, same version") << record(R"({"version":"1.4.0","build":0})") << "1.4.0" << "0"
                                                << upToDate << "1.4.0" << "";
        // An absent build leaves the label bare and does not beat the app's build 5.
        QTest::newRow("no build, same version") << record(R"({"version":"1.4.0"})") << "1.4.0" << "5" << upToDate
                                                 << "1.4.0" << "";
        // App build 1011 compares as 11, below the record's 12, so the same version still offers
        // an update.
        QTest::newRow("build 12 against 1011 (11)") << record(R"({"version":"1.4.0","build":12})") << "1.4.0"
                                                     << "1011" << available << "1.4.0 (12)"
                                                     << base + "/api/download/windows";
        QTest::newRow("build 12 against 12") << record(R"({"version":"1.4.0","build":12})") << "1.4.0" << "12"
                                              << upToDate << "1.4.0 (12)" << "";
        // Versions are compared first: 1.3.0 is below 1.4.0, so build 999 never counts.
        QTest::newRow("server lower, higher build") << record(R"({"version":"1.3.0","build":999})") << "1.4.0"
                                                     << "0" << upToDate << "1.3.0 (999)" << "";
        // A fractional JSON build of 7.9 is truncated to 7, not rounded.
        QTest::newRow("build truncated") << record(R"({"version":"2.0","build":7.9})") << "1.0" << "0" << available
                                          << "2.0 (7)" << base + "/api/download/windows";
        // A relative archive path is joined to the base; an absolute one, as in the next row, is
        // used as given.
        QTest::newRow("relative archive url") << record(R"({"version":"2.0","windows_filename_url":"/files/app.zip"})")
                                               << "1.0" << "0" << available << "2.0" << base + "/files/app.zip";
        QTest::newRow("absolute archive url")
            << record("{\"version\":\"2.0\",\"windows_filename_url\":\"https://cdn.example/app.zip\"}") << "1.0" << "0"
            << available << "2.0" << "https://cdn.example/app.zip";
        // Each malformed record from here on yields the error status with an empty label and URL:
        // missing or non-string version, a version that is only "v", a build given as a string,
        // non-string notes, a top-level array, or text that is not JSON.
        QTest::newRow("no version") << record(R"({"build":3})") << "1.0" << "0" << error << "" << "";
        QTest::newRow("only v") << record(R"({"version":"v"})") << "1.0" << "0" << error << "" << "";
        QTest::newRow("version not text") << record(R"({"version":2})") << "1.0" << "0" << error << "" << "";
        QTest::newRow("build not a number") << record(R"({"version":"2.0","build":"7"})") << "1.0" << "0" << error
                                             << "" << "";
        QTest::newRow("notes not text") << record(R"({"version":"2.0","notes":[]})") << "1.0" << "0" << error << ""
                                         << "";
        QTest::newRow("not an object") << record(R"(["2.0"])") << "1.0" << "0" << error << "" << "";
        QTest::newRow("not JSON") << record("<html>") << "1.0" << "0" << error << "" << "";
    }
    void versionRecord()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, appVersion);
        QFETCH(QString, appBuild);
        QFETCH(UpdateCheckStatus, status);
        QFETCH(QString, label);
        QFETCH(QString, url);
        // The base URL and the running build are passed in directly, so no server is involved.
        const UpdateCheckResult result = evaluateVersionRecord(body, QStringLiteral("http://h:1"), {appVersion, appBuild});
        QCOMPARE(result.status, status);
        QCOMPARE(result.latestVersion, label);
        QCOMPARE(result.downloadUrl, url);
        // On success currentVersion echoes the app's version text as given; on error it stays
        // empty.
        QCOMPARE(result.currentVersion, status == UpdateCheckStatus::error ? QString() : appVersion);
        // Archive name and notes are filled only when an update is offered.
        if (status != UpdateCheckStatus::updateAvailable) {
            QVERIFY(result.archiveFileName.isEmpty());
            QVERIFY(result.notes.isEmpty());
        }
    }

    void availableUpdateCarriesNameAndTrimmedNotes()
    {
        // currentVersion keeps the +77 metadata even though comparison uses the cut form; the
        // notes lose their surrounding spaces and newline.
        const UpdateCheckResult result = evaluateVersionRecord(
            R"({"version":"1.5","windows_filename":"quillo-1.5.zip","notes":"  修复若干问题\n "})",
            QStringLiteral("http://h:1"), {QStringLiteral("1.4.0+77"), QStringLiteral("77")});
        QCOMPARE(result.status, UpdateCheckStatus::updateAvailable);
        QCOMPARE(result.currentVersion, QStringLiteral("1.4.0+77"));
        QCOMPARE(result.archiveFileName, QStringLiteral("quillo-1.5.zip"));
        QCOMPARE(result.notes, QStringLiteral("修复若干问题"));
    }

    void checkOverHttp()
    {
        VersionService service({QStringLiteral("1.3.9"), QStringLiteral("0")}, m_installer);
        serveVersion(R"({"version":"v1.4.0","build":7,"windows_filename_url":"/files/app.zip"})");
        // Cleared after setting the reply so the count below covers only this check's request.
        m_server.requests.clear();
        auto out = testrun::run(service.checkForUpdate(), 20000);
        QVERIFY(!out.failed());
        QCOMPARE(out.value->status, UpdateCheckStatus::updateAvailable);
        QCOMPARE(out.value->latestVersion, QStringLiteral("1.4.0 (7)"));
        // The record's relative path is resolved against the address derived from the saved
        // WebSocket URL.
        QCOMPARE(out.value->downloadUrl, QStringLiteral("http://127.0.0.1:%1/files/app.zip").arg(m_server.port()));
        QCOMPARE(m_server.requests.size(), 1);
        QCOMPARE(m_server.requests.first().method, QByteArray("GET"));
        QCOMPARE(m_server.requests.first().path, QByteArray("/api/version"));

        // Same valid body but status 500: the status alone turns the result into an error, while
        // the task still completes with a value.
        serveVersion(R"({"version":"v1.4.0"})", 500);
        out = testrun::run(service.checkForUpdate(), 20000);
        QCOMPARE(out.value->status, UpdateCheckStatus::error);
        QVERIFY(out.value->latestVersion.isEmpty());
    }

    void unreachableBackendIsTheErrorResult()
    {
        // Points the service at a port with nothing listening.
        SettingsService().saveWsUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(RecordingHttpServer::closedPort()));
        VersionService service({QStringLiteral("1.0"), QStringLiteral("0")}, m_installer);
        const auto out = testrun::run(service.checkForUpdate(), 20000);
        // Restored before any QVERIFY, since a failing check returns from the slot and would leave
        // later tests aimed at the closed port.
        SettingsService().saveWsUrl(m_server.wsUrl());
        // A connection failure comes back as an error result, not as a failed task.
        QVERIFY(!out.failed());
        QCOMPARE(out.value->status, UpdateCheckStatus::error);
    }

    void startupPromptHonoursTheDismissedLabel()
    {
        VersionService service({QStringLiteral("1.3.9"), QStringLiteral("0")}, m_installer);
        RecordingDialogHost dialogs;
        // Cleared so a label stored by an earlier run cannot silence the first prompt.
        QSettings().remove(QStringLiteral("dismissed_update_version"));
        serveVersion(R"({"version":"1.4.0","build":7})");

        // Shown with the skip button; skipping stores the label.
        dialogs.answer = QStringLiteral("skip");
        QCOMPARE(finishTask(service.checkAndPromptUpdate(&dialogs)), QString());
        QCOMPARE(dialogs.asked.size(), 1);
        const QVariantMap shown = dialogs.asked.first();
        QCOMPARE(shown.value(QStringLiteral("source")).toUrl(), VersionService::dialogSource());
        QCOMPARE(shown.value(QStringLiteral("showSkip")).toBool(), true);
        QCOMPARE(shown.value(QStringLiteral("title")).toString(), QStringLiteral("发现新版本 v1.4.0 (7)"));
        QCOMPARE(shown.value(QStringLiteral("currentVersionText")).toString(), QStringLiteral("当前版本：v1.3.9"));
        // The stored label is the comparison label, without the v prefix that the title adds.
        QCOMPARE(VersionService::dismissedVersion(), QStringLiteral("1.4.0 (7)"));

        // The same label stays silent; the settings screen's dialog still offers it.
        QCOMPARE(finishTask(service.checkAndPromptUpdate(&dialogs)), QString());
        // Still one recorded dialog: the check ran, but its label matched the dismissed one.
        QCOMPARE(dialogs.asked.size(), 1);

        // A new build is a new label: shown again. "稍后" stores nothing.
        serveVersion(R"({"version":"1.4.0","build":8})");
        dialogs.answer = QStringLiteral("later");
        QCOMPARE(finishTask(service.checkAndPromptUpdate(&dialogs)), QString());
        QCOMPARE(dialogs.asked.size(), 2);
        // Answering "later" leaves the label from the first skip in place.
        QCOMPARE(VersionService::dismissedVersion(), QStringLiteral("1.4.0 (7)"));
    }

    void startupPromptShowsNothingUnlessAnUpdateIsAvailable_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("up to date") << record(R"({"version":"1.3.9"})") << 200;
        // A 503 carrying a higher version still prompts nothing, because any non-200 status is an
        // error.
        QTest::newRow("server error") << record(R"({"version":"9.0"})") << 503;
        QTest::newRow("malformed") << record(R"({"version":)") << 200;
    }
    void startupPromptShowsNothingUnlessAnUpdateIsAvailable()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        VersionService service({QStringLiteral("1.3.9"), QStringLiteral("0")}, m_installer);
        RecordingDialogHost dialogs;
        serveVersion(body, status);
        // Each case ends quietly with no dialog asked for.
        QCOMPARE(finishTask(service.checkAndPromptUpdate(&dialogs)), QString());
        QVERIFY(dialogs.asked.isEmpty());
    }

    void settingsDialogHasNoSkipButton()
    {
        VersionService service({QStringLiteral("1.3.9"), QStringLiteral("0")}, m_installer);
        RecordingDialogHost dialogs;
        serveVersion(R"({"version":"1.4.0","build":7})");
        const auto out = testrun::run(service.checkForUpdate(), 20000);
        // The dismissed label is still 1.4.0 (7) from the startup-prompt test, yet this dialog is
        // asked for, and it hides the skip button.
        QCOMPARE(finishTask(service.showUpdateDialog(&dialogs, *out.value)), QString());
        QCOMPARE(dialogs.asked.size(), 1);
        QCOMPARE(dialogs.asked.first().value(QStringLiteral("showSkip")).toBool(), false);
    }
};

QTEST_MAIN(TestVersionCheck)
#include "tst_version_check.moc"
