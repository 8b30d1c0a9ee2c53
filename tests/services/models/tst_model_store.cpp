/*
 * Tests the model store: where its directories live, when speech recognition and synthesis models
 * count as ready, how many bytes are still to fetch, where the synthesis manifest comes from, how
 * manifest requests are bounded, and the one-time move out of the flat layout. A single
 * FaultHttpServer plays the backend and two hub origins, "/mirror" and "/hub", which are asked in
 * that order. Each test builds its own ModelDownloadService over that server, writes files of
 * chosen lengths into the store, and checks both the answers and the server's request log. init
 * empties the store and the log before every test, so no test sees another's files or requests.
 */
#include "build_config.h"
#include "services/models/production_model_stores.h"
#include "services/settings_service.h"
#include "download_test_util.h"
#include "fault_http_server.h"
#include "test_support.h"

#include <QStandardPaths>
#include <QtTest>

using namespace dltest;

namespace {

// "ws://127.0.0.1:<port>/ws" as the stored endpoint: its backend is the server's origin.
void useStoredEndpointOf(const FaultHttpServer &server)
{
    // Written through the same settings that storedBackendHttpBase() and the production stores
    // read, so it has to run before the calls that should see this server.
    SettingsService().saveWsUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(server.port()));
}

} // namespace

// Where the models live, when they count as complete, how much is left to fetch, and the move
// out of the older flat layout. The backend and hub manifests come from an in-process server.
class TestModelStore : public QObject
{
    Q_OBJECT

    FaultHttpServer m_server;
    // Root of the isolated user directories; the directory test checks that the documents folder
    // lies below it.
    QString m_root;

    // Mirror is listed before hub, and the source-order tests depend on that order.
    ModelDownloadService service() const
    {
        auto o = ModelDownloadService::Options::defaults(m_server.origin());
        o.hubOrigins = {m_server.origin() + "/mirror", m_server.origin() + "/hub"};
        return ModelDownloadService(o);
    }
    // Query path of the hub's model-info request under a given origin prefix; the same repository
    // path reappears in the expected base URLs of synthesisManifestSources.
    static QByteArray hubApiPath(const char *prefix)
    {
        return QByteArray(prefix) + "/api/models/vocalforge/kokoro-multi-lang-v1_1?blobs=true";
    }

private Q_SLOTS:
    // The user directories are isolated before any standard path is resolved, so every store
    // directory lands under m_root. The server listens once for the whole case, so its port and
    // origin stay the same from test to test.
    void initTestCase()
    {
        m_root = testsupport::isolateUserDirs();
        QVERIFY(m_server.listen());
    }
    // Routing each manifest path to an empty answer list takes back anything a previous test
    // served there, so an unserved path answers 404 (the "backend down" case below).
    void init()
    {
        clearStore();
        m_server.requests.clear();
        for (const QByteArray &p : {QByteArray("/api/models/manifest"), QByteArray("/api/models/kokoro/manifest"),
                                    hubApiPath("/mirror"), hubApiPath("/hub")})
            m_server.route(p, {});
    }

    // Both subdirectories must exist right after the service is built, before any download, even
    // though init has just emptied the store.
    void directoriesLiveUnderPrivateDocuments()
    {
        const ModelDownloadService s = service();
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(documents.startsWith(m_root));
        QCOMPARE(s.modelDir(), QDir::cleanPath(documents + "/sherpa_models"));
        QCOMPARE(s.asrDir(), s.modelDir() + "/asr");
        QCOMPARE(s.kokoroDir(), s.modelDir() + "/kokoro");
        QVERIFY(QFileInfo(s.asrDir()).isDir());
        QVERIFY(QFileInfo(s.kokoroDir()).isDir());
    }

    // The model base URL is the given backend plus "/api/models", with its port kept.
    void modelBaseUrlIsBelowTheGivenBackend()
    {
        QCOMPARE(service().modelBaseUrl(), m_server.origin() + "/api/models");
        QCOMPARE(ModelDownloadService("https://b.example:8443").modelBaseUrl(), QString("https://b.example:8443/api/models"));
    }

