// The offline synthesis service against a fake worker (controlled render times and failures), a
// fake player and a fake model store.
#include "fake_audio_player.h"
#include "fake_tts_model_store.h"
#include "fake_worker.h"
#include "services/tts/offline_tts_service.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

struct Rig
{
    std::shared_ptr<FakeWorker::State> worker = std::make_shared<FakeWorker::State>();
    std::shared_ptr<FakeAudioPlayer::State> player = std::make_shared<FakeAudioPlayer::State>();
    std::shared_ptr<FakeTtsModelStore> models = std::make_shared<FakeTtsModelStore>();
    std::unique_ptr<OfflineTtsService> service;
    std::unique_ptr<QSignalSpy> activity;
    std::function<QCoro::Task<std::optional<QString>>()> checkRuntime;

    Rig()
    {
        // A synthesis worker: ready after 5 ms, each sentence rendered in 10 ms.
        worker->manual = false;
        worker->startDelayMs = 5;
    }
    OfflineTtsService &make()
    {
        OfflineTtsPeers peers;
        auto w = worker;
        auto p = player;
        peers.makeWorker = [w] { return std::make_unique<FakeWorker>(w); };
        peers.makePlayer = [p] { return std::make_unique<FakeAudioPlayer>(p); };
        peers.models = models;
        peers.checkRuntime = checkRuntime;
        service = std::make_unique<OfflineTtsService>(std::move(peers));
        activity = std::make_unique<QSignalSpy>(service.get(), &TtsService::activityChanged);
        return *service;
    }
    OfflineTtsService &ready()
    {
        make();
        QCoro::waitFor(service->initialize(QStringLiteral("zh-CN")));
        return *service;
    }
    FakeWorker &currentWorker() const { return *worker->current; }
    QList<bool> events() const
    {
        QList<bool> out;
        for (const QList<QVariant> &args : *activity)
            out << args.at(0).toBool();
        return out;
    }
    int markerOf(const QString &text) { return worker->markerOf(text); }
};

QString numbered(int count)
{
    QStringList parts;
    for (int i = 1; i <= count; ++i)
        parts << QStringLiteral("句子%1").arg(i);
    return parts.join(QStringLiteral("。")) + QStringLiteral("。");
}

} // namespace

