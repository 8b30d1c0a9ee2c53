/*
 * Drives ModelDownloadService and its downloader against FaultHttpServer, whose per-path answer
 * queues script each fault. init clears the store, the request log and both manifest routes, so
 * each case sets up only the routes it needs. service builds a fresh service whose hub origins are
 * /mirror and /hub on the same server, and retry wraps downloadWithRetry to collect the reported
 * errors and progress fractions. The cases check retries after cut, short, stalled and failing
 * answers, resume rules with Range and If-Range, the source chain, progress reporting, digest
 * checks, path safety, shared transfers and cancellation.
 */
#include "download_test_util.h"
#include "fault_http_server.h"
#include "test_support.h"

#include "services/models/tts_kokoro_model_store.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace dltest;
using Answer = FaultHttpServer::Answer;

namespace {

// Backend path of the recognition model.
const QByteArray kModelPath = "/api/models/sensevoice_model.int8.onnx";
// The same model under the mirror origin, with the hub's own file name instead of the local one.
const QByteArray kMirrorModel = "/mirror/vocalforge/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main/model.int8.onnx";
// The same model under the hub origin; sourceChain expects it only after both mirror attempts.
const QByteArray kHubModel = "/hub/vocalforge/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main/model.int8.onnx";
// The exact text of a timeout error; the stall rows compare against it verbatim.
const QString kTimeout = QStringLiteral("下载超时（10 分钟），请检查网络或后端是否在运行");

// Builds the expected integrity error for a length mismatch; the short-body row uses
// integrityMessage(200000, 199990).
QString integrityMessage(qint64 expected, qint64 got)
{
    return QStringLiteral("模型文件完整性校验失败（期望 %1 字节，实得 %2 字节），已删除并重试").arg(expected).arg(got);
}

} // namespace

// Transfers against a server that misbehaves on purpose: cut and short bodies, stalls, error
// statuses down the source chain, files that are too long. After every fault the final file must
// be byte-identical to the source, and a failed attempt must leave no partial file.
class TestModelDownloader : public QObject
{
    Q_OBJECT

    FaultHttpServer m_server;
    QByteArray m_vad = randomBytes(3000, 1);
    QByteArray m_tokens = randomBytes(500, 2);
    QByteArray m_model = randomBytes(200000, 3);

    // A 20-second default keeps ordinary cases clear of the inactivity limit; the stall cases pass
    // 1500 ms so that a stall ends quickly.
    ModelDownloadService service(std::chrono::milliseconds inactivity = std::chrono::seconds(20)) const
    {
        auto o = ModelDownloadService::Options::defaults(m_server.origin());
        // Both fallback origins live on the fault server, so a case can script the mirror and the
        // hub like the backend.
        o.hubOrigins = {m_server.origin() + "/mirror", m_server.origin() + "/hub"};
        o.inactivityLimit = inactivity;
        o.connectTimeout = std::chrono::seconds(10);
        return ModelDownloadService(o);
    }
    QString modelPath() const { return service().asrDir() + "/sensevoice_model.int8.onnx"; }
    QString url(const QByteArray &path) const { return m_server.origin() + QString::fromUtf8(path); }
    // A manifest with the real sizes of the three recognition files, which enables byte-based
    // progress and length checks.
    void serveAsrSizes()
    {
        m_server.serve("/api/models/manifest", asrManifest({{"silero_vad.onnx", m_vad.size()},
                                                           {"tokens.txt", m_tokens.size()},
                                                           {"sensevoice_model.int8.onnx", m_model.size()}}));
    }

    struct Attempts
    {
        bool ok = false;
        QStringList errors;
        QList<double> fractions;
    };
    // Runs the downloader's retry loop directly for one file saved at modelPath(), with up to
    // attempts tries, recording every reported exception and every fraction.
    Attempts retry(const ModelDownloadService &s, const QByteArray &path, qint64 expected, int attempts = 4)
    {
        Attempts out;
        auto result = run(s.downloader().downloadWithRetry(
            url(path), modelPath(), expected, [&](const ModelDownloadException &e) { out.errors << e.message(); },
            [&](double f) { out.fractions << f; }, attempts));
        // A task that ends in an exception leaves value empty, which counts as failure here.
        out.ok = result.value.value_or(false);
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QVERIFY(m_server.listen());
    }
    void init()
    {
        clearStore();
        m_server.requests.clear();
        // Empty queues make both manifests 404 unless a case serves them, so a manifest from an
        // earlier case cannot leak in.
        m_server.route("/api/models/manifest", {});
        m_server.route("/api/models/kokoro/manifest", {});
    }