    // The running app reads the backend from the stored endpoint.
    void storedEndpointGivesTheBackend()
    {
        useStoredEndpointOf(m_server);
        // With no ws_url stored, storedBackendHttpBase() falls back to the hosted host over https.
        QCOMPARE(ModelDownloadService(storedBackendHttpBase()).modelBaseUrl(), m_server.origin() + "/api/models");
        QSettings().remove("ws_url");
        QCOMPARE(ModelDownloadService(storedBackendHttpBase()).modelBaseUrl(),
                 QString("https://%1/api/models").arg(buildconfig::hostedHost));
    }

    // The speech services' stores ask the stored endpoint at each call, so a changed endpoint
    // applies without a new store.
    void productionStoresFollowTheStoredEndpointAtEachCall()
    {
        // voices.bin is listed with size 1 and is written below with 1 byte, so downloadKokoro
        // finds nothing to fetch and the log holds only the two manifest requests.
        m_server.serve("/api/models/kokoro/manifest", R"({"files":[{"name":"voices.bin","size":1}]})");
        writeFile(ModelStore().kokoroDir() + "/voices.bin", "v");
        // Both stores are created before any endpoint is stored; they still reach m_server, which
        // shows the endpoint is read at call time.
        const auto asr = productionAsrModelStore();
        const auto tts = productionTtsModelStore();

        useStoredEndpointOf(m_server);
        // Nothing is on disk and the recognition manifest answers 404, so the store is not ready.
        QCOMPARE(*run(asr->isReady()).value, false);
        QVERIFY(*run(tts->downloadKokoro([](double) {})).value);
        QCOMPARE(m_server.pathsRequested(), (QList<QByteArray>{"/api/models/manifest", "/api/models/kokoro/manifest"}));

        // A second server stands in for a changed endpoint. The same asr store must now ask only
        // this server, while m_server's count stays at 2.
        FaultHttpServer other;
        QVERIFY(other.listen());
        other.route("/api/models/manifest", {});
        useStoredEndpointOf(other);
        QCOMPARE(*run(asr->isReady()).value, false);
        QCOMPARE(other.pathsRequested(), QList<QByteArray>{"/api/models/manifest"});
        QCOMPARE(m_server.requests.size(), 2);
        // Removed so that later tests do not inherit this server as the stored backend.
        QSettings().remove("ws_url");
    }

