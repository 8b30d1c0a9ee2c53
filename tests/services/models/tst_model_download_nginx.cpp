/*
 * Runs the download service against a real nginx serving a temporary tree of random model files
 * and their manifests. initTestCase writes the tree and starts the server. init clears the model
 * store and marks the current end of the access log, so each case reads only its own requests. The
 * cases cover a fresh download with progress, resuming a half-written file with the Range honoured
 * or ignored, and a synthesis tree that includes a subfolder and a renamed tokens file. The whole
 * class is skipped when nginx is missing.
 */
#include "download_test_util.h"
#include "nginx_server.h"
#include "test_support.h"

#include <QtTest>

using namespace dltest;

// Transfers from a real nginx: byte ranges on resume (206 appends), a server that ignores ranges
// (200 rewrites), manifests served as plain files, the synthesis tree arriving file by file.
class TestModelDownloadNginx : public QObject
{
    Q_OBJECT

    QTemporaryDir m_www;
    // Created only after the availability check passes, which is why cleanupTestCase tests it for
    // null.
    std::unique_ptr<NginxServer> m_nginx;
    // Index into the access log where the current case began.
    qsizetype m_logMark = 0;
    QByteArray m_vad = randomBytes(4096, 11);
    QByteArray m_tokens = randomBytes(777, 12);
    // 8 << 20 is 8388608 bytes, so the resume point in resumeOfHalfWrittenFile is byte 4194304.
    QByteArray m_model = randomBytes(8 << 20, 13);

    ModelDownloadService service() const
    {
        auto o = ModelDownloadService::Options::defaults(m_nginx->origin());
        // Both hub origins point at paths missing from the tree, so only the backend's /api/models
        // files can satisfy a download.
        o.hubOrigins = {m_nginx->origin() + "/no-mirror", m_nginx->origin() + "/no-hub"};
        return ModelDownloadService(o);
    }
    // Builds a throwaway service only to learn where the recognition files are stored.
    QString modelPath() const { return service().asrDir() + "/sensevoice_model.int8.onnx"; }
    // This case's requests for one URI.
    QStringList logFor(const QString &uriTail) const
    {
        QStringList lines;
        // Each log line is split on '|': the URI comes first, then the Range, the status and the
        // number of bytes sent, as the cases read them.
        for (const QString &l : m_nginx->accessLog().mid(m_logMark)) {
            if (l.section('|', 0, 0) == uriTail)
                lines << l;
        }
        return lines;
    }

private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        if (!NginxServer::available())
            QSKIP("nginx is not installed");
        const QString models = m_www.path() + "/api/models";
        writeFile(models + "/silero_vad.onnx", m_vad);
        writeFile(models + "/tokens.txt", m_tokens);
        writeFile(models + "/sensevoice_model.int8.onnx", m_model);
        // The manifest lists the real sizes, so the service can count pending bytes and check
        // lengths.
        writeFile(models + "/manifest", asrManifest({{"silero_vad.onnx", m_vad.size()}, {"tokens.txt", m_tokens.size()},
                                                     {"sensevoice_model.int8.onnx", m_model.size()}}));
        m_nginx = std::make_unique<NginxServer>(m_www.path());
        const QString error = m_nginx->start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void init()
    {
        clearStore();
        // Cases that follow each other share one nginx, so marking the log here keeps an earlier
        // case's requests out of logFor.
        m_logMark = m_nginx->accessLog().size();
    }

    void freshDownloadMakesTheModelReady()
    {
        const ModelDownloadService s = service();
        QCOMPARE(*run(s.isReady()).value, false);
        // With nothing on disk, the pending bytes are the sum of all three files: 4096 + 777 +
        // 8388608 = 8393481.
        QCOMPARE(*run(s.asrPendingBytes()).value, qint64(m_vad.size() + m_tokens.size() + m_model.size()));
        QStringList errors;
        QList<double> progress;
        const auto ok = run(s.downloadAll([&](double v, const QString &) { progress << v; },
                                          [&](const QString &f, const QString &t) { errors << f + t; }));
        QVERIFY2(ok.value.value_or(false), qPrintable(ok.errorText() + errors.join('\n')));
        QCOMPARE(readFile(s.asrDir() + "/silero_vad.onnx"), m_vad);
        QCOMPARE(readFile(s.asrDir() + "/tokens.txt"), m_tokens);
        QCOMPARE(readFile(modelPath()), m_model);
        QCOMPARE(progress.last(), 1.0);
        QCOMPARE(*run(s.isReady()).value, true);
        QCOMPARE(*run(s.asrPendingBytes()).value, qint64(0));
    }

