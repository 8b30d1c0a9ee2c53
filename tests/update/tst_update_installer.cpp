// The update installer: the script and launcher texts byte for byte, safe unpacking of crafted
// archives, the signature check before anything is unpacked, and the Windows and POSIX hand-over
// through a recording system seam (nothing is run and the test process does not end).
#include "update/app_update_installer.h"
#include "update/update_archive.h"
#include "update/update_script.h"
#include "update/update_signature.h"
#include "archive_maker.h"
#include "recording_http_server.h"
#include "task_runner.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

using archivemaker::Entry;
Q_DECLARE_METATYPE(archivemaker::Entry)

namespace {

// Records process launches and exits instead of performing them. The fixed pid 4242 and clock
// value 1700000000123 make generated file names and script contents predictable, so the hand-over
// tests can compare them exactly.
class RecordingSystem : public UpdateSystem
{
public:
    QString temp;
    // A Windows-style path with a space and an apostrophe, so the quoting in the written script is
    // exercised.
    QString exe = QStringLiteral("C:/Program Files/It's Quillo/quillo.exe");
    QList<QStringList> ran;      // program first, then its arguments
    QList<QStringList> detached;
    // Codes given to exitProcess; recording them keeps the test process alive after a hand-over.
    QList<int> exits;

    QString tempDir() const override { return temp; }
    QString executablePath() const override { return exe; }
    qint64 processId() const override { return 4242; }
    // Becomes the number in the stem ee_update_1700000000123 that the hand-over tests expect.
    qint64 nowMs() const override { return 1700000000123; }
    void runAndWait(const QString &program, const QStringList &arguments) override { ran.append(QStringList{program} + arguments); }
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        detached.append(QStringList{program} + arguments);
        return true;
    }
    void exitProcess(int code) override { exits.append(code); }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every path under `root`, relative, sorted (links not followed).
QStringList listTree(const QString &root)
{
    QStringList out;
    // Hidden and System widen the listing so dot files and special entries also count. Paths are
    // made relative to root.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    // Sorted, so comparisons do not depend on the order in which the directory is iterated.
    out.sort();
    return out;
}

} // namespace