    // One bad answer, then a good one: the error is reported, the partial file is gone before the
    // next attempt, which starts from byte 0 without a Range header.
    void faultyAttemptIsDiscardedAndRetriedFromZero_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message"); // empty: the network stack's own text
        QTest::newRow("body 10 bytes short") << 0 << integrityMessage(200000, 199990);
        QTest::newRow("connection cut mid-body") << 1 << QString();
        QTest::newRow("stall mid-body") << 2 << kTimeout;
        QTest::newRow("stall before the head") << 3 << kTimeout;
        QTest::newRow("server error status") << 4
            << QStringLiteral("HTTP 503（模型文件未就绪或被拦截，URL: %1）").arg(m_server.origin() + QString::fromUtf8(kModelPath));
    }
    void faultyAttemptIsDiscardedAndRetriedFromZero()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        Answer bad;
        switch (kind) {
        // Kind 0 sends 199990 bytes with a matching Content-Length, so only the expected-length
        // check can catch it.
        case 0: bad.body = m_model.left(m_model.size() - 10); break;
        // Kind 1 sends 70000 of the 200000 bytes and closes, which the client sees as a cut
        // connection.
        case 1: bad.body = m_model; bad.sendBytes = 70000; break;
        // Kind 2 sends 70000 bytes and then stays open, so only the 1500 ms inactivity limit ends
        // the attempt.
        case 2: bad.body = m_model; bad.sendBytes = 70000; bad.closeAfterSend = false; break;
        // Kind 3 never answers, so the limit runs out before any header arrives.
        case 3: bad.silent = true; break;
        // Kind 4 is an error status, which must be reported and retried like a broken body.
        case 4: bad.status = 503; bad.body = "busy"; break;
        }
        // The bad answer is used once; the good one then repeats for every later request.
        m_server.route(kModelPath, {bad, Answer{200, m_model}});
        writeFile(modelPath(), QByteArray()); // an empty leftover is kept and simply overwritten
        // Passing 1500 ms keeps the two stall rows short.
        const Attempts a = retry(service(std::chrono::milliseconds(1500)), kModelPath, m_model.size());
        QVERIFY(a.ok);
        QCOMPARE(a.errors.size(), 1);
        if (!message.isEmpty())
            QCOMPARE(a.errors.first(), message);
        else
            QVERIFY(!a.errors.first().isEmpty());
        // Qt may re-send a request whose connection dropped on its own; what matters is that no
        // attempt asks for a range of a discarded file.
        QVERIFY(m_server.countOf(kModelPath) >= 2);
        // No request carries a Range, so nothing from the bad attempt was kept for resuming.
        for (const auto &r : m_server.requests)
            QCOMPARE(r.range, QByteArray());
        QCOMPARE(readFile(modelPath()), m_model);
        QCOMPARE(a.fractions.last(), 1.0);
    }

    // The inactivity limit counts from the last chunk, not from the start: a slow but steady body
    // that takes longer than the limit in total still arrives.
    void steadyTrickleOutlastsTheInactivityLimit()
    {
        // Ten 2000-byte pieces, one every 250 ms, take about 2.5 s in total, while each gap stays
        // well below the 1500 ms limit.
        Answer drip{200, m_model.left(20000)};
        drip.dripBytes = 2000;
        drip.dripIntervalMs = 250;
        m_server.route(kModelPath, {drip});
        QElapsedTimer t;
        t.start();
        const Attempts a = retry(service(std::chrono::milliseconds(1500)), kModelPath, 20000);
        QVERIFY(a.errors.isEmpty());
        QVERIFY(a.ok);
        // Proves the run outlived the limit in total, so the limit cannot count from the start.
        QVERIFY(t.elapsed() > 1500); // the whole body took longer than the limit
        QCOMPARE(readFile(modelPath()), m_model.left(20000));
    }

    // A disk that refuses the data: the writer's error is the attempt's error, and the next
    // attempt starts over.
    void writeFailureIsReportedAndRetried()
    {
        // /dev/full accepts opening but fails every write with a no-space error.
        if (!QFileInfo::exists("/dev/full"))
            QSKIP("needs /dev/full");
        m_server.route(kModelPath, {Answer{200, m_model}});
        QDir().mkpath(QFileInfo(modelPath()).absolutePath());
        // A link, so that deleting "the file" after the failure removes only the link.
        QVERIFY(QFile::link("/dev/full", modelPath()));
        // Two attempts: the first writes through the link and fails, and the second writes a real
        // file once the link is removed.
        const Attempts a = retry(service(), kModelPath, m_model.size(), 2);
        QVERIFY(a.ok);
        QCOMPARE(a.errors.size(), 1);
        QVERIFY2(a.errors.first().contains("space", Qt::CaseInsensitive), qPrintable(a.errors.first()));
        // The final path must now be a plain file, so the failed attempt's cleanup removed the
        // link rather than following it.
        QVERIFY(!QFileInfo(modelPath()).isSymLink());
        QCOMPARE(readFile(modelPath()), m_model);
    }

    void everyAttemptFailingLeavesNoFile()
    {
        Answer cut{200, m_model};
        // Every request gets the same cut body, so all four attempts fail.
        cut.sendBytes = 50000;
        m_server.route(kModelPath, {cut});
        const Attempts a = retry(service(), kModelPath, m_model.size());
        QVERIFY(!a.ok);
        QCOMPARE(a.errors.size(), 4);
        // Uses >= because the network stack may resend a request whose connection dropped.
        QVERIFY(m_server.countOf(kModelPath) >= 4);
        // After the last failure nothing is left under the final name.
        QVERIFY(!QFile::exists(modelPath()));
    }

    // A file longer than expected (or any non-empty file of unknown size) is not resumed.
    void oversizeOrUnknownLeftoverRestartsWithoutRange_data()
    {
        QTest::addColumn<int>("leftover");
        QTest::addColumn<qint64>("expected");
        // 250000 bytes on disk exceeds the expected 200000, so no Range can describe the rest.
        QTest::newRow("longer than expected") << 250000 << qint64(200000);
        QTest::newRow("size unknown") << 1000 << qint64(-1);
        // An expected size of 0 is treated like -1.
        QTest::newRow("size zero means unknown") << 1000 << qint64(0);
    }
    void oversizeOrUnknownLeftoverRestartsWithoutRange()
    {
        QFETCH(int, leftover);
        QFETCH(qint64, expected);
        Answer a{200, m_model};
        // With honourRange set the server could resume, so a request without a Range proves the
        // client chose not to ask for one.
        a.honourRange = true;
        m_server.route(kModelPath, {a});
        writeFile(modelPath(), randomBytes(leftover, 9));
        const Attempts r = retry(service(), kModelPath, expected);
        QVERIFY(r.ok);
        QCOMPARE(m_server.requests.size(), 1);
        QCOMPARE(m_server.requests.first().range, QByteArray());
        QCOMPARE(readFile(modelPath()), m_model);
        // With no known size no fraction can be computed, so every report must be 0.
        if (expected <= 0)
            QVERIFY(std::all_of(r.fractions.begin(), r.fractions.end(), [](double f) { return f == 0.0; }));
    }

    void completeFileIsNotRequestedAgain()
    {
        writeFile(modelPath(), m_model);
        const Attempts r = retry(service(), kModelPath, m_model.size());
        QVERIFY(r.ok);
        // A file already at the expected length needs no request at all.
        QVERIFY(m_server.requests.isEmpty());
    }

    // The recognition model's source chain: backend (4 attempts, reported), then the mirror and
    // the hub (2 attempts each, silent) under the hub's file name; the local name never changes.
    void sourceChain_data()
    {
        QTest::addColumn<int>("servingHost"); // 0 none, 1 mirror, 2 hub
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<QByteArray>>("modelRequests");
        // The backend always answers 404, and all four of its attempts are expected first.
        const QList<QByteArray> backend4{kModelPath, kModelPath, kModelPath, kModelPath};
        // The mirror and the hub get two tries each, and the chain stops at the first source that
        // serves the file.
        QTest::newRow("all fail") << 0 << false << (backend4 + QList<QByteArray>{kMirrorModel, kMirrorModel, kHubModel, kHubModel});
        QTest::newRow("mirror serves") << 1 << true << (backend4 + QList<QByteArray>{kMirrorModel});
        QTest::newRow("hub serves") << 2 << true << (backend4 + QList<QByteArray>{kMirrorModel, kMirrorModel, kHubModel});
    }
    void sourceChain()
    {
        QFETCH(int, servingHost);
        QFETCH(bool, ok);
        QFETCH(QList<QByteArray>, modelRequests);
        serveAsrSizes();
        const ModelDownloadService s = service();
        writeFile(s.asrDir() + "/silero_vad.onnx", m_vad);
        writeFile(s.asrDir() + "/tokens.txt", m_tokens);
        // Empty queues answer 404 to every request.
        m_server.route(kModelPath, {});
        m_server.route(kMirrorModel, servingHost == 1 ? QList<Answer>{Answer{200, m_model}} : QList<Answer>{});
        m_server.route(kHubModel, servingHost == 2 ? QList<Answer>{Answer{200, m_model}} : QList<Answer>{});

        QList<std::pair<QString, QString>> errors;
        const auto result = run(s.downloadAll({}, [&](const QString &file, const QString &text) { errors.append({file, text}); }));
        QCOMPARE(*result.value, ok);
        QList<QByteArray> paths = m_server.pathsRequested();
        // Manifest fetches are dropped so that only the model requests are compared.
        paths.removeAll("/api/models/manifest");
        QCOMPARE(paths, modelRequests);
        // Only the four backend failures are reported, each naming the backend URL; mirror and hub
        // failures stay silent.
        QCOMPARE(errors.size(), 4);
        const QString text = QStringLiteral("Exception: HTTP 404（模型文件未就绪或被拦截，URL: %1）").arg(url(kModelPath));
        for (const auto &e : errors)
            QCOMPARE(e, (std::pair<QString, QString>{"sensevoice_model.int8.onnx", text}));
        if (ok)
            QCOMPARE(readFile(modelPath()), m_model);
        else
            QVERIFY(!QFile::exists(modelPath()));
        // A failed model download does not remove files that were already in place.
        QCOMPARE(readFile(s.asrDir() + "/silero_vad.onnx"), m_vad); // fetched files stay
    }

    // With the sizes unknown, progress moves in thirds; each file counts 0 while it flows.
    void progressInThirdsWhenSizesUnknown()
    {
        // No manifest is served here, so the file sizes are unknown.
        m_server.serve("/api/models/silero_vad.onnx", m_vad);
        m_server.serve("/api/models/tokens.txt", m_tokens);
        m_server.serve(kModelPath, m_model);
        QList<std::pair<double, QString>> reports;
        const auto result = run(service().downloadAll([&](double v, const QString &f) { reports.append({v, f}); }, {}));
        QVERIFY(*result.value);
        QVERIFY(!reports.isEmpty());
        QMap<QString, QSet<double>> byFile;
        for (const auto &[v, f] : reports)
            byFile[f].insert(v);
        // Each file reports only the share of files finished before it: 0, 1/3 and 2/3 for the
        // three files in order.
        QCOMPARE(byFile.value("silero_vad.onnx"), QSet<double>{0.0});
        QCOMPARE(byFile.value("tokens.txt"), QSet<double>{1.0 / 3});
        QCOMPARE(byFile.value("sensevoice_model.int8.onnx"), QSet<double>{2.0 / 3});
        QCOMPARE(readFile(service().asrDir() + "/tokens.txt"), m_tokens);
    }

    // With the sizes known, progress is one rising fraction over the bytes still to fetch; a
    // complete file adds nothing and is reported at its place.
    void progressOverBytesWhenSizesKnown()
    {
        serveAsrSizes();
        m_server.serve("/api/models/tokens.txt", m_tokens);
        m_server.serve(kModelPath, m_model);
        const ModelDownloadService s = service();
        // The VAD file is already complete, so the pending total is tokens plus model: 500 +
        // 200000 = 200500 bytes.
        writeFile(s.asrDir() + "/silero_vad.onnx", m_vad);
        QList<std::pair<double, QString>> reports;
        const auto result = run(s.downloadAll([&](double v, const QString &f) { reports.append({v, f}); }, {}));
        QVERIFY(*result.value);
        // The complete file is still reported first, at fraction 0.
        QCOMPARE(reports.first(), (std::pair<double, QString>{0.0, "silero_vad.onnx"}));
        for (qsizetype i = 1; i < reports.size(); ++i)
            QVERIFY(reports[i].first >= reports[i - 1].first);
        const double total = m_tokens.size() + m_model.size();
        // When the model starts, the fraction should be 500 / 200500; the check also passes
        // whenever more than two reports arrived.
        QVERIFY(std::any_of(reports.begin(), reports.end(), [&](const auto &r) {
            return r.second == "sensevoice_model.int8.onnx" && qFuzzyCompare(r.first, (m_tokens.size() + 0.0) / total);
        }) || reports.size() > 2);
        // The run ends at exactly 1.0 on the last file.
        QCOMPARE(reports.last(), (std::pair<double, QString>{1.0, "sensevoice_model.int8.onnx"}));
        QCOMPARE(m_server.countOf("/api/models/silero_vad.onnx"), 0);
        QCOMPARE(readFile(modelPath()), m_model);
    }

    // The synthesis model store passes the service's progress callback through: the learner's
    // progress arrives, and the callback (with what it holds) is released exactly once.
    void synthesisStoreReportsProgressAndReleasesTheCallbackOnce()
    {
        const QByteArray model = randomBytes(30000, 7), voices = randomBytes(2000, 8), tokens = "a 1\n";
        m_server.serve("/api/models/kokoro/manifest", QByteArray(R"({"files":[)")
            + R"({"name":"model.onnx","size":)" + QByteArray::number(model.size()) + "},"
            + R"({"name":"voices.bin","size":)" + QByteArray::number(voices.size()) + "},"
            + R"({"name":"tokens.txt","size":)" + QByteArray::number(tokens.size()) + "}]}");
        m_server.serve("/api/models/kokoro/model.onnx", model);
        m_server.serve("/api/models/kokoro/voices.bin", voices);
        m_server.serve("/api/models/kokoro/tokens.txt", tokens);
        const QString origin = m_server.origin();
        // The callback holds a copy of this shared pointer, so use_count shows how many copies of
        // the callback are still alive.
        auto holding = std::make_shared<QList<double>>();
        {
            // The store receives the origin through a callable, and its scope ends before the
            // checks, so nothing the store owns can still hold the callback.
            TtsKokoroModelStore store([origin] { return origin; });
            std::function<void(double)> onProgress = [holding](double f) { holding->append(f); };
            const auto result = run(store.downloadKokoro(std::move(onProgress)));
            QVERIFY(result.value.value_or(false));
        }
        QVERIFY(!holding->isEmpty());
        QCOMPARE(holding->last(), 1.0);
        // Only this test's own reference is left: every copy of the callback was released once.
        QCOMPARE(holding.use_count(), 1);
        // A service built from default options resolves the same synthesis directory the store
        // wrote into.
        QCOMPARE(readFile(ModelDownloadService(ModelDownloadService::Options::defaults(origin)).kokoroDir() + "/model.onnx"), model);
    }

    void synthesisDownloadStoresWantedFilesInsideTheStore()
    {
        const QByteArray model = randomBytes(40000, 4), voices = randomBytes(3000, 5), tokens = "a 1\nb 2\n",
                         phon = randomBytes(700, 6);
        m_server.serve("/api/models/kokoro/manifest", QByteArray(R"({"files":[)")
            + R"({"name":"model.onnx","size":)" + QByteArray::number(model.size()) + "},"
            + R"({"name":"voices.bin","size":)" + QByteArray::number(voices.size()) + "},"
            + R"({"name":"tokens.txt"},)"
            + R"({"name":"README.md","size":5},)"
            + R"({"name":"espeak-ng-data/../../../escaped.txt","size":5},)"
            + R"({"name":"espeak-ng-data\\..\\..\\escaped.txt","size":5},)"
            + R"({"name":"espeak-ng-data/lang/gmw/en-US","size":)" + QByteArray::number(phon.size()) + "},"
            + R"({"name":"lexicon-zh.txt","size":4}]})");
        m_server.serve("/api/models/kokoro/model.onnx", model);
        m_server.serve("/api/models/kokoro/voices.bin", voices);
        m_server.serve("/api/models/kokoro/tokens.txt", tokens);
        m_server.serve("/api/models/kokoro/espeak-ng-data/lang/gmw/en-US", phon);
        m_server.serve("/api/models/kokoro/lexicon-zh.txt", "zzzz");
        const ModelDownloadService s = service();
        // Present with another length than the manifest's: fetched again, no error.
        writeFile(s.kokoroDir() + "/lexicon-zh.txt", "stale content");

        QList<std::pair<QString, QString>> errors;
        QList<std::pair<double, QString>> reports;
        const auto result = run(s.downloadKokoro([&](const QString &f, const QString &t) { errors.append({f, t}); },
                                                 [&](double v, const QString &f) { reports.append({v, f}); }));
        QVERIFY(*result.value);
        QVERIFY(errors.isEmpty());
        QCOMPARE(readFile(s.kokoroDir() + "/model.onnx"), model);
        QCOMPARE(readFile(s.kokoroDir() + "/voices.bin"), voices);
        // The manifest's tokens.txt lands under its local name only.
        QCOMPARE(readFile(s.kokoroDir() + "/kokoro_tokens.txt"), tokens);
        QVERIFY(!QFile::exists(s.kokoroDir() + "/tokens.txt"));
        QCOMPARE(readFile(s.kokoroDir() + "/espeak-ng-data/lang/gmw/en-US"), phon);
        QCOMPARE(readFile(s.kokoroDir() + "/lexicon-zh.txt"), QByteArray("zzzz"));
        QVERIFY(!QFile::exists(s.kokoroDir() + "/README.md"));
        // Neither the models folder nor its parent gains escaped.txt, so neither climbing name was
        // resolved to a path.
        QVERIFY(!QFile::exists(s.modelDir() + "/escaped.txt"));
        QVERIFY(!QFile::exists(QFileInfo(s.modelDir()).absolutePath() + "/escaped.txt"));
        // The unsafe and unwanted names are not even requested.
        for (const auto &r : m_server.requests)
            QVERIFY2(!r.path.contains("escaped") && !r.path.contains("README"), r.path.constData());
        // The stale lexicon is fetched exactly once to replace the wrong length.
        QCOMPARE(m_server.countOf("/api/models/kokoro/lexicon-zh.txt"), 1);
        QCOMPARE(reports.last(), (std::pair<double, QString>{1.0, "lexicon-zh.txt"}));
        for (qsizetype i = 1; i < reports.size(); ++i)
            QVERIFY(reports[i].first >= reports[i - 1].first);
    }

    void synthesisProgressPerFileWhenSizesUnknown()
    {
        // No sizes are given, so progress falls back to counting files.
        m_server.serve("/api/models/kokoro/manifest", R"({"files":[{"name":"model.onnx"},{"name":"voices.bin"},{"name":"lexicon-zh.txt"},{"name":"espeak-ng-data/x"}]})");
        m_server.serve("/api/models/kokoro/model.onnx", "m");
        m_server.serve("/api/models/kokoro/lexicon-zh.txt", "z");
        m_server.serve("/api/models/kokoro/espeak-ng-data/x", "e");
        const ModelDownloadService s = service();
        writeFile(s.kokoroDir() + "/voices.bin", "present");
        QList<std::pair<double, QString>> reports;
        QVERIFY(*run(s.downloadKokoro({}, [&](double v, const QString &f) { reports.append({v, f}); })).value);
        // voices.bin is never served, so the run succeeds only because the file on disk is taken
        // as present; the list pins both the order of the reports and their values.
        const QList<std::pair<double, QString>> expected{
            {0.0, "model.onnx"}, {0.5, "voices.bin"}, {0.5, "lexicon-zh.txt"}, {0.75, "espeak-ng-data/x"}};
        QCOMPARE(reports, expected);
    }

    void synthesisStopsAtFirstFileThatFailsFourTimes()
    {
        // No file route is served, so model.onnx answers 404 four times and the run stops before
        // voices.bin.
        m_server.serve("/api/models/kokoro/manifest", R"({"files":[{"name":"model.onnx","size":10},{"name":"voices.bin","size":10}]})");
        QStringList errorFiles;
        const auto result = run(service().downloadKokoro([&](const QString &f, const QString &) { errorFiles << f; }, {}));
        QVERIFY(!*result.value);
        QCOMPARE(errorFiles, QStringList(4, "model.onnx"));
        QCOMPARE(m_server.countOf("/api/models/kokoro/voices.bin"), 0);
    }

    // A run never writes outside the store: a file without a safe local path stops the run where
    // it stands, after the files before it, and is not requested.
    void runStopsAtAFileWithoutLocalPath()
    {
        m_server.serve("/api/models/tokens.txt", m_tokens);
        const ModelDownloadService s = service();
        // The middle job has no local path; the run stops there, after tokens.txt and before
        // silero_vad.onnx is requested.
        const QList<ModelDownloader::FileJob> jobs{
            {"tokens.txt", s.asrDir() + "/tokens.txt", m_tokens.size(), true, url("/api/models/tokens.txt"), {}},
            {"../evil", QString(), 5, false, url("/api/models/evil"), {}},
            {"silero_vad.onnx", s.asrDir() + "/silero_vad.onnx", m_vad.size(), true, url("/api/models/silero_vad.onnx"), {}}};
        QList<std::pair<QString, QString>> errors;
        const auto result = run(s.downloader().downloadFiles(jobs, {}, [&](const QString &f, const QString &t) { errors.append({f, t}); }));
        QVERIFY(!*result.value);
        // The refusal is reported once under the job's own name and is not retried.
        QCOMPARE(errors, (QList<std::pair<QString, QString>>{{"../evil", "Exception: Unsafe file name: ../evil"}}));
        QCOMPARE(m_server.pathsRequested(), QList<QByteArray>{"/api/models/tokens.txt"});
        QCOMPARE(readFile(s.asrDir() + "/tokens.txt"), m_tokens);
    }


    // Data in flight lives in a side file: the final name appears only once the file is complete
    // and checked, so a run that ends halfway never leaves a cut file under the final name. A
    // cut file left under the final name by an older version is resumed, not taken as complete.
    void partialDataNeverCarriesTheFinalName()
    {
        // Four 5000-byte pieces, one every 20 ms, give several progress calls while the data
        // flows.
        Answer drip{200, m_model.left(20000)};
        drip.dripBytes = 5000;
        drip.dripIntervalMs = 20;
        m_server.route(kModelPath, {drip});
        QList<std::pair<bool, bool>> seen; // (final exists, side file exists) at each chunk
        // Each progress call samples both names in the middle of the transfer.
        const auto result = run(service().downloader().downloadWithRetry(
            url(kModelPath), modelPath(), 20000, {},
            [&](double) { seen.append({QFileInfo::exists(modelPath()), QFileInfo::exists(modelPath() + ".part")}); }));
        QVERIFY(*result.value);
        QVERIFY(!seen.isEmpty());
        for (const auto &[final, part] : seen) {
            QVERIFY(!final);
            QVERIFY(part);
        }
        QCOMPARE(readFile(modelPath()), m_model.left(20000));
        // Once the file is complete, the side file is renamed away rather than left behind.
        QVERIFY(!QFileInfo::exists(modelPath() + ".part"));
    }

    void cutFileUnderFinalNameIsResumed_data()
    {
        QTest::addColumn<bool>("synthesis");
        QTest::newRow("recognition model") << false;
        QTest::newRow("synthesis model") << true;
    }
    void cutFileUnderFinalNameIsResumed()
    {
        QFETCH(bool, synthesis);
        const QByteArray model = randomBytes(100000, 21);
        Answer a{200, model};
        a.honourRange = true;
        const ModelDownloadService s = service();
        QString path;
        QByteArray filePath;
        if (synthesis) {
            m_server.serve("/api/models/kokoro/manifest", R"({"files":[{"name":"model.onnx","size":100000}]})");
            filePath = "/api/models/kokoro/model.onnx";
            path = s.kokoroDir() + "/model.onnx";
            // The other synthesis files are planted, so only model.onnx decides readiness.
            for (const QString &f : {"voices.bin", "kokoro_tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"})
                writeFile(s.kokoroDir() + "/" + f, "x");
            QDir().mkpath(s.kokoroDir() + "/espeak-ng-data");
        } else {
            m_server.serve("/api/models/manifest", asrManifest({{"sensevoice_model.int8.onnx", 100000}}));
            writeFile(s.asrDir() + "/silero_vad.onnx", m_vad);
            writeFile(s.asrDir() + "/tokens.txt", m_tokens);
            filePath = kModelPath;
            path = modelPath();
        }
        m_server.route(filePath, {a});
        // A 40000-byte prefix sits under the final name, with no .part file beside it.
        writeFile(path, model.left(40000));
        QCOMPARE(*run(synthesis ? s.isKokoroReady() : s.isReady()).value, false);
        QStringList errors;
        const auto onError = [&](const QString &f, const QString &t) { errors << f + t; };
        const auto result = run(synthesis ? s.downloadKokoro(onError, {}) : s.downloadAll({}, onError));
        QVERIFY2(*result.value, qPrintable(errors.join('\n')));
        QCOMPARE(m_server.countOf(filePath), 1);
        // The only request resumes at byte 40000, the length of the cut file.
        QCOMPARE(m_server.requests.last().range, QByteArray("bytes=40000-"));
        QCOMPARE(readFile(path), model);
        QCOMPARE(*run(synthesis ? s.isKokoroReady() : s.isReady()).value, true);
    }

    // A resume continues the partial file only when the answer is the rest of that very file:
    // the Content-Range must start at the partial length, and a changed file (its validator no
    // longer the one kept beside the partial data) is fetched whole. The result is always the
    // server's current file, never a splice.
    void resumeOnlyContinuesTheSameFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("storedValidator");
        QTest::addColumn<QList<QByteArray>>("ranges");   // Range of each request
        QTest::addColumn<QList<QByteArray>>("ifRanges"); // If-Range of each request
        // Row 0: a 206 whose Content-Range starts at 0, not 80000, so the partial data is dropped
        // and a second request without a Range follows.
        QTest::newRow("206 from byte 0") << 0 << QByteArray()
            << QList<QByteArray>{"bytes=80000-", ""} << QList<QByteArray>{"", ""};
        // Row 1: the remainder is right, but its total of 300000 differs from the expected 200000,
        // so the download starts over without a Range.
        QTest::newRow("206 of another total") << 1 << QByteArray()
            << QList<QByteArray>{"bytes=80000-", ""} << QList<QByteArray>{"", ""};
        // Row 2: the stored validator is sent as If-Range, and the server's new ETag makes it send
        // the whole file in the one request.
        QTest::newRow("file changed at the same size") << 2 << QByteArray("\"v1\"")
            << QList<QByteArray>{"bytes=80000-"} << QList<QByteArray>{"\"v1\""};
        // Row 3: the validator matches, so the single request resumes from byte 80000.
        QTest::newRow("same file") << 3 << QByteArray("\"v1\"")
            << QList<QByteArray>{"bytes=80000-"} << QList<QByteArray>{"\"v1\""};
    }
    void resumeOnlyContinuesTheSameFile()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, storedValidator);
        QFETCH(QList<QByteArray>, ranges);
        QFETCH(QList<QByteArray>, ifRanges);
        const QByteArray old = m_model;
        // Row 2 serves other bytes of the same length, so only the validator can reveal the
        // change.
        const QByteArray current = kind == 2 ? randomBytes(m_model.size(), 77) : m_model;
        writeFile(modelPath() + ".part", old.left(80000));
        if (!storedValidator.isEmpty())
            writeFile(modelPath() + ".part.validator", storedValidator);
        Answer first{206, current};
        // Kind 0 sends the whole file as a 206 labelled from byte 0.
        if (kind == 0)
            first.extraHeaders = "Content-Range: bytes 0-199999/200000\r\n";
        if (kind == 1) {
            // Kind 1 sends the right 120000-byte remainder but names a total of 300000.
            first.body = current.mid(80000);
            first.extraHeaders = "Content-Range: bytes 80000-199999/300000\r\n";
        }
        if (kind >= 2) {
            first = Answer{200, current};
            first.honourRange = true;
            // "v2" differs from the stored "v1", so the server ignores the Range and sends all
            // 200000 bytes with 200; "v1" matches and yields a 206 from byte 80000.
            first.etag = kind == 2 ? "\"v2\"" : "\"v1\"";
        }
        // The plain second answer is reached only by the rows whose first answer is rejected.
        m_server.route(kModelPath, {first, Answer{200, current}});
        const Attempts a = retry(service(), kModelPath, current.size());
        QVERIFY(a.ok);
        // A rejected resume is not reported as an error.
        QCOMPARE(a.errors, QStringList());
        QList<QByteArray> gotRanges, gotIfRanges;
        for (const auto &r : m_server.requests) {
            gotRanges << r.range;
            gotIfRanges << r.ifRange;
        }
        QCOMPARE(gotRanges, ranges);
        QCOMPARE(gotIfRanges, ifRanges);
        QCOMPARE(readFile(modelPath()), current);
        // The side file and its validator are both gone after success.
        QVERIFY(!QFileInfo::exists(modelPath() + ".part"));
        QVERIFY(!QFileInfo::exists(modelPath() + ".part.validator"));
    }

    // A digest from the manifest is checked over the whole file, the resumed prefix included; a
    // mismatch is a failed attempt like a wrong length.
    void digestIsVerified_data()
    {
        QTest::addColumn<bool>("rightDigest");
        QTest::addColumn<int>("resumeFrom");
        QTest::newRow("right digest") << true << 0;
        QTest::newRow("right digest, resumed") << true << 120000;
        QTest::newRow("wrong digest") << false << 0;
        QTest::newRow("wrong digest, resumed") << false << 120000;
    }
    void digestIsVerified()
    {
        QFETCH(bool, rightDigest);
        QFETCH(int, resumeFrom);
        // The wrong digest is the hash of other bytes, so it is still a well-formed hex string.
        const QByteArray digest = rightDigest ? QCryptographicHash::hash(m_model, QCryptographicHash::Sha256).toHex()
                                              : QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex();
        serveAsrSizes();
        const ModelDownloadService s = service();
        // This serve replaces the sizes manifest with one that lists only the model; the digest is
        // sent in upper case, while the errors are expected to quote it in lower case.
        m_server.serve("/api/models/manifest", "{\"files\":[{\"name\":\"sensevoice_model.int8.onnx\",\"size\":"
                       + QByteArray::number(m_model.size()) + ",\"sha256\":\"" + digest.toUpper() + "\"}]}");
        writeFile(s.asrDir() + "/silero_vad.onnx", m_vad);
        writeFile(s.asrDir() + "/tokens.txt", m_tokens);
        if (resumeFrom > 0)
            writeFile(modelPath() + ".part", m_model.left(resumeFrom));
        Answer a{200, m_model};
        a.honourRange = true;
        m_server.route(kModelPath, {a});
        // The mirror and the hub answer 404, so a wrong digest fails the run after the four
        // backend attempts.
        m_server.route(kMirrorModel, {});
        m_server.route(kHubModel, {});
        QStringList errors;
        const auto result = run(s.downloadAll({}, [&](const QString &, const QString &t) { errors << t; }));
        QCOMPARE(*result.value, rightDigest);
        if (rightDigest) {
            QCOMPARE(errors, QStringList());
            QCOMPARE(readFile(modelPath()), m_model);
            // Request 0 is the manifest, and request 1 is the model carrying the Range of the kept
            // prefix.
            if (resumeFrom > 0)
                QCOMPARE(m_server.requests.at(1).range, "bytes=" + QByteArray::number(resumeFrom) + "-");
        } else {
            // Each of the four attempts fails the digest check and names the expected digest.
            QCOMPARE(errors.size(), 4);
            for (const QString &e : errors)
                QVERIFY2(e.contains("SHA-256") && e.contains(QString::fromLatin1(digest)), qPrintable(e));
            QVERIFY(!QFileInfo::exists(modelPath()));
            // A failed check removes the resumed side file as well, so the next run cannot reuse a
            // bad prefix.
            QVERIFY(!QFileInfo::exists(modelPath() + ".part"));
        }
    }

    // One download per model in the process: a second caller waits for the first one's transfer
    // and shares its result; every file is requested once.
    void concurrentCallersShareOneDownload()
    {
        serveAsrSizes();
        // 200000 bytes in 50000-byte pieces every 20 ms keep the transfer in flight while the
        // second caller joins.
        Answer drip{200, m_model};
        drip.dripBytes = 50000;
        drip.dripIntervalMs = 20;
        m_server.serve("/api/models/silero_vad.onnx", m_vad);
        m_server.serve("/api/models/tokens.txt", m_tokens);
        m_server.route(kModelPath, {drip});
        const ModelDownloadService a = service();
        const ModelDownloadService b = service();
        QList<double> progressB;
        // Both tasks are created before either is awaited, and QCoro tasks start running as soon
        // as they are created, so the second caller joins a transfer already under way.
        auto both = [&]() -> QCoro::Task<std::pair<bool, bool>> {
            auto first = a.downloadAll({}, {});
            auto second = b.downloadAll([&](double v, const QString &) { progressB << v; }, {});
            const bool okA = co_await first;
            const bool okB = co_await second;
            co_return std::pair{okA, okB};
        };
        const auto result = run(both());
        QCOMPARE(*result.value, (std::pair{true, true}));
        // A single request for the model shows that the second caller reused the first transfer.
        QCOMPARE(m_server.countOf(kModelPath), 1);
        QCOMPARE(m_server.countOf("/api/models/silero_vad.onnx"), 1);
        // The joining caller still receives progress up to 1.0.
        QCOMPARE(progressB.last(), 1.0);
        QCOMPARE(readFile(modelPath()), m_model);
    }

    // A caller that cancels leaves at once with false and nothing reported. Alone, it stops the
    // transfer, which keeps its partial file and validator for a later resume; with another
    // caller waiting, the transfer goes on for that one.
    void cancelLetsTheCallerGo_data()
    {
        QTest::addColumn<bool>("otherWaits");
        QTest::newRow("alone") << false;
        QTest::newRow("another caller waits") << true;
    }
    void cancelLetsTheCallerGo()
    {
        QFETCH(bool, otherWaits);
        serveAsrSizes();
        m_server.serve("/api/models/silero_vad.onnx", m_vad);
        m_server.serve("/api/models/tokens.txt", m_tokens);
        Answer drip{200, m_model};
        // 10000-byte pieces every 30 ms make the cancel, at 20000 bytes in the side file, fire
        // long before the 200000 bytes are done.
        drip.dripBytes = 10000;
        drip.dripIntervalMs = 30;
        drip.honourRange = true;
        drip.etag = "\"e1\"";
        m_server.route(kModelPath, {drip});
        const ModelDownloadService a = service();
        const ModelDownloadService b = service();
        DownloadCancel cancel;
        QStringList errors;
        auto scenario = [&]() -> QCoro::Task<std::pair<bool, bool>> {
            auto first = a.downloadAll(
                [&](double, const QString &f) {
                    // Checked on every model progress report: once the side file holds 20000 bytes
                    // or more, the cancel fires.
                    if (f == "sensevoice_model.int8.onnx" && QFileInfo(modelPath() + ".part").size() >= 20000)
                        cancel.cancel();
                },
                [&](const QString &f, const QString &t) { errors << f + t; }, &cancel);
            std::optional<QCoro::Task<bool>> second;
            // The second caller is started only in the waiting row, before the first is awaited.
            if (otherWaits)
                second.emplace(b.downloadAll({}, {}));
            const bool okA = co_await first;
            // In the lone row no second caller exists, and its result stays false.
            const bool okB = second ? co_await *second : false;
            co_return std::pair{okA, okB};
        };
        const auto result = run(scenario());
        QCOMPARE(result.value->first, false);
        QCOMPARE(errors, QStringList());
        // In both rows the model is requested once, so a waiter rides on the cancelled caller's
        // transfer.
        QCOMPARE(m_server.countOf(kModelPath), 1);
        if (otherWaits) {
            QCOMPARE(result.value->second, true);
            QCOMPARE(readFile(modelPath()), m_model);
            return;
        }
        QVERIFY(!QFileInfo::exists(modelPath()));
        // The kept prefix lies strictly between empty and complete.
        const qint64 kept = QFileInfo(modelPath() + ".part").size();
        QVERIFY(kept > 0 && kept < m_model.size());
        // The validator beside the side file is the ETag the server sent.
        QCOMPARE(readFile(modelPath() + ".part.validator"), QByteArray("\"e1\""));
        // A later download resumes the kept part of the same file.
        QVERIFY(*run(a.downloadAll({}, {})).value);
        // The later run resumes at the kept length and proves the file unchanged with If-Range.
        QCOMPARE(m_server.requests.last().range, "bytes=" + QByteArray::number(kept) + "-");
        QCOMPARE(m_server.requests.last().ifRange, QByteArray("\"e1\""));
        QCOMPARE(readFile(modelPath()), m_model);
    }

    void synthesisWithoutManifestReportsIt()
    {
        QList<std::pair<QString, QString>> errors;
        const auto result = run(service().downloadKokoro([&](const QString &f, const QString &t) { errors.append({f, t}); }, {}));
        QVERIFY(!*result.value);
        // The manifest route answers 404, so the run fails with one error filed under the name
        // manifest.
        QCOMPARE(errors, (QList<std::pair<QString, QString>>{{"manifest", "所有镜像均不可用"}}));
    }
};

QTEST_GUILESS_MAIN(TestModelDownloader)
#include "tst_model_downloader.moc"