class TstTtsService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initializeStartsTheWorkerWithTheModelPaths()
    {
        Rig rig;
        rig.models->dir = QStringLiteral("/m/kokoro");
        QTest::ignoreMessage(QtInfoMsg, "[TTS] initialize start");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[TTS\\] initialize ready in \\d+ms \\(model loaded\\)$")));
        QSignalSpy progress(&rig.make(), &TtsService::downloadProgressChanged);
        QCoro::waitFor(rig.service->initialize(QStringLiteral("zh-CN")));
        QVERIFY(rig.service->isReady());
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress.at(0).at(0).toDouble(), -1.0);
        // A second initialize does nothing.
        QCoro::waitFor(rig.service->initialize(QStringLiteral("zh-CN")));
        QCOMPARE(rig.worker->starts, 1);
    }

    // The synthesiser gets the lexicons found in the model folder and no others: one that is
    // missing must not be named, since the library then refuses the whole model.
    void onlyPresentLexiconsArePassed_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::newRow("all") << QStringList{u"lexicon-us-en.txt"_qs, u"lexicon-gb-en.txt"_qs, u"lexicon-zh.txt"_qs};
        QTest::newRow("no gb") << QStringList{u"lexicon-us-en.txt"_qs, u"lexicon-zh.txt"_qs};
        QTest::newRow("only zh") << QStringList{u"lexicon-zh.txt"_qs};
        QTest::newRow("none") << QStringList{};
    }
    void onlyPresentLexiconsArePassed()
    {
        QFETCH(QStringList, present);
        QTemporaryDir dir;
        QStringList expected;
        for (const QString &name : present) {
            QFile f(QDir(dir.path()).filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("word w\n");
            expected << f.fileName();
        }
        Rig rig;
        rig.models->dir = dir.path();
        rig.ready();
        QCOMPARE(rig.worker->starts, 1);
        QCOMPARE(rig.worker->startMessage.string(u"lexicon"_qs), expected.join(QLatin1Char(',')));
    }

    // Two initialize calls at the same time share one start instead of launching two workers.
    void concurrentInitializeStartsOneWorker()
    {
        Rig rig;
        rig.worker->startDelayMs = 50;
        rig.make();
        auto first = rig.service->initialize({});
        QCoro::waitFor(rig.service->initialize({}));
        QVERIFY(rig.service->isReady());
        QCOMPARE(rig.worker->starts, 1);
    }

    void modelMissing_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("downloadOk");
        QTest::addColumn<QList<double>>("progress");
        QTest::addColumn<int>("workers");
        QTest::newRow("declined") << false << true << QList<double>{-1.0} << 0;
        QTest::newRow("download fails") << true << false << QList<double>{0.25, 0.5, 1.0, -1.0} << 0;
        QTest::newRow("downloaded") << true << true << QList<double>{0.25, 0.5, 1.0, -1.0} << 1;
    }
    void modelMissing()
    {
        QFETCH(bool, allowed);
        QFETCH(bool, downloadOk);
        QFETCH(QList<double>, progress);
        QFETCH(int, workers);
        Rig rig;
        rig.models->present = false;
        rig.models->allowed = allowed;
        rig.models->downloadResult = downloadOk;
        QSignalSpy spy(&rig.make(), &TtsService::downloadProgressChanged);
        if (!allowed)
            QTest::ignoreMessage(QtInfoMsg, "[TTS] model download not allowed (declined by user)");
        QCoro::waitFor(rig.service->speak(QStringLiteral("早到的话"), {}));
        QCoro::waitFor(rig.service->initialize({}));
        QList<double> seen;
        for (const auto &args : spy)
            seen << args.at(0).toDouble();
        QCOMPARE(seen, progress);
        QCOMPARE(rig.worker->starts, workers);
        QCOMPARE(rig.service->isReady(), workers == 1);
        // Texts given before the worker was ready are spoken only when it became ready.
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->playedMarkers.size(), workers, 5000);
        QTest::qWait(50);
        QCOMPARE(rig.player->playedMarkers.size(), workers);
    }

    // With the model missing, the speech runtime is checked before the download: one that
    // cannot load means no download and no worker.
    void runtimeIsCheckedBeforeTheDownload_data()
    {
        QTest::addColumn<bool>("runtimeLoads");
        QTest::addColumn<bool>("modelPresent");
        QTest::addColumn<int>("checks");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<int>("workers");
        QTest::newRow("broken runtime, model missing") << false << false << 1 << 0 << 0;
        QTest::newRow("runtime loads, model missing") << true << false << 1 << 1 << 1;
        QTest::newRow("model present: the worker start checks") << false << true << 0 << 0 << 1;
    }
    void runtimeIsCheckedBeforeTheDownload()
    {
        QFETCH(bool, runtimeLoads);
        QFETCH(bool, modelPresent);
        QFETCH(int, checks);
        QFETCH(int, downloads);
        QFETCH(int, workers);
        Rig rig;
        rig.models->present = modelPresent;
        rig.models->allowed = true;
        int checked = 0;
        rig.checkRuntime = [&checked, runtimeLoads]() -> QCoro::Task<std::optional<QString>> {
            ++checked;
            if (runtimeLoads)
                co_return std::nullopt;
            co_return QStringLiteral("speech runtime not found");
        };
        if (!runtimeLoads && !modelPresent)
            QTest::ignoreMessage(QtWarningMsg, "speech runtime unavailable: speech runtime not found");
        rig.ready();
        QCOMPARE(checked, checks);
        QCOMPARE(rig.models->downloads, downloads);
        QCOMPARE(rig.worker->starts, workers);
        QCOMPARE(rig.service->isReady(), workers == 1);
    }

    // The model folder cannot be used: no worker, no speech, and the caller sees no failure.
    void unusableModelFolderIsQuiet()
    {
        Rig rig;
        rig.models->folderUnavailable = true;
        QSignalSpy progress(&rig.make(), &TtsService::downloadProgressChanged);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("synthesis model folder unavailable")));
        QCoro::waitFor(rig.service->initialize({}));
        QVERIFY(!rig.service->isReady());
        QCOMPARE(rig.worker->starts, 0);
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress.at(0).at(0).toDouble(), -1.0);
    }

    // The worker dies mid-reply: the sentence waiting for it is given up, the run ends with
    // false, and the next initialize starts a new worker that speaks again.
    void workerLossEndsTheRunAndInitializeRestarts()
    {
        Rig rig;
        rig.player->playMs = 5;
        OfflineTtsService &tts = rig.ready();
        rig.worker->manual = true;
        QCoro::waitFor(tts.speak(QStringLiteral("一。二。"), {}));
        QTest::ignoreMessage(QtWarningMsg, "synthesis worker ended");
        rig.currentWorker().die();
        QTRY_COMPARE_WITH_TIMEOUT(rig.events(), (QList<bool>{true, false}), 5000);
        QVERIFY(rig.player->playedMarkers.isEmpty());
        QVERIFY(!tts.isReady());
        rig.worker->manual = false;
        QCoro::waitFor(tts.initialize({}));
        QVERIFY(tts.isReady());
        QCOMPARE(rig.worker->starts, 2);
        QCoro::waitFor(tts.speak(QStringLiteral("三。"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.events().size(), 4, 5000);
        QCOMPARE(rig.player->playedMarkers, QList<int>{rig.markerOf(u"三"_qs)});
    }

    void workerStartErrorLeavesServiceMute()
    {
        Rig rig;
        rig.worker->startsReady = false;
        rig.make();
        QCoro::waitFor(rig.service->speak(QStringLiteral("第一"), {}));
        QCoro::waitFor(rig.service->initialize({}));
        QVERIFY(!rig.service->isReady());
        QCoro::waitFor(rig.service->speak(QStringLiteral("第二"), {}));
        QTest::qWait(50);
        QVERIFY(rig.player->playedMarkers.isEmpty());
        QVERIFY(rig.worker->spokenTexts().isEmpty());
        QVERIFY(rig.events().isEmpty());
    }

    // Replies given before "ready" are spoken right after it, in order, as one run.
    void earlyTextsAreFlushedInOrderAfterReady()
    {
        Rig rig;
        rig.worker->startDelayMs = 30;
        rig.make();
        QTest::ignoreMessage(QtInfoMsg, "[TTS] speak cached before ready: 5 chars");
        QTest::ignoreMessage(QtInfoMsg, "[TTS] speak cached before ready: 3 chars");
        QCoro::waitFor(rig.service->speak(QStringLiteral("  第一。第二 "), {}));
        QCoro::waitFor(rig.service->speak(QStringLiteral("第三！"), {}));
        QVERIFY(rig.events().isEmpty());
        QCoro::waitFor(rig.service->initialize({}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.events(), (QList<bool>{true, false}), 5000);
        QCOMPARE(rig.player->playedMarkers,
                 (QList<int>{rig.markerOf(u"第一"_qs), rig.markerOf(u"第二"_qs), rig.markerOf(u"第三"_qs)}));
        QCOMPARE(rig.worker->spokenTexts(), (QStringList{u"第一"_qs, u"第二"_qs, u"第三"_qs}));
    }

    // The first sentence is requested alone; once its audio is there, at most 8 more are in
    // flight or rendered ahead of the one playing, and the whole reply plays in order.
    void prefetchStaysWithinEightAhead()
    {
        Rig rig;
        rig.worker->replyDelayMs = 2;
        rig.player->playMs = 15;
        OfflineTtsService &tts = rig.ready();
        int maxAhead = 0;
        bool firstAlone = false;
        auto *spyWorker = rig.worker.get();
        auto *spyPlayer = rig.player.get();
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const int sent = int(spyWorker->spokenTexts().size());
            const int started = int(spyPlayer->playedMarkers.size());
            maxAhead = std::max(maxAhead, sent - std::max(started, 1));
        });
        probe.start(1);
        QCoro::waitFor(tts.speak(numbered(20), {}));
        firstAlone = rig.worker->spokenTexts().size() == 1;
        QTRY_COMPARE_WITH_TIMEOUT(rig.events(), (QList<bool>{true, false}), 10000);
        QVERIFY(firstAlone);
        QVERIFY2(maxAhead <= OfflineTtsService::kMaxPrefetch, qPrintable(QString::number(maxAhead)));
        QVERIFY2(maxAhead >= 6, qPrintable(QString::number(maxAhead))); // prefetch really ran ahead
        QList<int> expected;
        for (int i = 1; i <= 20; ++i)
            expected << rig.markerOf(QStringLiteral("句子%1").arg(i));
        QCOMPARE(rig.player->playedMarkers, expected);
        QCOMPARE(rig.worker->spokenTexts().size(), 20); // nothing was rendered twice
    }

    // Rendering slower than playback: the loop waits for the prefetch in flight instead of
    // asking again.
    void slowRenderAwaitsInflightPrefetch()
    {
        Rig rig;
        rig.player->playMs = 1;
        OfflineTtsService &tts = rig.ready();
        rig.worker->manual = true;
        QTest::ignoreMessage(QtInfoMsg, "[TTS] generate start");
        QTest::ignoreMessage(QtInfoMsg, "[TTS] generate done");
        QTest::ignoreMessage(QtInfoMsg, "[TTS] await inflight prefetch");
        QTest::ignoreMessage(QtInfoMsg, "[TTS] await inflight prefetch");
        QCoro::waitFor(tts.speak(QStringLiteral("一。二。三。"), {}));
        QCOMPARE(rig.worker->outstanding(), 1);
        for (int played = 1; played <= 3; ++played) {
            rig.currentWorker().answerNext();
            QTRY_COMPARE_WITH_TIMEOUT(rig.player->playedMarkers.size(), played, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.player->playing, 5000);
            QTest::qWait(20); // the loop is now waiting for the next sentence
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.events(), (QList<bool>{true, false}), 5000);
        QCOMPARE(rig.worker->spokenTexts().size(), 3);
    }

    // A prefetched sentence the worker could not render is asked for once more directly; one
    // that fails again is skipped, and the run goes on.
    void failedPrefetchIsRequestedOnceDirectly()
    {
        Rig rig;
        rig.worker->failFirstTime = {u"二"_qs};
        rig.worker->alwaysFail = {u"三"_qs};
        OfflineTtsService &tts = rig.ready();
        QCoro::waitFor(tts.speak(QStringLiteral("一。二。三。四。"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.events(), (QList<bool>{true, false}), 5000);
        QCOMPARE(rig.worker->spokenTexts(), (QStringList{u"一"_qs, u"二"_qs, u"三"_qs, u"四"_qs, u"二"_qs, u"三"_qs}));
        QCOMPARE(rig.player->playedMarkers, (QList<int>{rig.markerOf(u"一"_qs), rig.markerOf(u"二"_qs), rig.markerOf(u"四"_qs)}));
    }

    // Stop while a sentence plays: `false` at once, a six-step fade, the player stopped, the
    // worker told; audio requested before the stop is never played, even when it arrives later.
    void stopFadesAndDropsStaleAudio()
    {
        Rig rig;
        rig.player->playMs = 100000; // plays until stopped
        OfflineTtsService &tts = rig.ready();
        rig.worker->manual = true;
        QCoro::waitFor(tts.speak(QStringLiteral("一。二。三。四。"), {}));
        rig.currentWorker().answerNext();
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->playedMarkers.size(), 1, 5000);
        QVERIFY(tts.isActive());
        QCOMPARE(rig.worker->outstanding(), 3); // the rest is being rendered
        rig.player->volumes.clear();
        auto stopping = tts.stop();
        QCOMPARE(rig.events(), (QList<bool>{true, false})); // at once, before the fade
        QVERIFY(!tts.isActive());
        QCoro::waitFor(stopping);
        QCOMPARE(rig.player->volumes, (QList<double>{1.0, 5 / 6.0, 4 / 6.0, 3 / 6.0, 2 / 6.0, 1 / 6.0}));
        QCOMPARE(rig.player->stops, 1);
        QCOMPARE(rig.worker->requests.last().cmd(), u"stop"_qs);

        // The stale answers arrive after the stop, and a new reply comes: only the new one plays.
        rig.player->playMs = 5;
        for (int i = 0; i < 3; ++i)
            rig.currentWorker().answerNext();
        QCoro::waitFor(tts.speak(QStringLiteral("五。六。"), {}));
        rig.currentWorker().resume();
        QTRY_COMPARE_WITH_TIMEOUT(rig.events(), (QList<bool>{true, false, true, false}), 5000);
        QCOMPARE(rig.player->playedMarkers,
                 (QList<int>{rig.markerOf(u"一"_qs), rig.markerOf(u"五"_qs), rig.markerOf(u"六"_qs)}));
        QCOMPARE(rig.player->volumes.mid(6, 1), QList<double>{1.0}); // the next playback undoes the fade
    }

    // Stale answers that arrive while the new reply's run is already going are dropped too.
    void staleAnswersDuringTheNextRunAreDropped()
    {
        Rig rig;
        rig.player->playMs = 100000;
        OfflineTtsService &tts = rig.ready();
        rig.worker->manual = true;
        QCoro::waitFor(tts.speak(QStringLiteral("一。二。三。"), {}));
        rig.currentWorker().answerNext();
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->playedMarkers.size(), 1, 5000);
        QCoro::waitFor(tts.stop());
        rig.player->playMs = 5;
        QCoro::waitFor(tts.speak(QStringLiteral("二。三。"), {})); // same texts as the stale ones
        rig.currentWorker().resume();
        QTRY_COMPARE_WITH_TIMEOUT(rig.events(), (QList<bool>{true, false, true, false}), 5000);
        // 二 and 三 were played from the new requests, not from the answers to the old ones.
        QCOMPARE(rig.worker->spokenTexts(), (QStringList{u"一"_qs, u"二"_qs, u"三"_qs, u"二"_qs, u"三"_qs}));
        QCOMPARE(rig.player->playedMarkers,
                 (QList<int>{rig.markerOf(u"一"_qs), rig.markerOf(u"二"_qs), rig.markerOf(u"三"_qs)}));
    }

    // Stop while the first sentence is still being rendered, then a new reply before the stale
    // audio arrives: the stale audio is never played and only one loop runs.
    void stopDuringFirstRenderThenNewReply()
    {
        Rig rig;
        rig.worker->replyDelayMs = 40;
        rig.player->playMs = 5;
        OfflineTtsService &tts = rig.ready();
        QCoro::waitFor(tts.speak(QStringLiteral("旧的一句。"), {}));
        QCoro::waitFor(tts.stop());
        QCoro::waitFor(tts.speak(QStringLiteral("新的一句。"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.events(), (QList<bool>{true, false, true, false}), 5000);
        QTest::qWait(100);
        QCOMPARE(rig.player->playedMarkers, QList<int>{rig.markerOf(u"新的一句"_qs)});
        QCOMPARE(rig.events(), (QList<bool>{true, false, true, false}));
    }

    void activityEvents()
    {
        Rig rig;
        OfflineTtsService &tts = rig.ready();
        // Idle stop: nothing was active, nothing to report.
        QCoro::waitFor(tts.stop());
        QVERIFY(rig.events().isEmpty());
        // Blank and emoji-only replies start nothing.
        QCoro::waitFor(tts.speak(QStringLiteral("  \n "), {}));
        QCoro::waitFor(tts.speak(QStringLiteral("👍 **"), {}));
        QTest::qWait(30);
        QVERIFY(rig.events().isEmpty());
        QVERIFY(!tts.isActive());
        // A second reply during a run joins it: one true, one false.
        rig.player->playMs = 30;
        QCoro::waitFor(tts.speak(QStringLiteral("甲。"), {}));
        QVERIFY(tts.isActive());
        QCoro::waitFor(tts.speak(QStringLiteral("乙。"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.events(), (QList<bool>{true, false}), 5000);
        QCOMPARE(rig.player->playedMarkers.size(), 2);
        QVERIFY(!tts.isActive());
        // A playback that cannot start ends that sentence; the run still ends with false.
        rig.player->failPlay = true;
        QCoro::waitFor(tts.speak(QStringLiteral("丙。"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.events(), (QList<bool>{true, false, true, false}), 5000);
    }

    void rateIsClampedInRequests_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("speed");
        QTest::newRow("too fast") << 3.0 << 2.0;
        QTest::newRow("too slow") << 0.2 << 0.5;
        QTest::newRow("in range") << 1.25 << 1.25;
    }
    void rateIsClampedInRequests()
    {
        QFETCH(double, rate);
        QFETCH(double, speed);
        Rig rig;
        OfflineTtsService &tts = rig.ready();
        tts.setRate(rate);
        tts.setPitch(0.3); // no effect
        QCoro::waitFor(tts.speak(QStringLiteral("速度"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.events().size(), 2, 5000);
        QCOMPARE(rig.worker->requests.first().number(QStringLiteral("speed")), speed);
        QCOMPARE(rig.worker->requests.first().id(), 1);
    }

    // dispose stops and drops the player; the shared service keeps its worker and speaks again.
    void disposeKeepsTheWorker()
    {
        Rig rig;
        rig.player->playMs = 100000;
        OfflineTtsService &tts = rig.ready();
        QCoro::waitFor(tts.speak(QStringLiteral("一。"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->playedMarkers.size(), 1, 5000);
        QCoro::waitFor(tts.dispose());
        QCOMPARE(rig.events(), (QList<bool>{true, false}));
        QVERIFY(tts.isReady());
        rig.player->playMs = 5;
        QCoro::waitFor(tts.speak(QStringLiteral("二。"), {}));
        QTRY_COMPARE_WITH_TIMEOUT(rig.events().size(), 4, 5000);
        QCOMPARE(rig.player->playedMarkers.size(), 2);
        QCOMPARE(rig.worker->starts, 1);
    }
};

QTEST_GUILESS_MAIN(TstTtsService)
#include "tst_tts_service.moc"