class TestUpdateInstaller : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    RecordingHttpServer m_server;
    updatesignature::KeyPair m_keys;

    QString archiveUrl(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(path); }

    // Registers the reply under the key "GET " + path, the same form RecordingHttpServer matches
    // requests against in the other tests.
    void serve(const QByteArray &path, const QByteArray &body, int status = 200)
    {
        RecordingHttpServer::Reply reply;
        reply.status = status;
        reply.contentType = "application/octet-stream";
        reply.body = body;
        m_server.setReply("GET " + path, reply);
    }

    // Writes into one reused file, removed first so no earlier archive's bytes survive. A write
    // failure only warns, and the returned bytes may then be empty or partial.
    QByteArray makeArchive(const QList<Entry> &entries, archivemaker::Format format = archivemaker::Format::zip)
    {
        const QString path = m_dir.filePath(QStringLiteral("made.bin"));
        QFile::remove(path);
        const QString failure = archivemaker::write(path, format, entries);
        if (!failure.isEmpty())
            qWarning("archive: %s", qPrintable(failure));
        return readFile(path);
    }

    // What one install() produced: the failure text ("" on success), whether a download was
    // refused, and every status and progress value in order.
    struct Run {
        QString error;
        bool refused = false;
        QStringList statuses;
        QList<double> progress;
    };
    // Wraps installer.install in a coroutine that records each callback and notes an
    // UpdateDownloadRefused before rethrowing it. finishTask therefore still reports the error's
    // message.
    Run install(AppUpdateInstaller &installer, const QString &url, const QString &name)
    {
        // The callbacks capture run by shared pointer, so they stay valid for as long as the
        // installer keeps them.
        auto run = std::make_shared<Run>();
        // Everything is passed as parameters rather than captures, because a coroutine frame
        // copies its parameters but only refers to the lambda's captures.
        auto task = [](AppUpdateInstaller &installer, QString url, QString name, std::shared_ptr<Run> run) -> QCoro::Task<> {
            auto onProgress = [run](double p) { run->progress.append(p); };
            auto onStatus = [run](const QString &s) { run->statuses.append(s); };
            try {
                co_await installer.install(url, name, onProgress, onStatus);
            } catch (const UpdateDownloadRefused &) {
                run->refused = true;
                throw;
            }
        };
        // Gives up after 30 seconds, and error then reads "<timeout>".
        run->error = finishTask(task(installer, url, name, run), 30000);
        return *run;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // One key pair, generated once and shared by every test that signs or verifies.
        m_keys = updatesignature::generateKeyPair();
        QCOMPARE(m_keys.publicKey.size(), updatesignature::publicKeyBytes);
    }

    void windowsScriptIsByteExact()
    {
        updatescript::Paths paths;
        paths.log = QStringLiteral("C:\\Users\\O'Neil\\Temp\\ee_update_5.log");
        paths.result = QStringLiteral("C:\\Users\\O'Neil\\Temp\\ee_update_5.result.txt");
        paths.exe = QStringLiteral("C:\\Apps\\It's\\quillo.exe");
        paths.staging = QStringLiteral("C:\\Users\\O'Neil\\Temp\\ee_update_5");
        paths.appDir = QStringLiteral("C:\\Apps\\It's");
        paths.pid = 4242;
        // Single quotes in the paths are doubled inside PowerShell single-quoted literals, and the
        // text starts with a UTF-8 byte order mark. The script polls the old process at most 30
        // times a second apart and tries the copy up to 20 times, 400 ms apart. It starts the
        // executable only if a copy succeeded, then appends the result line and deletes itself.
        const QByteArray expected =
            "\xEF\xBB\xBF"
            "$ErrorActionPreference = 'Continue'\n"
            "Start-Transcript -Path 'C:\\Users\\O''Neil\\Temp\\ee_update_5.log' -Force\n"
            "$exe = 'C:\\Apps\\It''s\\quillo.exe'\n"
            "$src = 'C:\\Users\\O''Neil\\Temp\\ee_update_5\\*'\n"
            "$appDir = 'C:\\Apps\\It''s'\n"
            "$waitPid = 4242\n"
            "$tries = 0\n"
            "while (($tries -lt 30) -and (Get-Process -Id $waitPid -ErrorAction SilentlyContinue)) {\n"
            "  Start-Sleep -Seconds 1\n"
            "  $tries++\n"
            "}\n"
            "$ok = $false\n"
            "for ($i = 0; $i -lt 20; $i++) {\n"
            "  try {\n"
            "    Copy-Item -Path $src -Destination $appDir -Recurse -Force -ErrorAction Stop\n"
            "    $ok = $true\n"
            "    break\n"
            "  } catch {\n"
            "    Start-Sleep -Milliseconds 400\n"
            "  }\n"
            "}\n"
            "if ($ok) {\n"
            "  Start-Process -FilePath $exe -WorkingDirectory $appDir\n"
            "}\n"
            "    # 结果文案先赋值再输出：PowerShell 字符串插值内不能嵌 (if...) 语句，\n"
            "    # 否则 `if` 被当作命令 → CommandNotFoundException（脚本提前夭折）。\n"
            "    $resultMsg = if ($ok) { '应用更新成功' } else { '应用更新失败：文件复制未成功（见上方错误）' }\n"
            "    $resultMsg | Out-File -FilePath 'C:\\Users\\O''Neil\\Temp\\ee_update_5.result.txt' -Append\n"
            "Stop-Transcript\n"
            "Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force -ErrorAction SilentlyContinue\n";
        QCOMPARE(updatescript::windowsScript(paths), expected);
    }

    void launcherIsByteExact()
    {
        // The launcher uses CRLF line ends and puts the script path in double quotes, so the
        // apostrophe in it stays as it is.
        QCOMPARE(updatescript::windowsLauncher(QStringLiteral("C:\\T\\O'Neil\\ee_update_5.ps1")),
                 QByteArray("@echo off\r\n"
                            "powershell.exe -NoProfile -ExecutionPolicy Bypass -File \"C:\\T\\O'Neil\\ee_update_5.ps1\"\r\n"));
    }

    // PowerShell doubles a quote inside single quotes. sh closes the quote, adds an escaped quote
    // and reopens. So for two apostrophes, the shell form is ' + '\'' + '\'' + ', giving
    // ''\'''\''', and the PowerShell form is 1 + 2×2 + 1 = 6 quotes.
    void quoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("powershell");
        QTest::addColumn<QString>("shell");
        QTest::newRow("plain") << "a b" << "'a b'" << "'a b'";
        QTest::newRow("apostrophe") << "O'Neil" << "'O''Neil'" << "'O'\\''Neil'";
        QTest::newRow("two in a row") << "''" << "''''''" << "''\\'''\\'''";
        QTest::newRow("dollar stays literal") << "$x" << "'$x'" << "'$x'";
    }
    void quoting()
    {
        QFETCH(QString, text);
        QFETCH(QString, powershell);
        QFETCH(QString, shell);
        QCOMPARE(updatescript::powershellQuote(text), powershell);
        QCOMPARE(updatescript::shellQuote(text), shell);
        // The shell reads the quoted word back as the text.
        QProcess sh;
        // Round trip: printf %s prints the word exactly as sh parsed it, which must equal the
        // original text.
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf %s ") + shell});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), text);
    }

    void posixScriptParses()
    {
        updatescript::Paths paths{QStringLiteral("/t/O'N/x.log"), QStringLiteral("/t/O'N/x.result.txt"),
                                  QStringLiteral("/a/It's/quillo"), QStringLiteral("/t/O'N/ee_update_1"),
                                  QStringLiteral("/a/It's"), 77};
        // The paths contain apostrophes, so the checks below confirm shell quoting in the
        // assignments and a pid written unquoted.
        const QByteArray script = updatescript::posixScript(paths);
        QVERIFY(script.startsWith("#!/bin/sh\n"));
        QVERIFY(script.endsWith("\n"));
        QVERIFY(script.contains("exe='/a/It'\\''s/quillo'\n"));
        QVERIFY(script.contains("waitPid=77\n"));
        QProcess sh;
        // sh -n reads the script from stdin without executing it, so only its syntax is checked.
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-n")});
        sh.write(script);
        sh.closeWriteChannel();
        QVERIFY(sh.waitForFinished());
        QCOMPARE(sh.exitCode(), 0);
    }

    // Endings are matched without regard to case (a.TGZ). A bare .gz, a .7z, or a name that is
    // only "zip" with no dot gives unknown.
    void formatFollowsTheEnding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        using F = updatearchive::Format;
        QTest::newRow("tar.gz") << "a.tar.gz" << int(F::tarGzip);
        QTest::newRow("tgz") << "a.TGZ" << int(F::tarGzip);
        QTest::newRow("tar.bz2") << "a.tar.bz2" << int(F::tarBzip2);
        QTest::newRow("tbz") << "a.tbz" << int(F::tarBzip2);
        QTest::newRow("tar.xz") << "a.tar.xz" << int(F::tarXz);
        QTest::newRow("txz") << "a.txz" << int(F::tarXz);
        QTest::newRow("tar") << "a.tar" << int(F::tar);
        QTest::newRow("zip") << "quillo-1.4.zip" << int(F::zip);
        QTest::newRow("7z") << "a.7z" << int(F::unknown);
        QTest::newRow("gz alone") << "a.gz" << int(F::unknown);
        QTest::newRow("no ending") << "zip" << int(F::unknown);
    }
    void formatFollowsTheEnding()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QCOMPARE(int(updatearchive::formatForName(name)), format);
    }

    // Each writer format is paired with an ending, including the short forms tbz and txz, that
    // formatForName must map back to it.
    void everyFormatUnpacks_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::newRow("zip") << int(archivemaker::Format::zip) << "u.zip";
        QTest::newRow("tar.gz") << int(archivemaker::Format::tarGzip) << "u.tar.gz";
        QTest::newRow("tar.bz2") << int(archivemaker::Format::tarBzip2) << "u.tbz";
        QTest::newRow("tar.xz") << int(archivemaker::Format::tarXz) << "u.txz";
        QTest::newRow("tar") << int(archivemaker::Format::tar) << "u.tar";
    }
    void everyFormatUnpacks()
    {
        QFETCH(int, format);
        QFETCH(QString, name);
        QTemporaryDir root;
        const QString archive = root.filePath(name);
        QCOMPARE(archivemaker::write(archive, archivemaker::Format(format),
                                     {Entry::directory("bin"), Entry::file("bin/quillo", "#!/bin/sh\n", 0755),
                                      Entry::file("读我.txt", "新版本")}),
                 QString());
        const QString staging = root.filePath(QStringLiteral("staging"));
        QDir().mkpath(staging);
        // Nothing may be skipped. The non-ASCII file name must come through with its bytes, and
        // the executable bit on bin/quillo must be kept.
        const auto outcome = updatearchive::unpack(archive, staging);
        QVERIFY(outcome.skipped.isEmpty());
        QCOMPARE(readFile(staging + QStringLiteral("/读我.txt")), QByteArray("新版本"));
        QVERIFY(QFileInfo(staging + QStringLiteral("/bin/quillo")).isExecutable());
    }

    // expectedInside is the full relative listing of staging after unpacking; none means staging
    // stays empty.
    void unpackingNeverWritesOutsideStaging_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<QStringList>("expectedInside");
        const QStringList none;
        QTest::newRow("dot-dot") << QList<Entry>{Entry::file("../evil", "x"), Entry::file("ok.txt", "ok")}
                                 << QStringList{"ok.txt"};
        QTest::newRow("dot-dot deeper") << QList<Entry>{Entry::file("a/../../evil", "x")} << none;
        QTest::newRow("backslash dot-dot") << QList<Entry>{Entry::file("a\\..\\..\\evil", "x")} << none;
        QTest::newRow("absolute") << QList<Entry>{Entry::file("/tmp/quillo-update-test-evil", "x")} << none;
        QTest::newRow("drive letter") << QList<Entry>{Entry::file("C:evil", "x"), Entry::file("C:/evil", "x")} << none;
        QTest::newRow("symlink out, then a file through it")
            << QList<Entry>{Entry::symlink("link", "../"), Entry::file("link/evil", "x")}
            << QStringList{"link", "link/evil"};
        QTest::newRow("symlink to an absolute path")
            << QList<Entry>{Entry::symlink("etc", "/etc"), Entry::file("etc/evil", "x")}
            << QStringList{"etc", "etc/evil"};
        QTest::newRow("symlink inside is kept")
            << QList<Entry>{Entry::directory("d"), Entry::file("d/real.txt", "r"), Entry::symlink("d/alias", "real.txt")}
            << QStringList{"d", "d/alias", "d/real.txt"};
        // The second hard link points at an absolute path; both rows must leave staging empty.
        QTest::newRow("hardlink out")
            << QList<Entry>{Entry::hardlink("grab", "../outside.txt"), Entry::hardlink("grab2", "/etc/hostname")} << none;
        QTest::newRow("hardlink inside is kept")
            << QList<Entry>{Entry::file("real.txt", "r"), Entry::hardlink("same.txt", "real.txt")}
            << QStringList{"real.txt", "same.txt"};
    }
    // Each row is unpacked from tar and, unless it holds a hard link, from zip too. Each run
    // checks staging's listing and that nothing outside staging appeared, vanished or changed.
    void unpackingNeverWritesOutsideStaging()
    {
        QFETCH(QList<Entry>, entries);
        QFETCH(QStringList, expectedInside);
        const bool hasHardlink = std::any_of(entries.begin(), entries.end(),
                                             [](const Entry &e) { return e.kind == Entry::Kind::hardlink; });
        // The skip warnings are expected here; other messages pass through.
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (!text.startsWith(QLatin1String("[Update] skipped archive entry")))
                previous(type, context, text);
        });
        // Restores the previous handler on every exit, including an early return from a failed
        // QCOMPARE.
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
        QList<archivemaker::Format> formats{archivemaker::Format::tar};
        if (!hasHardlink)
            formats.append(archivemaker::Format::zip); // zip has no hard links
        for (const auto format : formats) {
            QTemporaryDir root;
            const QString archive = root.filePath(format == archivemaker::Format::zip ? "u.zip" : "u.tar");
            QCOMPARE(archivemaker::write(archive, format, entries), QString());
            // A file next to staging that an escaping entry could overwrite; it must still read
            // untouched afterwards.
            const QString outside = root.filePath(QStringLiteral("outside.txt"));
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("untouched");
            file.close();
            const QString staging = root.filePath(QStringLiteral("staging"));
            QDir().mkpath(staging);
            QStringList beforeTree = listTree(root.path());

            // Crafted entries must be skipped rather than abort unpacking, so any UpdateError here
            // fails the row.
            try {
                updatearchive::unpack(archive, staging);
            } catch (const UpdateError &error) {
                QFAIL(qPrintable(error.message()));
            }
            QCOMPARE(listTree(staging), expectedInside);
            // The negative lookahead drops every path that begins with staging, so only the
            // surroundings are compared with the snapshot.
            QStringList afterOutside = listTree(root.path()).filter(QRegularExpression("^(?!staging)"));
            QCOMPARE(afterOutside, beforeTree.filter(QRegularExpression("^(?!staging)")));
            QCOMPARE(readFile(outside), QByteArray("untouched"));
            QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/quillo-update-test-evil")));
            QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("evil"))));
        }
    }

    void unknownEndingFailsBeforeAnything()
    {
        QTemporaryDir root;
        const QString archive = root.filePath(QStringLiteral("u.rar"));
        // The bytes are a valid zip, but the .rar ending alone must make unpack throw before
        // writing anything into staging.
        QCOMPARE(archivemaker::write(archive, archivemaker::Format::zip, {Entry::file("a.txt", "a")}), QString());
        const QString staging = root.filePath(QStringLiteral("staging"));
        QDir().mkpath(staging);
        QVERIFY_THROWS_EXCEPTION(UpdateError, updatearchive::unpack(archive, staging));
        QVERIFY(listTree(staging).isEmpty());
    }

    void signatureChecks_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("valid");
        const QByteArray data("archive bytes");
        const QByteArray good = updatesignature::sign(data, m_keys.secretKey);
        const auto other = updatesignature::generateKeyPair();
        // Decoded, one bit at offset 10 flipped, and encoded again, so the signature stays valid
        // base64 but no longer matches.
        QByteArray flipped = QByteArray::fromBase64(good);
        flipped[10] = char(flipped[10] ^ 1);
        QTest::newRow("valid") << data << good << true;
        // A trailing newline after the base64 text must still verify.
        QTest::newRow("valid with newline") << data << good + "\n" << true;
        QTest::newRow("tampered data") << QByteArray("archive bytez") << good << false;
        QTest::newRow("tampered signature") << data << flipped.toBase64() << false;
        QTest::newRow("other key") << data << updatesignature::sign(data, other.secretKey) << false;
        QTest::newRow("empty") << data << QByteArray() << false;
        QTest::newRow("not base64") << data << QByteArray("!!!") << false;
        // Valid base64 that decodes to far too few bytes for a signature.
        QTest::newRow("short") << data << QByteArray("AAAA") << false;
    }
    void signatureChecks()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, signature);
        QFETCH(bool, valid);
        QCOMPARE(updatesignature::verify(data, signature, m_keys.publicKey), valid);
    }

    void publicKeyFromHex()
    {
        QCOMPARE(updatesignature::publicKeyFromHex(m_keys.publicKey.toHex()), m_keys.publicKey);
        // An odd-length string and 64 non-hex characters both give an empty key.
        QVERIFY(updatesignature::publicKeyFromHex("abc").isEmpty());
        QVERIFY(updatesignature::publicKeyFromHex(QByteArray(64, 'g')).isEmpty());
    }

    void windowsHandOverWithAValidSignature()
    {
        QTemporaryDir tempRoot;
        RecordingSystem system;
        system.temp = tempRoot.filePath(QStringLiteral("O'Neil temp"));
        QDir().mkpath(system.temp);
        const QByteArray archive = makeArchive({Entry::file("quillo.exe", "new exe"), Entry::file("lib/x.dll", "dll")});
        serve("/files/app.zip", archive);
        serve("/files/app.zip.sig", updatesignature::sign(archive, m_keys.secretKey));
        AppUpdateInstaller installer(m_keys.publicKey, system, UpdateTarget::windows);

        // The name is reduced to its last component, so the archive stays in the temporary folder.
        const Run run = install(installer, archiveUrl("/files/app.zip"), QStringLiteral("..\\..\\evil/app.zip"));
        QCOMPARE(run.error, QString());
        QCOMPARE(run.statuses, (QStringList{"下载更新包…", "正在应用更新并重启…"}));
        // A single progress value of 1.0 is expected for this small download.
        QCOMPARE(run.progress, QList<double>{1.0});
        QCOMPARE(readFile(system.temp + "/app.zip"), archive);

        // The stem comes from nowMs. The staging folder, .log, .result.txt, .ps1 and _run.cmd all
        // share it.
        const QString stem = system.temp + QStringLiteral("/ee_update_1700000000123");
        QCOMPARE(listTree(stem), (QStringList{"lib", "lib/x.dll", "quillo.exe"}));
        // Script paths are compared in backslash form, so the expected script is built from the
        // same stem with every slash turned into a backslash.
        const auto windows = [](QString p) { return p.replace('/', '\\'); };
        updatescript::Paths paths;
        paths.log = windows(stem + ".log");
        paths.result = windows(stem + ".result.txt");
        paths.exe = QStringLiteral("C:\\Program Files\\It's Quillo\\quillo.exe");
        paths.staging = windows(stem);
        paths.appDir = QStringLiteral("C:\\Program Files\\It's Quillo");
        paths.pid = 4242;
        QCOMPARE(readFile(stem + ".ps1"), updatescript::windowsScript(paths));
        QVERIFY(readFile(stem + ".ps1").contains("O''Neil temp"));
        QCOMPARE(readFile(stem + "_run.cmd"), updatescript::windowsLauncher(windows(stem + ".ps1")));

        const QString launcher = windows(stem + "_run.cmd");
        // The hand-over creates a one-time scheduled task that runs the launcher, runs it
        // immediately, and then exits with code 0. Nothing is started detached on Windows.
        QCOMPARE(system.ran, (QList<QStringList>{
                                 {"schtasks.exe", "/Create", "/TN", "quillo_updater", "/TR", launcher, "/SC", "ONCE",
                                  "/ST", "23:59", "/F"},
                                 {"schtasks.exe", "/Run", "/TN", "quillo_updater"}}));
        QCOMPARE(system.exits, QList<int>{0});
        QVERIFY(system.detached.isEmpty());
    }

    void aRefusedArchiveIsDeletedAndNothingIsScheduled_data()
    {
        QTest::addColumn<int>("sigStatus");
        // signer selects the signature: good signs the served archive, other signs with a
        // different key, and tamper serves the archive with extra bytes after signing.
        QTest::addColumn<QString>("signer"); // "good", "other", "tamper"
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<QString>("message");
        // A 404 for the .sig file means no signature is available.
        QTest::newRow("signature missing") << 404 << "good" << true << "更新包缺少签名，无法确认来源，已放弃更新";
        QTest::newRow("signed by another key") << 200 << "other" << true << "更新包签名无效，可能已被篡改，已放弃更新";
        QTest::newRow("archive tampered") << 200 << "tamper" << true << "更新包签名无效，可能已被篡改，已放弃更新";
        QTest::newRow("no public key built in") << 200 << "good" << false
                                               << "此版本未配置更新签名公钥，无法验证更新包，已放弃更新";
    }
    void aRefusedArchiveIsDeletedAndNothingIsScheduled()
    {
        QFETCH(int, sigStatus);
        QFETCH(QString, signer);
        QFETCH(bool, withKey);
        QFETCH(QString, message);
        QTemporaryDir temp;
        RecordingSystem system;
        system.temp = temp.path();
        const QByteArray archive = makeArchive({Entry::file("quillo.exe", "new exe")});
        QByteArray signature = updatesignature::sign(archive, m_keys.secretKey);
        if (signer == QLatin1String("other"))
            signature = updatesignature::sign(archive, updatesignature::generateKeyPair().secretKey);
        QByteArray served = archive;
        if (signer == QLatin1String("tamper"))
            served.append("tail");
        serve("/r/app.zip", served);
        serve("/r/app.zip.sig", signature, sigStatus);
        // An empty public key stands for a build without a configured key.
        AppUpdateInstaller installer(withKey ? m_keys.publicKey : QByteArray(), system, UpdateTarget::windows);
        // The refusal is also logged as a warning containing the phrase, which this expects.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("已放弃更新"));
        const Run run = install(installer, archiveUrl("/r/app.zip"), QStringLiteral("app.zip"));
        QCOMPARE(run.error, message);
        // temp must be empty afterwards, so the downloaded archive was deleted.
        QCOMPARE(listTree(temp.path()), QStringList());
        QVERIFY(system.ran.isEmpty());
        QVERIFY(system.exits.isEmpty());
        // Only the download status is reported; the apply-and-restart status never comes.
        QCOMPARE(run.statuses, QStringList{"下载更新包…"});
    }

    void aRefusedDownloadNamesItsStatus()
    {
        QTemporaryDir temp;
        RecordingSystem system;
        system.temp = temp.path();
        AppUpdateInstaller installer(m_keys.publicKey, system, UpdateTarget::windows);
        // No reply is registered for this path, so the server answers 404. The error must name
        // that status, refused must be set, no progress may be reported, and no file may be left
        // behind.
        const Run run = install(installer, archiveUrl("/nothing.zip"), QStringLiteral("app.zip"));
        QCOMPARE(run.error, QStringLiteral("下载失败（HTTP 404）"));
        QVERIFY(run.refused);
        QVERIFY(run.progress.isEmpty());
        QCOMPARE(listTree(temp.path()), QStringList());
    }

    void noArchiveNameFailsTheWrite()
    {
        QTemporaryDir temp;
        RecordingSystem system;
        system.temp = temp.path();
        const QByteArray archive = makeArchive({Entry::file("quillo.exe", "new exe")});
        serve("/n/app.zip", archive);
        AppUpdateInstaller installer(m_keys.publicKey, system, UpdateTarget::windows);
        // An empty archive name must fail before any scheduling or exit.
        const Run run = install(installer, archiveUrl("/n/app.zip"), QString());
        QVERIFY(!run.error.isEmpty());
        QVERIFY(system.ran.isEmpty());
        QVERIFY(system.exits.isEmpty());
    }

    void posixHandOverStartsTheScriptInItsOwnSession()
    {
        QTemporaryDir temp;
        RecordingSystem system;
        system.temp = temp.path();
        system.exe = QStringLiteral("/opt/It's Quillo/bin/quillo");
        const QByteArray archive = makeArchive({Entry::file("quillo", "new")}, archivemaker::Format::tarGzip);
        serve("/p/app.tar.gz", archive);
        serve("/p/app.tar.gz.sig", updatesignature::sign(archive, m_keys.secretKey));
        AppUpdateInstaller installer(m_keys.publicKey, system, UpdateTarget::posix);
        const Run run = install(installer, archiveUrl("/p/app.tar.gz"), QStringLiteral("app.tar.gz"));
        QCOMPARE(run.error, QString());
        const QString script = temp.filePath(QStringLiteral("ee_update_1700000000123.sh"));
        // On POSIX the script is started through setsid in its own session, not through
        // runAndWait.
        QCOMPARE(system.detached, (QList<QStringList>{{"setsid", "/bin/sh", script}}));
        // appDir is the executable's folder, shell-quoted with its apostrophe escaped.
        QVERIFY(readFile(script).contains("appDir='/opt/It'\\''s Quillo/bin'\n"));
        QVERIFY(system.ran.isEmpty());
        QCOMPARE(system.exits, QList<int>{0});
    }
};

QTEST_MAIN(TestUpdateInstaller)
#include "tst_update_installer.moc"
