// The synthesis worker process with the real speech runtime and the synthetic Kokoro model.
#include "platform/worker_host.h"
#include "worker/tts_worker.h"
#include "worker/worker_message.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The same executable serves speech recognition and synthesis; the "tts" argument selects
// synthesis.
QString workerProgram() { return QDir(testsupport::binDir()).filePath(QStringLiteral("quillo-speech-worker")); }
QString fixture() { return qEnvironmentVariable("QUILLO_KOKORO_FIXTURE"); }

// Builds the start message from a fixture folder; the three lexicon files travel as one
// comma-joined string, which the worker receives unchanged.
WorkerMessage initFor(const QString &dir)
{
    const QDir d(dir);
    return WorkerMessage({{QStringLiteral("model"), d.filePath(QStringLiteral("model.onnx"))},
                          {QStringLiteral("voices"), d.filePath(QStringLiteral("voices.bin"))},
                          {QStringLiteral("tokens"), d.filePath(QStringLiteral("kokoro_tokens.txt"))},
                          {QStringLiteral("dataDir"), d.filePath(QStringLiteral("espeak-ng-data"))},
                          {QStringLiteral("lexicon"), QStringList{d.filePath(QStringLiteral("lexicon-us-en.txt")),
                                                                  d.filePath(QStringLiteral("lexicon-gb-en.txt")),
                                                                  d.filePath(QStringLiteral("lexicon-zh.txt"))}
                                                          .join(QLatin1Char(','))}});
}

// Speed is only added when given, so a request without it exercises the worker's default.
WorkerMessage speak(qint64 id, const QString &text, std::optional<double> speed = std::nullopt)
{
    QVariantMap m{{QStringLiteral("cmd"), QStringLiteral("speak")}, {QStringLiteral("id"), id},
                  {QStringLiteral("text"), text}};
    if (speed)
        m.insert(QStringLiteral("speed"), *speed);
    return WorkerMessage(m);
}

// exitCode stays -1 when the process never started, because runRaw then returns early with no
// frames and no log.
struct RawRun
{
    QList<WorkerMessage> frames;
    QString log;
    int exitCode = -1;
};

// Writes the start message and the given messages, closes the worker's input and collects
// every frame it wrote until it ended: the protocol exactly as the worker speaks it.
RawRun runRaw(const QString &dir, const QList<WorkerMessage> &messages)
{
    QProcess p;
    p.start(workerProgram(), {QStringLiteral("tts")});
    RawRun run;
    if (!p.waitForStarted(10000))
        return run;
    p.write(encodeWorkerFrame(initFor(dir)));
    for (const WorkerMessage &m : messages)
        p.write(encodeWorkerFrame(m));
    // Closing input marks the end of the requests; the result of waitForFinished is not checked,
    // so output is read even after the 60-second wait.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    WorkerFrameReader reader;
    reader.append(p.readAllStandardOutput());
    // next() yields nothing once no complete frame is left in the buffer.
    while (auto m = reader.next())
        run.frames << *m;
    // stderr is kept so tests can look for the warm-up line.
    run.log = QString::fromUtf8(p.readAllStandardError());
    run.exitCode = p.exitCode();
    return run;
}

QString status(const WorkerMessage &m) { return m.string(QStringLiteral("status")); }

} // namespace

