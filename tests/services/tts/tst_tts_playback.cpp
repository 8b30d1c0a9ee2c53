// The offline service end to end: the real synthesis worker renders the synthetic model's
// audio and Qt Multimedia plays it into the PulseAudio null sink of the test rig.
#include "fake_tts_model_store.h"
#include "keeping_audio_player.h"
#include "platform/pcm_audio_player.h"
#include "platform/worker_host.h"
#include "services/models/model_download_service.h"
#include "services/models/production_model_stores.h"
#include "services/tts/offline_tts_service.h"
#include "services/tts/wav_bytes.h"
#include "sink_monitor.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

QStringList pactlLines(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Streams now playing into the rig's default sink, quillo_out (the rig also keeps a stream on
// another sink for its microphone).
int sinkInputs()
{
    QString sinkIndex;
    for (const QString &line : pactlLines({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}))
        if (line.section(QLatin1Char('\t'), 1, 1) == QLatin1String("quillo_out"))
            sinkIndex = line.section(QLatin1Char('\t'), 0, 0);
    int count = 0;
    for (const QString &line : pactlLines({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}))
        if (!sinkIndex.isEmpty() && line.section(QLatin1Char('\t'), 1, 1) == sinkIndex)
            ++count;
    return count;
}

QList<bool> events(const QSignalSpy &spy)
{
    QList<bool> out;
    for (const auto &args : spy)
        out << args.at(0).toBool();
    return out;
}

// The production set-up, except that the worker program lies in bin/ rather than beside the test.
// With useModelStore the model comes from the learner's model folder, where the synthetic model
// is copied first; otherwise straight from the generated fixture.
OfflineTtsPeers productionPeers(bool useModelStore = false)
{
    OfflineTtsPeers peers;
    if (useModelStore) {
        peers.models = productionTtsModelStore();
    } else {
        auto models = std::make_shared<FakeTtsModelStore>();
        models->dir = qEnvironmentVariable("QUILLO_KOKORO_FIXTURE");
        peers.models = models;
    }
    peers.makeWorker = [] {
        const QString program = QDir(testsupport::binDir()).filePath(QStringLiteral("quillo-speech-worker"));
        return std::make_unique<WorkerHost>(program, QStringList{u"tts"_qs});
    };
    peers.makePlayer = [] { return std::make_unique<PcmAudioPlayer>(); };
    return peers;
}

std::unique_ptr<OfflineTtsService> makeService(bool useModelStore = false)
{
    return std::make_unique<OfflineTtsService>(productionPeers(useModelStore));
}

} // namespace

