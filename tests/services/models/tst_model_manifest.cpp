/*
 * Data-driven Qt tests that feed raw manifest bodies to the modelmanifest parsers and check the
 * sizes, digests and file entries they return. They also check which synthesis file names
 * ModelStore accepts and where it stores them, and the URLs ModelSources builds for the backend
 * and the hub hosts. Each `_data` slot fills a table, and QtTest runs the slot of the same name
 * once per row, fetching columns by name. For ASR bodies the parsers yield empty maps when any
 * entry is bad. For Kokoro bodies they yield an empty optional when a body is rejected.
 */
#include "services/models/model_manifest.h"
#include "services/models/model_sources.h"
#include "services/models/model_store.h"

#include <QtTest>

// Manifest bodies come from outside; these tables pin the type rules and the file selection.
class TestModelManifest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // parseAsrSizes must find a top-level "files" list of objects with string names and integer
    // sizes, or it returns empty. For example, in "one bad entry spoils all", a's valid size 1 is
    // dropped because b has no size.
    void asrSizes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ModelSizes>("expected");
        // A default-constructed map is the expected result for every rejected body.
        const ModelSizes none;
        QTest::newRow("two files") << QByteArray(R"({"files":[{"name":"a","size":3},{"name":"b","size":0}]})")
                                   << ModelSizes{{"a", 3}, {"b", 0}};
        // Duplicate names end in one map key holding the later entry's value, so a ends at 9, not
        // 3.
        QTest::newRow("later duplicate wins") << QByteArray(R"({"files":[{"name":"a","size":3},{"name":"a","size":9}]})")
                                              << ModelSizes{{"a", 9}};
        QTest::newRow("extra members ignored") << QByteArray(R"({"v":1,"files":[{"name":"a","size":5,"sha":"x"}]})")
                                               << ModelSizes{{"a", 5}};
        QTest::newRow("empty list") << QByteArray(R"({"files":[]})") << none;
        // A size written as 12.0 is rejected even though its value is whole, so these rows pin the
        // JSON type, not just the value.
        QTest::newRow("float size") << QByteArray(R"({"files":[{"name":"a","size":12.0}]})") << none;
        QTest::newRow("string size") << QByteArray(R"({"files":[{"name":"a","size":"12"}]})") << none;
        QTest::newRow("null size") << QByteArray(R"({"files":[{"name":"a","size":null}]})") << none;
        QTest::newRow("numeric name") << QByteArray(R"({"files":[{"name":1,"size":1}]})") << none;
        QTest::newRow("one bad entry spoils all") << QByteArray(R"({"files":[{"name":"a","size":1},{"name":"b"}]})") << none;
        QTest::newRow("entry not object") << QByteArray(R"({"files":["a"]})") << none;
        QTest::newRow("files not list") << QByteArray(R"({"files":{"a":1}})") << none;
        // The last four rows cover a missing key, an array at top level, truncated JSON and an
        // empty body.
        QTest::newRow("no files") << QByteArray(R"({})") << none;
        QTest::newRow("top-level list") << QByteArray(R"([{"name":"a","size":1}])") << none;
        QTest::newRow("malformed") << QByteArray(R"({"files":[)") << none;
        QTest::newRow("empty body") << QByteArray() << none;
    }
    void asrSizes()
    {
        QFETCH(QByteArray, body);
        QFETCH(ModelSizes, expected);
        // The whole map is compared, so an extra or missing key fails the row.
        QCOMPARE(modelmanifest::parseAsrSizes(body), expected);
    }

    void asrDigests_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ModelSizes>("sizes");
        QTest::addColumn<ModelHashes>("digests");
        // Sixty-four uppercase hex characters; the expected digest is the same in lower case.
        const QByteArray hex(64, 'A');
        // Only entries that carry a digest appear in the sha256 map; b has a size but no digest.
        QTest::newRow("digest kept in lower case") << QByteArray(R"({"files":[{"name":"a","size":3,"sha256":")" + hex + R"("},{"name":"b","size":4}]})")
                                                   << ModelSizes{{"a", 3}, {"b", 4}} << ModelHashes{{"a", QByteArray(64, 'a')}};
        // A null digest counts as absent and the entry is kept, whereas a null size in asrSizes
        // rejects the body.
        QTest::newRow("null digest is none") << QByteArray(R"({"files":[{"name":"a","size":3,"sha256":null}]})")
                                             << ModelSizes{{"a", 3}} << ModelHashes{};
        // A malformed digest empties both maps, not just the digest map.
        QTest::newRow("short digest spoils all") << QByteArray(R"({"files":[{"name":"a","size":3,"sha256":"abc"}]})")
                                                 << ModelSizes{} << ModelHashes{};
        QTest::newRow("non-hex digest spoils all") << QByteArray(R"({"files":[{"name":"a","size":3,"sha256":")" + QByteArray(64, 'g') + R"("}]})")
                                                   << ModelSizes{} << ModelHashes{};
        QTest::newRow("numeric digest spoils all") << QByteArray(R"({"files":[{"name":"a","size":3,"sha256":12}]})")
                                                   << ModelSizes{} << ModelHashes{};
    }
    void asrDigests()
    {
        QFETCH(QByteArray, body);
        QFETCH(ModelSizes, sizes);
        QFETCH(ModelHashes, digests);
        // parseAsrManifest returns sizes and digests together, and both are checked against the
        // row.
        const AsrManifest m = modelmanifest::parseAsrManifest(body);
        QCOMPARE(m.sizes, sizes);
        QCOMPARE(m.sha256, digests);
    }

    // The Kokoro parser lowercases digests and gives an entry without one an empty QByteArray. A
    // digest of the wrong JSON type makes the result empty. Entry "x" has no size and is still
    // accepted.
    void kokoroDigest()
    {
        const QByteArray hex(64, 'F');
        const auto files = modelmanifest::parseKokoroEntries(R"({"files":[{"name":"model.onnx","size":1,"sha256":")" + hex + R"("},{"name":"x"}]})", "files", "name");
        QVERIFY(files);
        QCOMPARE(files->size(), 2);
        QCOMPARE(files->at(0).sha256, QByteArray(64, 'f'));
        QCOMPARE(files->at(1).sha256, QByteArray());
        QVERIFY(!modelmanifest::parseKokoroEntries(R"({"files":[{"name":"x","sha256":true}]})", "files", "name"));
    }

    // Unlike the ASR parser, Kokoro sizes accept floats truncated toward zero (2.9 to 2, -1.5 to
    // -1), and a missing or null size becomes -1. A string or bool size, or a missing name,
    // rejects the body.
    void kokoroEntries_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hub");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QList<KokoroFile>>("expected");
        QTest::newRow("backend sizes") << QByteArray(R"({"files":[{"name":"model.onnx","size":10},{"name":"x","size":2.9},{"name":"y"},{"name":"z","size":null}]})")
                                       << false << true
                                       << QList<KokoroFile>{{"model.onnx", 10}, {"x", 2}, {"y", -1}, {"z", -1}};
        QTest::newRow("hub siblings") << QByteArray(R"({"id":"r","siblings":[{"rfilename":"voices.bin","size":7},{"rfilename":"README.md"}]})")
                                      << true << true << QList<KokoroFile>{{"voices.bin", 7}, {"README.md", -1}};
        QTest::newRow("negative float truncates") << QByteArray(R"({"files":[{"name":"a","size":-1.5}]})")
                                                  << false << true << QList<KokoroFile>{{"a", -1}};
        QTest::newRow("empty list") << QByteArray(R"({"files":[]})") << false << true << QList<KokoroFile>{};
        QTest::newRow("string size") << QByteArray(R"({"files":[{"name":"a","size":"1"}]})") << false << false << QList<KokoroFile>{};
        QTest::newRow("bool size") << QByteArray(R"({"files":[{"name":"a","size":true}]})") << false << false << QList<KokoroFile>{};
        QTest::newRow("name missing") << QByteArray(R"({"files":[{"size":1}]})") << false << false << QList<KokoroFile>{};
        // The list and name keys come from the caller, so a body written with the other source's
        // keys is rejected.
        QTest::newRow("hub key on backend") << QByteArray(R"({"siblings":[{"rfilename":"a"}]})") << false << false << QList<KokoroFile>{};
        QTest::newRow("backend key on hub") << QByteArray(R"({"files":[{"name":"a"}]})") << true << false << QList<KokoroFile>{};
        QTest::newRow("malformed") << QByteArray("<html>") << true << false << QList<KokoroFile>{};
    }
    void kokoroEntries()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, hub);
        QFETCH(bool, valid);
        QFETCH(QList<KokoroFile>, expected);
        // The backend lists files under "files"/"name"; the hub lists them under
        // "siblings"/"rfilename".
        const auto files = hub ? modelmanifest::parseKokoroEntries(body, "siblings", "rfilename")
                               : modelmanifest::parseKokoroEntries(body, "files", "name");
        // Validity is compared first, and the optional is dereferenced only when it holds a value.
        QCOMPARE(files.has_value(), valid);
        if (valid)
            QCOMPARE(*files, expected);
    }

    // Selection and the stored path, including names built to escape the store.
    void kokoroSelection_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored"); // relative to kokoroDir; empty: not wanted
        // Stored names match the source names except tokens.txt, which is stored as
        // kokoro_tokens.txt. Of the lexicons only lexicon-gb-en.txt is wanted, and espeak-ng-data
        // contents are wanted at any depth but not the directory entry itself.
        QTest::newRow("model") << "model.onnx" << "model.onnx";
        QTest::newRow("voices") << "voices.bin" << "voices.bin";
        QTest::newRow("tokens renamed") << "tokens.txt" << "kokoro_tokens.txt";
        QTest::newRow("lexicon gb") << "lexicon-gb-en.txt" << "lexicon-gb-en.txt";
        QTest::newRow("espeak nested") << "espeak-ng-data/lang/zlw/cs" << "espeak-ng-data/lang/zlw/cs";
        QTest::newRow("espeak dir itself") << "espeak-ng-data" << "";
        QTest::newRow("other file") << "README.md" << "";
        QTest::newRow("other lexicon") << "lexicon-fr.txt" << "";
        // Fixed names match only at top level and case-sensitively.
        QTest::newRow("nested model") << "sub/model.onnx" << "";
        QTest::newRow("case differs") << "Model.onnx" << "";
        // These rows reject names with dot segments, empty segments, a trailing slash,
        // backslashes, colons, a leading slash or a NUL character.
        QTest::newRow("dotdot") << "espeak-ng-data/../../evil" << "";
        QTest::newRow("dot") << "espeak-ng-data/./x" << "";
        QTest::newRow("empty segment") << "espeak-ng-data//x" << "";
        QTest::newRow("trailing slash") << "espeak-ng-data/x/" << "";
        QTest::newRow("backslash dotdot") << "espeak-ng-data/..\\..\\evil" << "";
        QTest::newRow("backslash plain") << "espeak-ng-data/a\\b" << "";
        QTest::newRow("drive letter") << "espeak-ng-data/C:/Windows/x" << "";
        QTest::newRow("drive relative") << "espeak-ng-data/C:evil" << "";
        QTest::newRow("stream name") << "espeak-ng-data/x:stream" << "";
        QTest::newRow("absolute") << "/espeak-ng-data/x" << "";
        QTest::newRow("nul") << QStringLiteral("espeak-ng-data/x") + QChar(0) + QStringLiteral("y") << "";
    }
    void kokoroSelection()
    {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        // isKokoroWanted must agree with whether a stored path exists for the name.
        QCOMPARE(ModelStore::isKokoroWanted(name), !stored.isEmpty());
        // A real temporary directory gives kokoroLocalPath an actual base; it is removed when the
        // object goes out of scope.
        QTemporaryDir dir;
        const QString path = ModelStore::kokoroLocalPath(dir.path(), name);
        // Rejected names yield a null QString; accepted ones yield the cleaned join, e.g.
        // tokens.txt maps to dir + "/kokoro_tokens.txt".
        QCOMPARE(path, stored.isEmpty() ? QString() : QDir::cleanPath(dir.path() + "/" + stored));
    }

    void sourceUrls()
    {
        // Each helper appends a fixed repository path to the given origin; only the API form adds
        // "/api/models" and the blobs=true query.
        QCOMPARE(ModelSources::kokoroApiOf("https://h.example"),
                 QString("https://h.example/api/models/vocalforge/kokoro-multi-lang-v1_1?blobs=true"));
        QCOMPARE(ModelSources::kokoroResolveOf("https://h.example"),
                 QString("https://h.example/vocalforge/kokoro-multi-lang-v1_1/resolve/main"));
        QCOMPARE(ModelSources::asrResolveOf("https://h.example"),
                 QString("https://h.example/vocalforge/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main"));
        // The build-time origins: https, no trailing slash, mirror first.
        const QStringList origins = ModelSources::defaultHubOrigins();
        // Only the count and the form of each origin are checked. A trailing slash would double
        // the slash before the appended paths.
        QCOMPARE(origins.size(), 2);
        for (const QString &o : origins) {
            QVERIFY2(o.startsWith("https://") && !o.endsWith('/'), qPrintable(o));
        }
    }

    // The URL of every recognition file from each source, and of a synthesis file below the
    // manifest's base: the backend by its own name, the hub hosts by the hub's name.
    void recognitionFileUrls_data()
    {
        // Rows assume asrFiles() lists the VAD, tokens and model files at indexes 0, 1 and 2.
        QTest::addColumn<int>("spec"); // index in the store's list
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QStringList>("hubs");
        const QString repo = "/vocalforge/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main/";
        QTest::newRow("vad") << 0 << "http://b:1/api/models/silero_vad.onnx"
                             << QStringList{"https://m.example" + repo + "silero_vad.onnx", "https://h.example" + repo + "silero_vad.onnx"};
        QTest::newRow("tokens") << 1 << "http://b:1/api/models/tokens.txt"
                                << QStringList{"https://m.example" + repo + "tokens.txt", "https://h.example" + repo + "tokens.txt"};
        // The backend serves this file as sensevoice_model.int8.onnx, while the hubs serve
        // model.int8.onnx.
        QTest::newRow("model under the hub name") << 2 << "http://b:1/api/models/sensevoice_model.int8.onnx"
                                                  << QStringList{"https://m.example" + repo + "model.int8.onnx", "https://h.example" + repo + "model.int8.onnx"};
    }
    void recognitionFileUrls()
    {
        QFETCH(int, spec);
        QFETCH(QString, backend);
        QFETCH(QStringList, hubs);
        // Built from one backend origin and a list of hub origins; the hub URLs below follow that
        // list's order.
        const ModelSources sources({"http://b:1", {"https://m.example", "https://h.example"}});
        // The model base is the backend origin plus "/api/models", and backend file URLs extend
        // it.
        QCOMPARE(sources.modelBaseUrl(), QString("http://b:1/api/models"));
        QCOMPARE(sources.asrBackendUrl(ModelStore::asrFiles()[spec]), backend);
        QCOMPARE(sources.asrHubUrls(ModelStore::asrFiles()[spec]), hubs);
    }

    void synthesisFileUrls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "model.onnx" << "https://h.example/base/model.onnx";
        QTest::newRow("nested keeps its slashes") << "espeak-ng-data/lang/gmw/en-US" << "https://h.example/base/espeak-ng-data/lang/gmw/en-US";
        // The characters ? and # are percent-encoded so they stay in the path instead of starting
        // a query or fragment, while slashes are kept.
        QTest::newRow("query and fragment stay in the path") << "espeak-ng-data/a?b#c" << "https://h.example/base/espeak-ng-data/a%3Fb%23c";
        QTest::newRow("space") << "espeak-ng-data/a b" << "https://h.example/base/espeak-ng-data/a%20b";
    }
    void synthesisFileUrls()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        // The manifest carries only its base URL here; the file list is empty because
        // kokoroFileUrl needs just the base and the name.
        QCOMPARE(ModelSources::kokoroFileUrl(KokoroManifest{"https://h.example/base", {}}, name), url);
    }
};

// The tests run with QCoreApplication and no GUI; the moc include is needed because the Q_OBJECT
// class is defined in this file.
QTEST_GUILESS_MAIN(TestModelManifest)
#include "tst_model_manifest.moc"