class TstTtsWorker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Checking the program and the generated model up front turns a missing build artefact
        // into one clear failure instead of many protocol mismatches.
        testsupport::isolateUserDirs();
        QVERIFY2(QFile::exists(workerProgram()), qPrintable(workerProgram()));
        QVERIFY2(QFile::exists(fixture() + QStringLiteral("/model.onnx")), "the synthetic Kokoro model was not generated");
    }

    // At most six threads; from three processors up, one is left free, and one or two processors
    // are used fully.
    void threadCount_data()
    {
        QTest::addColumn<int>("processors");
        QTest::addColumn<int>("threads");
        QTest::newRow("1") << 1 << 1;
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("3") << 3 << 2;
        QTest::newRow("4") << 4 << 3;
        QTest::newRow("7") << 7 << 6;
        QTest::newRow("16") << 16 << 6;
    }
    void threadCount()
    {
        QFETCH(int, processors);
        QFETCH(int, threads);
        QCOMPARE(ttsworker::threadCount(processors), threads);
    }

    void configIsKokoroOnly()
    {
        // Only the kokoro section is filled: vits and matcha stay null, the language is empty, and
        // the thread count passes through.
        const sherpa::OfflineTtsConfig c = ttsworker::ttsConfig("m", "v", "t", "d", "l1,l2", 3);
        QCOMPARE(QByteArray(c.model.kokoro.model), QByteArray("m"));
        QCOMPARE(QByteArray(c.model.kokoro.lexicon), QByteArray("l1,l2"));
        QCOMPARE(QByteArray(c.model.kokoro.lang), QByteArray(""));
        QCOMPARE(c.model.kokoro.length_scale, 1.0f);
        QVERIFY(c.model.vits.model == nullptr && c.model.matcha.acoustic_model == nullptr);
        QCOMPARE(c.model.num_threads, 3);
        QCOMPARE(QByteArray(c.model.provider), QByteArray("cpu"));
        // One sentence per generation, and the same silence scale of 0.2 appears in both the model
        // config and the generation config.
        QCOMPARE(c.max_num_sentences, 1);
        QCOMPARE(c.silence_scale, 0.2f);
        const sherpa::GenerationConfig g = ttsworker::generationConfig(1.5f);
        QCOMPARE(g.speed, 1.5f);
        QCOMPARE(g.sid, 0);
        QCOMPARE(g.num_steps, 5);
        QCOMPARE(g.silence_scale, 0.2f);
        QVERIFY(g.extra == nullptr && g.reference_audio == nullptr);
    }

    // Port, warm-up, ready; one answer per "speak" in order; "stop" skipped; a missing speed is
    // 1.0; everything sent before "dispose" is answered, nothing after it.
    void servesRequestsInOrder()
    {
        const RawRun run = runRaw(fixture(), {
            speak(1, QStringLiteral("Hello world")),
            speak(2, QStringLiteral("Hello world"), 1.0),
            WorkerMessage({{QStringLiteral("cmd"), QStringLiteral("stop")}}),
            speak(3, QStringLiteral("Hello world"), 2.0),
            speak(4, QStringLiteral("你好，欢迎")),
            speak(5, QStringLiteral("日本語")), // no word the model knows: rendering fails
            speak(6, QStringLiteral("Hello world")),
            WorkerMessage({{QStringLiteral("cmd"), QStringLiteral("dispose")}}),
            speak(7, QStringLiteral("never rendered")),
        });
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.log.contains(QRegularExpression(QStringLiteral("\\[TTS\\] warmup generate done in \\d+ms"))), qPrintable(run.log));
        // Port, ready, and one answer for each of ids 1 to 6; "stop" and id 7 after "dispose"
        // produce none.
        QCOMPARE(run.frames.size(), 8);
        QCOMPARE(status(run.frames[0]), u"port"_qs);
        QCOMPARE(status(run.frames[1]), u"ready"_qs);
        // The first four answers succeed at 24000 Hz with more than 2000 samples, about 83 ms.
        for (int i = 0; i < 4; ++i) {
            const WorkerMessage &m = run.frames[2 + i];
            QCOMPARE(m.id(), qint64(i + 1));
            QVERIFY(!m.boolean(QStringLiteral("error")));
            QCOMPARE(m.integer(QStringLiteral("sampleRate")), qint64(24000));
            QVERIFY(m.samples.size() > 2000);
        }
        const QList<float> &defaultSpeed = run.frames[2].samples;
        // Exact equality also shows that rendering is repeatable for the same text and speed.
        QCOMPARE(run.frames[3].samples, defaultSpeed);  // no speed = 1.0
        QVERIFY(run.frames[4].samples != defaultSpeed); // speed reaches the model
        QVERIFY(run.frames[5].samples != defaultSpeed); // the audio depends on the text
        float peak = 0;
        for (float s : defaultSpeed)
            peak = std::max(peak, std::abs(s));
        // The default rendering must be audible, above 0.01, yet within full scale.
        QVERIFY(peak > 0.01f && peak <= 1.0f);
        // A failed rendering is answered with an error for its id, and the next one is served.
        QCOMPARE(run.frames[6].id(), qint64(5));
        // Id 5 fails with no samples, and id 6 is then rendered identically to id 1.
        QVERIFY(run.frames[6].boolean(QStringLiteral("error")));
        QVERIFY(run.frames[6].samples.isEmpty());
        QCOMPARE(run.frames[7].id(), qint64(6));
        QCOMPARE(run.frames[7].samples, defaultSpeed);
    }

    void missingModelGivesPortThenError()
    {
        QTemporaryDir dir;
        const QDir src(fixture());
        // Every file except model.onnx is copied; the data folder is handled separately because a
        // directory is not listed under QDir::Files.
        for (const QString &name : src.entryList(QDir::Files))
            if (name != QLatin1String("model.onnx"))
                QVERIFY(QFile::copy(src.filePath(name), dir.filePath(name)));
        // The new entry links to the fixture entry's symlink target, so the fixture's data folder
        // must itself be a symlink.
        QVERIFY(QFile::link(QFileInfo(src.filePath(QStringLiteral("espeak-ng-data"))).symLinkTarget(),
                            dir.filePath(QStringLiteral("espeak-ng-data"))));
        const RawRun run = runRaw(dir.path(), {speak(1, QStringLiteral("Hello"))});
        // Only port and an error status arrive; the speak request is never answered.
        QCOMPARE(run.frames.size(), 2);
        QCOMPARE(status(run.frames[0]), u"port"_qs);
        QCOMPARE(status(run.frames[1]), u"error"_qs);
    }

    // Through the host the service speaks to: a damaged model is a failed start; a good one is
    // ready, then audio for each id, in order, with a "stop" between them skipped.
    void processChannel_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<bool>("ready");
        QTest::newRow("good") << fixture() << true;
        // The damaged model folder comes from its own environment variable.
        QTest::newRow("damaged") << qEnvironmentVariable("QUILLO_KOKORO_BROKEN_FIXTURE") << false;
    }
    void processChannel()
    {
        QFETCH(QString, dir);
        QFETCH(bool, ready);
        WorkerHost host(workerProgram(), QStringList{u"tts"_qs});
        QSignalSpy started(&host, &WorkerChannel::started);
        QList<QPair<qint64, WorkerMessage>> replies;
        // Replies are collected in arrival order, so the comparisons below also check ordering.
        connect(&host, &WorkerChannel::replied, this, [&](qint64 id, const WorkerMessage &r) { replies.append({id, r}); });
        host.start(initFor(dir));
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, 30000);
        QCOMPARE(started.at(0).at(0).toBool(), ready);
        // A failed start must leave the host Failed; nothing further is sent.
        if (!ready) {
            QCOMPARE(host.state(), WorkerChannel::State::Failed);
            return;
        }
        QVERIFY(host.request(WorkerMessage({{u"cmd"_qs, u"speak"_qs}, {u"id"_qs, qint64(7)}, {u"text"_qs, u"Good morning"_qs}, {u"speed"_qs, 1.0}})));
        // "stop" is posted rather than requested, so it carries no id and the host expects no
        // answer for it.
        QVERIFY(host.post(WorkerMessage({{u"cmd"_qs, u"stop"_qs}})));
        // Speed 0.5 and Chinese text both still have to produce audio.
        QVERIFY(host.request(WorkerMessage({{u"cmd"_qs, u"speak"_qs}, {u"id"_qs, qint64(8)}, {u"text"_qs, u"今天怎么样"_qs}, {u"speed"_qs, 0.5}})));
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 2, 30000);
        QCOMPARE(replies[0].first, 7);
        QCOMPARE(replies[1].first, 8);
        for (const auto &[id, reply] : std::as_const(replies)) {
            QCOMPARE(reply.id(), id);
            QVERIFY(!reply.boolean(u"error"_qs));
            // Every reply carries its own id and 24000 Hz audio that is not empty.
            QCOMPARE(reply.integer(u"sampleRate"_qs), 24000);
            QVERIFY(!reply.samples.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TstTtsWorker)
#include "tst_tts_worker.moc"