    // A half-written model left by an earlier run. nginx honours the range (206: append, the
    // file's fraction starts at one half); under /norange/ it answers 200 (rewrite from 0).
    void resumeOfHalfWrittenFile_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("garbageLeftover");
        QTest::addColumn<QString>("status");
        QTest::newRow("206 appends") << "" << false << "206";
        QTest::newRow("200 rewrites") << "/norange" << true << "200";
    }
    void resumeOfHalfWrittenFile()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, garbageLeftover);
        QFETCH(QString, status);
        const qint64 half = m_model.size() / 2;
        // The 200 row plants random bytes, so a body appended after them could not match; the
        // final comparison proves the file was rewritten from zero.
        writeFile(modelPath(), garbageLeftover ? randomBytes(half, 99) : m_model.left(half));
        const QString uri = prefix + "/api/models/sensevoice_model.int8.onnx";
        QList<double> fractions;
        const auto ok = run(service().downloader().downloadResumable(m_nginx->origin() + uri, modelPath(), m_model.size(),
                                                         [&](double f) { fractions << f; }));
        QVERIFY2(ok.value.value_or(false), qPrintable(ok.errorText()));
        QCOMPARE(readFile(modelPath()), m_model);
        const QStringList log = logFor(uri);
        QCOMPARE(log.size(), 1);
        const QStringList fields = log.first().split('|');
        // Both rows send the same Range; only the status shows whether nginx honoured it.
        QCOMPARE(fields[1], QString("bytes=%1-").arg(half));
        QCOMPARE(fields[2], status);
        // A 206 moves only the missing half, 4194304 bytes; a 200 moves all 8388608.
        QCOMPARE(fields[3].toLongLong(), status == "206" ? m_model.size() - half : m_model.size());
        QVERIFY(!fractions.isEmpty());
        // The first fraction counts the kept bytes only when they survive, so it starts above one
        // half after a 206 and below one half after a rewrite.
        if (status == "206")
            QVERIFY2(fractions.first() > 0.5, qPrintable(QString::number(fractions.first())));
        else
            QVERIFY2(fractions.first() < 0.5, qPrintable(QString::number(fractions.first())));
        QCOMPARE(fractions.last(), 1.0);
        // The reports must rise strictly, so no fraction repeats or goes back.
        for (qsizetype i = 1; i < fractions.size(); ++i)
            QVERIFY(fractions[i] > fractions[i - 1]);
    }

    // downloadAll resumes too: only the missing half crosses the wire.
    void downloadAllResumesThroughTheBackend()
    {
        const ModelDownloadService s = service();
        writeFile(s.asrDir() + "/silero_vad.onnx", m_vad);
        writeFile(s.asrDir() + "/tokens.txt", m_tokens);
        // have is 4194304 + 123 = 4194427, an uneven offset, so the logged byte count pins the
        // exact start of the Range.
        const qint64 have = m_model.size() / 2 + 123;
        writeFile(modelPath(), m_model.left(have));
        QList<std::pair<double, QString>> progress;
        const auto ok = run(s.downloadAll([&](double v, const QString &f) { progress.append({v, f}); }, {}));
        QVERIFY(ok.value.value_or(false));
        QCOMPARE(readFile(modelPath()), m_model);
        const QStringList log = logFor("/api/models/sensevoice_model.int8.onnx");
        QCOMPARE(log.last().section('|', 3, 3).toLongLong(), m_model.size() - have);
        // The VAD file is already complete on disk, so it is not requested again.
        QCOMPARE(logFor("/api/models/silero_vad.onnx").size(), 0);
        const auto firstModelReport = std::find_if(progress.begin(), progress.end(), [](const auto &p) {
            return p.second == "sensevoice_model.int8.onnx";
        });
        // The model's first report lies above one half, so the bytes already on disk count as done
        // from the start.
        QVERIFY(firstModelReport != progress.end() && firstModelReport->first > 0.5);
    }

    void synthesisTreeFromStaticFiles()
    {
        const QString kokoro = m_www.path() + "/api/models/kokoro";
        const QList<std::pair<QString, QByteArray>> files{
            {"model.onnx", randomBytes(300000, 21)}, {"voices.bin", randomBytes(5000, 22)}, {"tokens.txt", "x 1\n"},
            {"lexicon-us-en.txt", "hello h"}, {"lexicon-gb-en.txt", "colour c"}, {"lexicon-zh.txt", "你 n"},
            {"espeak-ng-data/phontab", randomBytes(900, 23)}, {"espeak-ng-data/lang/gmw/en-US", "name en-us"}};
        QByteArray manifest = "{\"files\":[";
        for (const auto &[name, data] : files) {
            writeFile(kokoro + "/" + name, data);
            manifest += "{\"name\":\"" + name.toUtf8() + "\",\"size\":" + QByteArray::number(data.size()) + "},";
        }
        // README.md is listed but has no file on disk; the pending total and the success of the
        // run show it is skipped rather than fetched.
        manifest += R"({"name":"README.md","size":10}]})";
        writeFile(kokoro + "/manifest", manifest);

        const ModelDownloadService s = service();
        QCOMPARE(*run(s.isKokoroReady()).value, false);
        qint64 total = 0;
        for (const auto &f : files)
            total += f.second.size();
        // The total covers only the eight written files, not the listed README.md.
        QCOMPARE(*run(s.kokoroPendingBytes()).value, total);
        QStringList errors;
        const auto ok = run(s.downloadKokoro([&](const QString &f, const QString &t) { errors << f + t; }, {}));
        QVERIFY2(ok.value.value_or(false), qPrintable(errors.join('\n')));
        // The manifest's tokens.txt is stored locally as kokoro_tokens.txt; every other name keeps
        // its relative path, subfolders included.
        for (const auto &[name, data] : files)
            QCOMPARE(readFile(s.kokoroDir() + "/" + (name == "tokens.txt" ? QString("kokoro_tokens.txt") : name)), data);
        QCOMPARE(*run(s.isKokoroReady()).value, true);
        QCOMPARE(*run(s.kokoroPendingBytes()).value, qint64(0));
    }

    void cleanupTestCase()
    {
        if (m_nginx)
            m_nginx->stop();
    }
};

QTEST_GUILESS_MAIN(TestModelDownloadNginx)
#include "tst_model_download_nginx.moc"
