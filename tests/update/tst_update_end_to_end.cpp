// A real update on this machine: an installed copy (a folder with the probe application and a
// data file, under a path with an apostrophe) downloads a signed tar.gz from a local HTTP server,
// ends, and the detached script replaces its files, starts the new executable and records success.
#include "update/update_signature.h"
#include "archive_maker.h"
#include "recording_http_server.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using archivemaker::Entry;

namespace {

// Returns empty bytes when the file cannot be opened, so a missing file compares as empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The probe application is looked for beside the test executable. It is copied into the install
// folder and started as the installed copy.
QString probeBinary()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("update_probe_app"));
}

} // namespace

class TestUpdateEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSignedUpdateReplacesTheInstalledCopyAndRestartsIt_data()
    {
        QTest::addColumn<bool>("tamper");
        QTest::newRow("valid signature") << false;
        QTest::newRow("tampered archive") << true;
    }
    // Runs the probe as the installed application against a local server. With a valid signature
    // it must exit 0 and hand over to the script. With a tampered archive it must exit with code 3
    // and leave everything as it was.
    void aSignedUpdateReplacesTheInstalledCopyAndRestartsIt()
    {
        QFETCH(bool, tamper);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Apostrophes in both the install and the temporary path exercise the quoting in the
        // generated script.
        const QString install = root.filePath(QStringLiteral("It's installed"));
        const QString temp = root.filePath(QStringLiteral("O'Neil tmp"));
        QVERIFY(QDir().mkpath(install) && QDir().mkpath(temp));
        const QString exe = install + QStringLiteral("/quillo");
        QVERIFY(QFile::copy(probeBinary(), exe));
        QVERIFY(writeFile(install + QStringLiteral("/data.txt"), "v1"));
        QVERIFY(writeFile(install + QStringLiteral("/kept.txt"), "not in the update"));

        // The new release: an executable that proves it was started (where, and from which
        // folder), a new data file and a new subfolder.
        const QString marker = root.filePath(QStringLiteral("restarted.txt"));
        // The new executable is a shell script that writes its working directory into the marker.
        // This proves that it was started, and from which folder.
        const QByteArray newExe = "#!/bin/sh\nprintf 'restarted in %s\\n' \"$PWD\" > " + marker.toUtf8() + "\n";
        const QString archivePath = root.filePath(QStringLiteral("release.tar.gz"));
        QCOMPARE(archivemaker::write(archivePath, archivemaker::Format::tarGzip,
                                     {Entry::file("quillo", newExe, 0755), Entry::file("data.txt", "v2"),
                                      Entry::directory("lib"), Entry::file("lib/new.so", "so")}),
                 QString());
        QByteArray archive = readFile(archivePath);
        // A fresh key pair on each run; the probe gets the public key as hex on its command line.
        const auto keys = updatesignature::generateKeyPair();
        const QByteArray signature = updatesignature::sign(archive, keys.secretKey);
        // One byte appended after signing makes the served bytes differ from the signed ones.
        if (tamper)
            archive.append('\0');

        RecordingHttpServer server;
        RecordingHttpServer::Reply reply;
        reply.contentType = "application/gzip";
        reply.body = archive;
        // The same Reply is reused: first the archive under the download path, then the signature
        // under the same path plus .sig.
        server.setReply("GET /api/download/linux", reply);
        reply.contentType = "text/plain";
        reply.body = signature;
        server.setReply("GET /api/download/linux.sig", reply);

        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // TMPDIR points the probe's temporary folder at temp, where the test later looks for the
        // archive, script, staging folder and result file.
        env.insert(QStringLiteral("TMPDIR"), temp);
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(install);
        app.start(exe, {QStringLiteral("http://127.0.0.1:%1/api/download/linux").arg(server.port()),
                        QStringLiteral("quillo-linux.tar.gz"), QString::fromLatin1(keys.publicKey.toHex())});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(app.state() == QProcess::NotRunning, 60000);
        const QByteArray output = app.readAllStandardOutput() + app.readAllStandardError();

        if (tamper) {
            // A signature failure must end with exit code 3 and its message, keep data.txt at v1
            // and leave temp completely empty, without the downloaded archive.
            QCOMPARE(app.exitCode(), 3);
            QVERIFY2(output.contains("更新包签名无效"), output.constData());
            QCOMPARE(readFile(install + QStringLiteral("/data.txt")), QByteArray("v1"));
            QVERIFY(!QFileInfo::exists(temp + QStringLiteral("/quillo-linux.tar.gz")));
            QCOMPARE(QDir(temp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
            return;
        }
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.exitCode() == 0, output.constData());
        QVERIFY2(output.contains("status 正在应用更新并重启…"), output.constData());

        // The detached script waits for the old process, copies, restarts and records.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(temp).entryList({QStringLiteral("ee_update_*.result.txt")}).isEmpty(), 60000);
        const QString resultFile = temp + QLatin1Char('/') + QDir(temp).entryList({QStringLiteral("ee_update_*.result.txt")}).first();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(resultFile), QStringLiteral("应用更新成功\n").toUtf8(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
        // The marker must name the install folder as the working directory the new executable was
        // started in.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(marker), QByteArray("restarted in " + install.toUtf8() + "\n"), 10000);
        QCOMPARE(readFile(install + QStringLiteral("/data.txt")), QByteArray("v2"));
        QCOMPARE(readFile(install + QStringLiteral("/lib/new.so")), QByteArray("so"));
        // kept.txt is not in the archive and must survive, so the update copies over the folder
        // instead of replacing it.
        QCOMPARE(readFile(install + QStringLiteral("/kept.txt")), QByteArray("not in the update"));
        QCOMPARE(readFile(exe), newExe);
        // The script removed itself; the staging folder and the log stay behind.
        QVERIFY(QDir(temp).entryList({QStringLiteral("ee_update_*.sh")}).isEmpty());
        // Exactly one ee_update_* folder, the staging folder, remains, together with the
        // downloaded archive.
        QCOMPARE(QDir(temp).entryList({QStringLiteral("ee_update_*")}, QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
        QVERIFY(QFileInfo::exists(temp + QStringLiteral("/quillo-linux.tar.gz")));
    }
};

QTEST_MAIN(TestUpdateEndToEnd)
#include "tst_update_end_to_end.moc"