    // Lengths of silero_vad.onnx, tokens.txt, sensevoice_model.int8.onnx (-1: absent).
    void recognitionReadiness_data()
    {
        // A malformed body is treated like no manifest at all: when every file is present,
        // existence alone decides.
        QTest::addColumn<QByteArray>("manifest"); // empty: the backend answers 404
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<qint64>("pending");
        // With these sizes, a missing file adds its full listed size: 10 + 5 + 100 = 115. A file
        // of the wrong length counts as wholly missing, so 50 of 100 bytes still leaves 100
        // pending, not 50.
        const QByteArray sizes = asrManifest({{"silero_vad.onnx", 10}, {"tokens.txt", 5}, {"sensevoice_model.int8.onnx", 100}});
        QTest::newRow("backend down, all present any length") << QByteArray() << QList<int>{3, 3, 3} << true << qint64(0);
        QTest::newRow("malformed manifest, all present") << QByteArray("{oops") << QList<int>{3, 3, 3} << true << qint64(0);
        QTest::newRow("all complete") << sizes << QList<int>{10, 5, 100} << true << qint64(0);
        QTest::newRow("model half written") << sizes << QList<int>{10, 5, 50} << false << qint64(100);
        QTest::newRow("model too long") << sizes << QList<int>{10, 5, 150} << false << qint64(100);
        QTest::newRow("nothing present, sizes known") << sizes << QList<int>{-1, -1, -1} << false << qint64(115);
        // When a file is absent and its size is unknown, pending is -1 rather than a partial sum.
        QTest::newRow("nothing present, backend down") << QByteArray() << QList<int>{-1, -1, -1} << false << qint64(-1);
        QTest::newRow("missing file of unknown size")
            << asrManifest({{"silero_vad.onnx", 10}, {"tokens.txt", 5}}) << QList<int>{10, 5, -1} << false << qint64(-1);
        // A listed size of 0 is not checked: silero_vad.onnx at 7 bytes is accepted.
        QTest::newRow("zero size counts as unknown")
            << asrManifest({{"silero_vad.onnx", 0}, {"tokens.txt", 5}, {"sensevoice_model.int8.onnx", 100}})
            << QList<int>{7, 5, 100} << true << qint64(0);
    }
    void recognitionReadiness()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QList<int>, lengths);
        QFETCH(bool, ready);
        QFETCH(qint64, pending);
        if (!manifest.isEmpty())
            m_server.serve("/api/models/manifest", manifest);
        const ModelDownloadService s = service();
        // Column i is written under asrFiles()[i].localName, so the column order follows
        // asrFiles(); a negative length means the file is not written at all.
        for (int i = 0; i < 3; ++i) {
            if (lengths[i] >= 0)
                writeFile(s.asrDir() + "/" + ModelDownloadService::asrFiles()[i].localName, QByteArray(lengths[i], 'x'));
        }
        QCOMPARE(*run(s.isReady()).value, ready);
        QCOMPARE(*run(s.asrPendingBytes()).value, pending);
    }

    // The Kokoro set needs model.onnx, voices.bin, kokoro_tokens.txt and the us-en and zh lexicons
    // as files, plus espeak-ng-data as a directory. The gb lexicon is left out of every row, which
    // shows it is optional.
    void synthesisReadiness_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<bool>("ready");
        const QStringList all{"model.onnx", "voices.bin", "kokoro_tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"};
        QTest::newRow("complete") << all << QStringList{"espeak-ng-data"} << true;
        QTest::newRow("gb lexicon is optional") << all << QStringList{"espeak-ng-data"} << true;
        QTest::newRow("no espeak data") << all << QStringList{} << false;
        // A regular file named espeak-ng-data does not count as the data directory.
        QTest::newRow("espeak data is a file") << (all + QStringList{"espeak-ng-data"}) << QStringList{} << false;
        QStringList noVoices = all;
        noVoices.removeAll("voices.bin");
        QTest::newRow("voices missing") << noVoices << QStringList{"espeak-ng-data"} << false;
        QStringList modelDir = all;
        modelDir.removeAll("model.onnx");
        // model.onnx exists here, but as a directory, and that is not enough.
        QTest::newRow("model is a directory") << modelDir << QStringList{"espeak-ng-data", "model.onnx"} << false;
        QStringList plainTokens = all;
        plainTokens.replace(plainTokens.indexOf("kokoro_tokens.txt"), "tokens.txt");
        // The tokens file only counts under its local name, kokoro_tokens.txt.
        QTest::newRow("tokens under the hub name") << plainTokens << QStringList{"espeak-ng-data"} << false;
    }
    void synthesisReadiness()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, dirs);
        QFETCH(bool, ready);
        const ModelDownloadService s = service();
        for (const QString &f : files)
            writeFile(s.kokoroDir() + "/" + f, "x");
        for (const QString &d : dirs)
            QDir().mkpath(s.kokoroDir() + "/" + d);
        QCOMPARE(*run(s.isKokoroReady()).value, ready);
        // At most the backend's synthesis manifest (to check sizes), and only when every file
        // is there; never the hub.
        const QList<QByteArray> expected = ready ? QList<QByteArray>{"/api/models/kokoro/manifest"} : QList<QByteArray>{};
        // Because init leaves the synthesis manifest unserved, a set that is complete on disk
        // stays ready; the 404 does not make it not ready.
        QCOMPARE(m_server.pathsRequested(), expected);
    }

    // Files cut short under their final names by an older version: the backend's sizes make the
    // model not ready; without the backend, existence decides.
    void synthesisReadinessChecksBackendSizes_data()
    {
        QTest::addColumn<QByteArray>("manifest"); // empty: no backend manifest
        QTest::addColumn<bool>("ready");
        // model.onnx is written with 40000 bytes against a listed 100000, so the model is not
        // ready and pending is the full 100000, not the 60000 that are missing.
        QTest::newRow("model cut short") << QByteArray(R"({"files":[{"name":"model.onnx","size":100000},{"name":"voices.bin","size":1}]})") << false;
        QTest::newRow("sizes match") << QByteArray(R"({"files":[{"name":"model.onnx","size":40000},{"name":"voices.bin","size":1}]})") << true;
        // An entry without a size is not checked.
        QTest::newRow("size unknown") << QByteArray(R"({"files":[{"name":"model.onnx"}]})") << true;
        QTest::newRow("no backend manifest") << QByteArray() << true;
    }
    void synthesisReadinessChecksBackendSizes()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, ready);
        if (!manifest.isEmpty())
            m_server.serve("/api/models/kokoro/manifest", manifest);
        const ModelDownloadService s = service();
        // The other required files are written as single bytes, matching voices.bin's listed size
        // of 1.
        for (const QString &f : {"voices.bin", "kokoro_tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"})
            writeFile(s.kokoroDir() + "/" + f, "x");
        writeFile(s.kokoroDir() + "/model.onnx", QByteArray(40000, 'm'));
        QDir().mkpath(s.kokoroDir() + "/espeak-ng-data");
        QCOMPARE(*run(s.isKokoroReady()).value, ready);
        // Pending is only compared when the backend manifest is served.
        if (!manifest.isEmpty())
            QCOMPARE(*run(s.kokoroPendingBytes()).value, qint64(ready ? 0 : 100000));
    }

    // Manifest requests are bounded: a backend that accepts and never answers, a body that
    // trickles for ever, a body far larger than any manifest. Each ends as "no manifest" within
    // the limits; a time-out is reported by the download like its other errors.
    void manifestRequestsAreBounded_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("timeout");
        // kind picks the fault: 0 accepts the request and never answers; 1 drips the body slowly;
        // 2 announces a huge body and sends none; 3 sends a large body with no length, ended by
        // closing the connection.
        QTest::newRow("never answers") << 0 << true;
        QTest::newRow("trickles past the overall limit") << 1 << true;
        QTest::newRow("announces 34 MB") << 2 << false;
        QTest::newRow("sends 2 MB without announcing it") << 3 << false;
    }
    void manifestRequestsAreBounded()
    {
        QFETCH(int, kind);
        QFETCH(bool, timeout);
        using Answer = FaultHttpServer::Answer;
        const QByteArray valid = asrManifest({{"tokens.txt", 5}});
        Answer a{200, valid};
        if (kind == 0)
            a.silent = true;
        if (kind == 1) {
            // 4000 padding bytes sent 100 at a time every 40 ms: each gap stays short, but the
            // whole body passes the 600 ms overall limit.
            a.body = valid + QByteArray(4000, ' ');
            a.dripBytes = 100;
            a.dripIntervalMs = 40; // 1.6 s in all, each piece well within any inactivity limit
        }
        if (kind == 2) {
            // 34 << 20 is 35651584 bytes announced, with nothing sent and the connection kept
            // open. The test expects no time-out, so the announced length alone ends the request.
            a.contentLength = 34 << 20;
            a.sendBytes = 0;
            a.closeAfterSend = false;
        }
        if (kind == 3) {
            // 2 << 20 spaces inside a valid JSON shape, with no Content-Length; the test expects
            // this to end as "no manifest" without a time-out.
            a.body = "{\"files\":[" + QByteArray(2 << 20, ' ') + "]}";
            a.closeDelimited = true;
        }
        // The same faulty answer is used for both the backend and the mirror, so both fetch paths
        // are checked against each fault.
        m_server.route("/api/models/manifest", {a});
        m_server.route(hubApiPath("/mirror"), {a});
        auto o = ModelDownloadService::Options::defaults(m_server.origin());
        o.hubOrigins = {m_server.origin() + "/mirror"};
        // Short limits keep the silent and dripping cases quick; run() is given 20 s so that a
        // hang shows up as a failure.
        o.manifestTimeout = std::chrono::milliseconds(600);
        o.hubManifestTimeout = std::chrono::milliseconds(600);
        o.connectTimeout = std::chrono::milliseconds(600);
        const ModelDownloadService s(o);
        const auto result = run(s.sources().fetchAsrManifest(), 20000);
        QVERIFY2(result.value, qPrintable(result.errorText()));
        // Every fault must end as an empty size map, and a time-out error is set only for the two
        // time-out kinds.
        QCOMPARE(result.value->manifest.sizes, ModelSizes{});
        QCOMPARE(result.value->timeoutError.isEmpty(), !timeout);
        const auto hub = run(s.sources().fetchKokoroManifestFromHub(m_server.origin() + "/mirror"), 20000);
        QVERIFY2(hub.value, qPrintable(hub.errorText()));
        // For the hub fetch, "no manifest" is an empty optional inside a successful result.
        QVERIFY(!hub.value->has_value());
        if (!timeout)
            return;
        QStringList errors;
        // The error callback gets a file name and a text, joined with "|" so that one check covers
        // both.
        const auto ok = run(s.downloadAll({}, [&](const QString &f, const QString &t) { errors << f + "|" + t; }), 20000);
        QVERIFY2(ok.value, qPrintable(ok.errorText()));
        QVERIFY(!errors.isEmpty());
        QVERIFY2(errors.first().startsWith("manifest|Exception: ") && errors.first().contains("/api/models/manifest"),
                 qPrintable(errors.first()));
    }

    void synthesisPendingBytesCountsMissingWantedFiles()
    {
        // Only wanted entries are counted. README.md is not wanted, and the path that climbs out
        // of espeak-ng-data is skipped. voices.bin has a null size, so it is unknown and not
        // counted.
        m_server.serve("/api/models/kokoro/manifest", R"({"files":[
            {"name":"tokens.txt","size":5},
            {"name":"model.onnx","size":100},
            {"name":"voices.bin","size":null},
            {"name":"espeak-ng-data/lang/x","size":7},
            {"name":"espeak-ng-data/phontab","size":3},
            {"name":"README.md","size":1000},
            {"name":"espeak-ng-data/../../outside","size":2000}]})");
        const ModelDownloadService s = service();
        // tokens.txt is stored locally as kokoro_tokens.txt; its length is not 5, so all 5 bytes
        // count.
        writeFile(s.kokoroDir() + "/kokoro_tokens.txt", "wrong length counts as missing");
        // phontab exists with 1 byte instead of 3, so all 3 bytes are pending. Sum: 5 + 100 + 7 +
        // 3 = 115.
        writeFile(s.kokoroDir() + "/espeak-ng-data/phontab", "x");
        QCOMPARE(*run(s.kokoroPendingBytes()).value, qint64(5 + 100 + 7 + 3));
        // The backend manifest answered, so the hub was never asked.
        QCOMPARE(m_server.countOf(hubApiPath("/mirror")), 0);
    }

    void synthesisPendingBytesWithoutAnyManifest()
    {
        // With no source answering, pending is -1, and the request log shows the order: backend,
        // then mirror, then hub.
        QCOMPARE(*run(service().kokoroPendingBytes()).value, qint64(-1));
        QCOMPARE(m_server.pathsRequested(), (QList<QByteArray>{"/api/models/kokoro/manifest", hubApiPath("/mirror"), hubApiPath("/hub")}));
    }

    void synthesisManifestSources_data()
    {
        QTest::addColumn<QByteArray>("backend");
        QTest::addColumn<QByteArray>("mirror");
        QTest::addColumn<QByteArray>("hub");
        QTest::addColumn<QString>("baseUrlTail"); // after the origin; empty: no manifest
        QTest::addColumn<QStringList>("names");
        // Hub siblings: .gitattributes is not wanted, and espeak-ng-data/a has no size.
        const QByteArray hubBody = R"({"siblings":[{"rfilename":".gitattributes"},{"rfilename":"model.onnx","size":12.7},{"rfilename":"espeak-ng-data/a"}]})";
        const QByteArray nothingWanted = R"({"siblings":[{"rfilename":"README.md","size":1}]})";
        // A usable backend list wins even though both hub origins would answer.
        QTest::newRow("backend wins") << QByteArray(R"({"files":[{"name":"voices.bin","size":3}]})") << hubBody << hubBody
                                      << "/api/models/kokoro" << QStringList{"voices.bin"};
        // An empty backend list or a string-typed size makes the backend unusable, and the mirror
        // is asked next.
        QTest::newRow("empty backend list asks mirror") << QByteArray(R"({"files":[]})") << hubBody << QByteArray()
                                                        << "/mirror/vocalforge/kokoro-multi-lang-v1_1/resolve/main"
                                                        << QStringList{"model.onnx", "espeak-ng-data/a"};
        QTest::newRow("bad backend types ask mirror") << QByteArray(R"({"files":[{"name":"voices.bin","size":"3"}]})") << hubBody << QByteArray()
                                                      << "/mirror/vocalforge/kokoro-multi-lang-v1_1/resolve/main"
                                                      << QStringList{"model.onnx", "espeak-ng-data/a"};
        // A mirror whose listing holds nothing wanted is passed over for the hub.
        QTest::newRow("mirror selects nothing, hub answers") << QByteArray() << nothingWanted << hubBody
                                                             << "/hub/vocalforge/kokoro-multi-lang-v1_1/resolve/main"
                                                             << QStringList{"model.onnx", "espeak-ng-data/a"};
        // A null QString means no source gave a manifest.
        QTest::newRow("none") << QByteArray() << QByteArray() << nothingWanted << QString() << QStringList{};
    }
    void synthesisManifestSources()
    {
        QFETCH(QByteArray, backend);
        QFETCH(QByteArray, mirror);
        QFETCH(QByteArray, hub);
        QFETCH(QString, baseUrlTail);
        QFETCH(QStringList, names);
        if (!backend.isEmpty())
            m_server.serve("/api/models/kokoro/manifest", backend);
        if (!mirror.isEmpty())
            m_server.serve(hubApiPath("/mirror"), mirror);
        if (!hub.isEmpty())
            m_server.serve(hubApiPath("/hub"), hub);
        const auto manifest = *run(service().sources().fetchKokoroManifest()).value;
        QCOMPARE(manifest.has_value(), !baseUrlTail.isEmpty());
        if (!manifest)
            return;
        QCOMPARE(manifest->baseUrl, m_server.origin() + baseUrlTail);
        QStringList got;
        for (const KokoroFile &f : manifest->files)
            got << f.name;
        QCOMPARE(got, names);
        // Only hub rows start with model.onnx; its fractional size 12.7 becomes 12.
        if (names.first() == "model.onnx")
            QCOMPARE(manifest->files.first().size, qint64(12)); // truncated
    }

    void migrationMovesOldFlatLayoutOnce()
    {
        // Clears the once-per-process flag so this test can run the migration again.
        ModelStore::forgetMigration();
        const ModelDownloadService s = service();
        const QString root = s.modelDir();
        // The new subdirectories are removed so that the migration has to create them itself.
        QDir(s.asrDir()).removeRecursively();
        QDir(s.kokoroDir()).removeRecursively();
        for (const char *n : {"sensevoice_model.int8.onnx", "silero_vad.onnx", "tokens.txt", "model.onnx",
                              "voices.bin", "kokoro_tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt", "unrelated.bin"})
            writeFile(root + "/" + n, QByteArray("old ") + n);
        writeFile(root + "/espeak-ng-data/lang/x", "voice");
        // Already in place in the new layout: stays, and the old copy is left where it is.
        writeFile(root + "/kokoro/voices.bin", "new voices");

        // The migration is awaited inside a bool-returning coroutine that run() drives to
        // completion.
        run([&]() -> QCoro::Task<bool> { co_await s.migrateLayoutOnce(); co_return true; }());

        for (const char *n : {"sensevoice_model.int8.onnx", "silero_vad.onnx", "tokens.txt"}) {
            QCOMPARE(readFile(s.asrDir() + "/" + n), QByteArray("old ") + n);
            QVERIFY(!QFile::exists(root + "/" + n));
        }
        for (const char *n : {"model.onnx", "kokoro_tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"})
            QCOMPARE(readFile(s.kokoroDir() + "/" + n), QByteArray("old ") + n);
        QCOMPARE(readFile(s.kokoroDir() + "/voices.bin"), QByteArray("new voices"));
        // The old copy whose target was already taken stays in root, untouched.
        QCOMPARE(readFile(root + "/voices.bin"), QByteArray("old voices.bin"));
        QCOMPARE(readFile(s.kokoroDir() + "/espeak-ng-data/lang/x"), QByteArray("voice"));
        // espeak-ng-data moves as a whole directory, not file by file.
        QVERIFY(!QFileInfo::exists(root + "/espeak-ng-data"));
        QVERIFY(QFile::exists(root + "/unrelated.bin"));
        // Confirms that no gb lexicon exists before the second run, so its absence afterwards
        // shows the second call moved nothing.
        QVERIFY(!QFile::exists(s.kokoroDir() + "/lexicon-gb-en.txt"));

        // A second call in the same process does nothing, even with fresh old-layout files.
        writeFile(root + "/lexicon-gb-en.txt", "late");
        run([&]() -> QCoro::Task<bool> { co_await s.migrateLayoutOnce(); co_return true; }());
        QVERIFY(QFile::exists(root + "/lexicon-gb-en.txt"));
        QVERIFY(!QFile::exists(s.kokoroDir() + "/lexicon-gb-en.txt"));
    }

    void migrationSurvivesAFailedMove()
    {
#ifdef Q_OS_WIN
        QSKIP("uses a symbolic link");
#endif
        ModelStore::forgetMigration();
        const ModelDownloadService s = service();
        const QString root = s.modelDir();
        // asr/ leads into the old model "file", which here is a directory: moving it there would
        // move a directory into itself, so that one move fails.
        QDir(s.asrDir()).removeRecursively();
        QDir().mkpath(root + "/sensevoice_model.int8.onnx/inner");
        QVERIFY(QFile::link(root + "/sensevoice_model.int8.onnx/inner", root + "/asr"));
        writeFile(root + "/silero_vad.onnx", "vad");
        writeFile(root + "/model.onnx", "m");
        run([&]() -> QCoro::Task<bool> { co_await s.migrateLayoutOnce(); co_return true; }());
        // The failed move leaves its source in place, and the other moves still happen.
        QVERIFY(QFileInfo(root + "/sensevoice_model.int8.onnx").isDir());
        QCOMPARE(readFile(root + "/asr/silero_vad.onnx"), QByteArray("vad"));
        QCOMPARE(readFile(root + "/kokoro/model.onnx"), QByteArray("m"));
        // QFile::remove deletes only the link, not the directory it points to.
        QFile::remove(root + "/asr");
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestModelStore)
#include "tst_model_store.moc"