class TstTtsPlayback : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QCOMPARE(sinkInputs(), 0);
    }

    void speaksAReplyThroughTheSink()
    {
        // The model store's folder, filled as a download would leave it.
        const QDir store(ModelDownloadService().kokoroDir());
        const QDir fixture(qEnvironmentVariable("QUILLO_KOKORO_FIXTURE"));
        for (const QString &name : fixture.entryList(QDir::Files))
            QVERIFY(QFile::copy(fixture.filePath(name), store.filePath(name)));
        QVERIFY(QFile::link(QFileInfo(fixture.filePath(QStringLiteral("espeak-ng-data"))).symLinkTarget(),
                            store.filePath(QStringLiteral("espeak-ng-data"))));
        auto tts = makeService(true);
        QSignalSpy spy(tts.get(), &TtsService::activityChanged);
        QCoro::waitFor(tts->initialize(QStringLiteral("zh-CN")));
        QVERIFY(tts->isReady());
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(tts->speak(QStringLiteral("**Hello** world! 你好，欢迎。今天怎么样？Good morning 👍"), {}));
        QCOMPARE(events(spy), QList<bool>{true});
        // The audio really reaches the sound server.
        QTRY_VERIFY_WITH_TIMEOUT(sinkInputs() >= 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(events(spy), (QList<bool>{true, false}), 30000);
        QVERIFY(!tts->isActive());
        // Four sentences of at least 0.2 s each were played, not skipped.
        QVERIFY2(clock.elapsed() > 500, qPrintable(QString::number(clock.elapsed())));
    }

    // Six tones through the real player, recorded at the sink's monitor. Started each on the
    // previous one's end (a stream each), every rendered sample is heard: the end of one sound is
    // not cut off by the start of the next. Lined up behind one another as the reply loop does (one
    // playing, the next queued), they are also heard back to back, with no silence between them.
    void soundsAreHeardWhole_data()
    {
        QTest::addColumn<bool>("queued");
        QTest::addColumn<double>("minShare");
        QTest::addColumn<double>("maxGapMs");
        QTest::newRow("each played on the previous end") << false << 0.99 << 1000.0;
        QTest::newRow("queued one behind the other") << true << 0.999 << 5.0;
    }
    void soundsAreHeardWhole()
    {
        QFETCH(bool, queued);
        QFETCH(double, minShare);
        QFETCH(double, maxGapMs);
        sinkmonitor::Recorder recorder;
        QVERIFY(recorder.start());
        QTest::qWait(300); // the monitor stream is up before the first sound
        QList<QByteArray> wavs;
        QList<QList<float>> sounds;
        for (int i = 0; i < 6; ++i) {
            wavs << ttsaudio::wavBytes(sinkmonitor::tone(0.4, 440.0 + 110.0 * i), sinkmonitor::kRate);
            sounds << sinkmonitor::wavSamples(wavs.last());
        }
        PcmAudioPlayer player;
        qsizetype next = 0;
        int completed = 0;
        bool started = true;
        const auto handOver = [&] {
            if (next < wavs.size())
                started = started && (queued ? player.enqueue(wavs[next++], u"audio/wav"_qs)
                                             : player.play(wavs[next++], u"audio/wav"_qs));
        };
        connect(&player, &AudioPlayer::playbackComplete, this, [&] {
            ++completed;
            handOver();
        });
        handOver();
        if (queued)
            handOver();
        QTRY_VERIFY_WITH_TIMEOUT(completed == sounds.size() || !started, 30000);
        QVERIFY(started);
        QTest::qWait(300);
        const sinkmonitor::Heard heard = sinkmonitor::compare(recorder.stop(), sounds);
        qInfo("heard %.4f of the rendered samples, largest gap %.1f ms", heard.share, heard.largestGapMs);
        QVERIFY2(heard.share >= minShare, qPrintable(QString::number(heard.share)));
        QVERIFY2(heard.largestGapMs <= maxGapMs, qPrintable(QString::number(heard.largestGapMs)));
    }

    // A reply of six sentences as the learner hears it: every sentence whole, one straight after
    // the other.
    void aReplyIsHeardWithoutGapsOrCuts()
    {
        sinkmonitor::Recorder recorder;
        QVERIFY(recorder.start());
        QTest::qWait(300);
        QList<QByteArray> played;
        // The production set-up with a player that also keeps what it was given.
        OfflineTtsPeers peers = productionPeers();
        peers.makePlayer = [&played] { return std::make_unique<KeepingAudioPlayer>(&played); };
        OfflineTtsService tts(std::move(peers));
        QSignalSpy spy(&tts, &TtsService::activityChanged);
        QCoro::waitFor(tts.initialize(QStringLiteral("zh-CN")));
        QVERIFY(tts.isReady());
        QCoro::waitFor(tts.speak(QStringLiteral("Hello world! Good morning! 你好，欢迎。今天怎么样？"
                                                "Hello apple! Good morning world!"),
                                 {}));
        QTRY_COMPARE_WITH_TIMEOUT(events(spy), (QList<bool>{true, false}), 30000);
        QTest::qWait(300);
        QList<QList<float>> sounds;
        for (const QByteArray &wav : std::as_const(played))
            sounds << sinkmonitor::wavSamples(wav);
        QCOMPARE(sounds.size(), 6);
        const sinkmonitor::Heard heard = sinkmonitor::compare(recorder.stop(), sounds);
        qInfo("heard %.4f of the rendered samples, largest gap %.1f ms", heard.share, heard.largestGapMs);
        QVERIFY2(heard.share >= 0.999, qPrintable(QString::number(heard.share)));
        QVERIFY2(heard.largestGapMs <= 5.0, qPrintable(QString::number(heard.largestGapMs)));
    }

    void stopCutsOffAtOnce()
    {
        auto tts = makeService();
        QSignalSpy spy(tts.get(), &TtsService::activityChanged);
        QCoro::waitFor(tts->initialize(QStringLiteral("zh-CN")));
        QString longReply;
        for (int i = 0; i < 12; ++i)
            longReply += QStringLiteral("Good morning world hello apple good morning. ");
        QCoro::waitFor(tts->speak(longReply + QStringLiteral("！再来一句！还有一句！"), {}));
        QTRY_VERIFY_WITH_TIMEOUT(sinkInputs() >= 1, 10000);
        QCoro::waitFor(tts->stop());
        QCOMPARE(events(spy), (QList<bool>{true, false}));
        QTRY_COMPARE_WITH_TIMEOUT(sinkInputs(), 0, 5000);
        QTest::qWait(1000);
        QCOMPARE(events(spy), (QList<bool>{true, false}));
        QCOMPARE(sinkInputs(), 0);
    }
};

QTEST_GUILESS_MAIN(TstTtsPlayback)
#include "tst_tts_playback.moc"
