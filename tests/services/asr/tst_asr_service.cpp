// The recogniser's own logic against fakes of its seams: level stream, windowing,
// segment hand-off, the error messages, stop versus cancel, restart and disposal.
#include "app/production_speech_factory.h"
#include "asr_recorder.h"
#include "fake_asr_model_store.h"
#include "fake_audio_input.h"
#include "fake_speech_detector.h"
#include "fake_worker.h"
#include "pcm_bytes.h"
#include "services/asr/sherpa_asr_service.h"
#include "services/models/model_download_service.h"
#include "services/settings_service.h"
#include "test_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Two zero bytes per sample of 16-bit PCM, so silence(160) is 320 bytes.
QByteArray silence(int samples) { return QByteArray(samples * 2, '\0'); }

// One service over fakes whose shared states stay reachable here. The service calls the worker and
// detector factories itself, and each call builds a fresh fake over the same state.
struct Rig
{
    QTemporaryDir asrDir;
    std::shared_ptr<FakeAsrModelStore::State> store = std::make_shared<FakeAsrModelStore::State>();
    std::shared_ptr<FakeWorker::State> worker = std::make_shared<FakeWorker::State>();
    std::shared_ptr<FakeSpeechDetector::State> detector = std::make_shared<FakeSpeechDetector::State>();
    // Not owning: the service owns the input after the move below, so this pointer is valid only
    // while service lives.
    FakeAudioInput *mic = nullptr;
    std::unique_ptr<SherpaAsrService> service;
    AsrRecorder seen;

    Rig()
    {
        // The detector file is copied before use; the fake detector never reads it.
        QFile vad(asrDir.filePath(QStringLiteral("silero_vad.onnx")));
        // Puts a detector file in the store directory for the service to copy;
        // initializeIsIdempotent checks the copy holds these bytes.
        if (vad.open(QIODevice::WriteOnly))
            vad.write("detector model");
        vad.close();
        auto input = std::make_unique<FakeAudioInput>();
        mic = input.get();
        service = std::make_unique<SherpaAsrService>(
            std::make_unique<FakeAsrModelStore>(store, asrDir.path()), std::move(input),
            [w = worker] { return std::make_unique<FakeWorker>(w); },
            [d = detector](const QString &vadPath) {
                // Records the path the service chose, so an empty vadPath tells a test that no
                // detector was ever built.
                d->vadPath = vadPath;
                return std::make_unique<FakeSpeechDetector>(d);
            });
        seen.attach(service.get());
    }

    // QCoro::waitFor runs a nested event loop, so deferred worker starts and timers fire while the
    // test waits.
    void start() { QCoro::waitFor(service->startListening()); }
    // Null once the newest worker has been destroyed.
    FakeWorker *currentWorker() const { return worker->current.data(); }
};

} // namespace

class TestAsrService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every chunk holding at least one whole sample yields exactly one level. Twelve chunks of 400
    // alternating full-scale samples give twelve levels, the last just under 1.
    void levelStreamPerChunk()
    {
        Rig rig;
        rig.start();
        QList<qint16> loud;
        for (int i = 0; i < 400; ++i)
            loud.append(i % 2 ? -32768 : 32767);
        for (int i = 0; i < 12; ++i)
            rig.mic->feed(pcmBytes(loud));
        QCOMPARE(rig.seen.levels.size(), 12);
        QVERIFY(rig.seen.levels.last() > 0.99 && rig.seen.levels.last() <= 1.0);
        // One byte holds no 16-bit sample.
        rig.mic->feed(QByteArray("\x01", 1)); // no samples: no level
        rig.mic->feed(silence(160));
        QCOMPARE(rig.seen.levels.size(), 13);
        // The silent chunk contributes nothing, and the expected level is 0.6 of the previous one,
        // so the level decays across chunks instead of falling straight to zero.
        QVERIFY(std::abs(rig.seen.levels.last() - 0.6 * rig.seen.levels.at(11)) < 1e-9);
    }

    // The detector gets 512-sample windows only while more than 512 samples are buffered, so at
    // least one always stays behind. Traced: 511 gives none, 512 gives none, 513 gives one window
    // with 1 left, and adding 1024 makes 1025, two more windows with 1 left.
    void detectorGetsWholeWindowsOnlyPastFiveHundredTwelve()
    {
        Rig rig;
        rig.start();
        QVERIFY(rig.service->isListening());
        rig.mic->feed(QByteArray(1023, '\0')); // 511 samples
        QCOMPARE(rig.detector->windows.size(), 0);
        rig.mic->feed(silence(1)); // exactly 512 buffered: waits
        QCOMPARE(rig.detector->windows.size(), 0);
        rig.mic->feed(silence(1)); // 513: one window, one sample left
        QCOMPARE(rig.detector->windows, QList<int>{512});
        rig.mic->feed(silence(1024)); // 1025: two more, one left
        QCOMPARE(rig.detector->windows, (QList<int>{512, 512, 512}));
    }

    // A second initialize after success makes no new model check and no new worker start. The
    // start message takes model and token paths inside the store directory, but the detector path
    // points to a copy outside it, the same path the detector factory received.
    void initializeIsIdempotent()
    {
        Rig rig;
        QVERIFY(QCoro::waitFor(rig.service->initialize()));
        QVERIFY(QCoro::waitFor(rig.service->initialize()));
        QCOMPARE(rig.store->readyChecks, 1);
        QCOMPARE(rig.worker->starts, 1);
        QCOMPARE(rig.worker->startMessage.string("modelPath"), rig.asrDir.filePath("sensevoice_model.int8.onnx"));
        QCOMPARE(rig.worker->startMessage.string("tokensPath"), rig.asrDir.filePath("tokens.txt"));
        // The detector file is checked and loaded as one private copy of the store's file.
        const QString vadCopy = rig.worker->startMessage.string("vadModelPath");
        QVERIFY(!vadCopy.startsWith(rig.asrDir.path()));
        QCOMPARE(rig.detector->vadPath, vadCopy);
        QFile copy(vadCopy);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("detector model"));
        // A lone -1, with no download before it, is what a successful initialize emits here.
        QCOMPARE(rig.seen.progress, QList<double>{-1.0});
        QVERIFY(rig.seen.errors.isEmpty());
    }

    // The worker's start is deferred 50 ms, so the second initialize arrives while the first is
    // still waiting; both must succeed with a single worker start.
    void overlappingInitializeStartsOneWorker()
    {
        Rig rig;
        rig.worker->startDelayMs = 50;
        auto first = rig.service->initialize();
        QVERIFY(QCoro::waitFor(rig.service->initialize()));
        QVERIFY(QCoro::waitFor(first));
        QCOMPARE(rig.worker->starts, 1);
    }

    // The worker would take 10 s to announce itself. Dispose shuts it down, which the fake answers
    // at once with a failed start, so init resolves false well inside 5 s, no detector is built
    // and no error is reported.
    void disposeDuringWorkerStartEndsTheWorker()
    {
        Rig rig;
        rig.worker->startDelayMs = 10000;
        QElapsedTimer clock;
        clock.start();
        auto init = rig.service->initialize();
        QCoro::waitFor(rig.service->dispose());
        QVERIFY(!QCoro::waitFor(init));
        QVERIFY(clock.elapsed() < 5000); // not left waiting for a worker that will never start
        QVERIFY(rig.worker->shutdowns >= 1);
        QVERIFY(rig.detector->vadPath.isEmpty());
        QVERIFY(rig.seen.errors.isEmpty()); // a disposed service reports nothing
    }

    // With the store not ready and downloads not allowed, initialize fails with no download, no
    // worker and no error, yet still emits -1. A later startListening reports the not-ready
    // message and never opens the microphone.
    void downloadNotAllowedIsQuiet()
    {
        Rig rig;
        rig.store->ready = false;
        QVERIFY(!QCoro::waitFor(rig.service->initialize()));
        QCOMPARE(rig.seen.progress, QList<double>{-1.0});
        QVERIFY(rig.seen.errors.isEmpty());
        QCOMPARE(rig.store->downloads, 0);
        QCOMPARE(rig.worker->starts, 0);

        rig.start();
        QCOMPARE(rig.seen.errors, QList<QString>{QStringLiteral("离线语音识别未就绪，请使用文字输入")});
        QCOMPARE(rig.mic->starts, 0);
        QVERIFY(!rig.service->isListening());
    }

    // The store reports one file error, then 0.5 and 1.0. The expected progress adds a further 1.0
    // and then -1, and the file error becomes one message naming the file and its text.
    void downloadReportsProgressThenNothingToShow()
    {
        Rig rig;
        rig.store->ready = false;
        rig.store->allowed = true;
        rig.store->errorsToReport = {{QStringLiteral("tokens.txt"), QStringLiteral("HTTP 503")}};
        QVERIFY(QCoro::waitFor(rig.service->initialize()));
        QCOMPARE(rig.seen.progress, (QList<double>{0.5, 1.0, 1.0, -1.0}));
        QCOMPARE(rig.seen.errors, QList<QString>{QStringLiteral("语音模型下载失败（tokens.txt）：HTTP 503")});
    }

    // The speech runtime is checked before anything is downloaded: one that cannot load is
    // reported at once, and no model is fetched for nothing.
    void runtimeIsCheckedBeforeTheDownload_data()
    {
        QTest::addColumn<bool>("runtimeLoads");
        QTest::addColumn<bool>("modelPresent");
        QTest::addColumn<int>("checks");
        QTest::addColumn<int>("downloads");
        QTest::addColumn<bool>("ready");
        // A runtime that cannot load is checked once, before anything is fetched; initialize fails
        // and nothing is downloaded.
        QTest::newRow("broken runtime, model missing") << false << false << 1 << 0 << false;
        QTest::newRow("runtime loads, model missing") << true << false << 1 << 1 << true;
        // With the model already present the hook is never called, so even a broken runtime
        // initializes here.
        QTest::newRow("model present: the worker start checks") << false << true << 0 << 0 << true;
    }
    void runtimeIsCheckedBeforeTheDownload()
    {
        QFETCH(bool, runtimeLoads);
        QFETCH(bool, modelPresent);
        QFETCH(int, checks);
        QFETCH(int, downloads);
        QFETCH(bool, ready);
        Rig rig;
        rig.store->ready = modelPresent;
        rig.store->allowed = true;
        int checked = 0;
        // The hook counts its calls and fails with a fixed text unless runtimeLoads is set.
        rig.service->setRuntimeCheck([&checked, runtimeLoads]() -> QCoro::Task<std::optional<QString>> {
            ++checked;
            if (runtimeLoads)
                co_return std::nullopt;
            co_return QStringLiteral("speech runtime not found");
        });
        QCOMPARE(QCoro::waitFor(rig.service->initialize()), ready);
        QCOMPARE(checked, checks);
        QCOMPARE(rig.store->downloads, downloads);
        // The failure message wraps the hook's text, and no worker is started.
        if (!ready) {
            QCOMPARE(rig.seen.errors, QList<QString>{QStringLiteral("离线语音识别引擎初始化失败: speech runtime not found")});
            QCOMPARE(rig.worker->starts, 0);
        }
    }

    // Progress stops at the single value the store reported with no -1 after it, one fixed retry
    // message is reported, and no worker is started.
    void failedDownloadEndsWithTheRetryMessage()
    {
        Rig rig;
        rig.store->ready = false;
        rig.store->allowed = true;
        rig.store->downloadSucceeds = false;
        rig.store->progressToReport = {0.25};
        QVERIFY(!QCoro::waitFor(rig.service->initialize()));
        QCOMPARE(rig.seen.progress, QList<double>{0.25}); // no -1 after a failed download
        QCOMPARE(rig.seen.errors, QList<QString>{QStringLiteral("语音模型下载失败，请检查网络后重试，或改用文字输入")});
        QCOMPARE(rig.worker->starts, 0);
    }

    void desktopServiceWithoutModelsOrConsentIsQuiet()
    {
        // The real wiring: per-user model store (empty), a backend that refuses connections.
        testsupport::isolateUserDirs();
        // Port 1 on loopback refuses connections, so nothing can be fetched from this backend.
        SettingsService().saveWsUrl(QStringLiteral("ws://127.0.0.1:1/ws"));
        downloadAllowed = false;
        std::unique_ptr<AsrService> service = ProductionSpeechFactory().createAsrService();
        AsrRecorder seen;
        seen.attach(service.get());
        // With the user directories emptied there is no model, so the production service must stay
        // as quiet as downloadNotAllowedIsQuiet expects.
        QVERIFY(!QCoro::waitFor(service->initialize()));
        QCOMPARE(seen.progress, QList<double>{-1.0});
        QVERIFY(seen.errors.isEmpty());
        QCoro::waitFor(service->startListening());
        QCOMPARE(seen.errors, QList<QString>{QStringLiteral("离线语音识别未就绪，请使用文字输入")});
        QVERIFY(!service->isListening());
    }

    // The text forms of both result kinds print confidence as null; an error prints its message
    // after an Exception prefix.
    void valueTextForms()
    {
        QCOMPARE(AsrResult::finalResult(QStringLiteral("hi")).toString(),
                 QStringLiteral("AsrResult(text: hi, isFinal: true, confidence: null, interim: false)"));
        QCOMPARE(AsrResult::interimMarker().toString(),
                 QStringLiteral("AsrResult(text: , isFinal: false, confidence: null, interim: true)"));
        QCOMPARE(AsrError(QStringLiteral("无麦克风权限，无法录音")).toString(), QStringLiteral("Exception: 无麦克风权限，无法录音"));
    }

    void captureFailures_data()
    {
        QTest::addColumn<bool>("permission");
        QTest::addColumn<QString>("startFailure");
        QTest::addColumn<QString>("message");
        QTest::newRow("no permission") << false << QString() << QStringLiteral("无麦克风权限，无法录音");
        QTest::newRow("device refuses") << true << QStringLiteral("busy") << QStringLiteral("启动录音失败: busy");
    }
    // Either failure reports exactly one message, leaves the service not listening and the
    // microphone not running; audio fed afterwards gives no level.
    void captureFailures()
    {
        QFETCH(bool, permission);
        QFETCH(QString, startFailure);
        QFETCH(QString, message);
        Rig rig;
        rig.mic->permission = permission;
        // An empty text means no start failure is armed.
        if (!startFailure.isEmpty())
            rig.mic->startFailure = startFailure;
        rig.start();
        QCOMPARE(rig.seen.errors, QList<QString>{message});
        QVERIFY(!rig.service->isListening());
        QCOMPARE(rig.mic->running, false);
        rig.mic->feed(silence(600)); // not subscribed: nothing is handled
        QVERIFY(rig.seen.levels.isEmpty());
    }

    // A broken stream stops listening with a message carrying the device's text; a stream that
    // simply ends stops listening and reports nothing.
    void endOrBreakOfStreamClearsListening()
    {
        Rig rig;
        rig.start();
        rig.mic->breakStream(QStringLiteral("device unplugged"));
        QVERIFY(!rig.service->isListening());
        QCOMPARE(rig.seen.errors, QList<QString>{QStringLiteral("录音流异常: device unplugged")});

        Rig quiet;
        quiet.start();
        quiet.mic->endStream();
        QVERIFY(!quiet.service->isListening());
        QVERIFY(quiet.seen.errors.isEmpty());
    }

    // Both armed segments go out on one window: each gets a marker and a decode request, ids 1 and
    // 2, at 16000 Hz. Answers are cleaned: the tag is stripped and runs of spaces collapse to one;
    // a text of only a tag and a full stop becomes an empty final.
    void segmentGivesMarkerThenCleanedFinal()
    {
        Rig rig;
        rig.start();
        rig.detector->segmentsOnNextWindow = {8000, 4000};
        // 600 samples exceed 512, so exactly one window reaches the detector.
        rig.mic->feed(silence(600));
        // Both segments leave at once, each announced by its marker before any text is back.
        QCOMPARE(rig.seen.results, (QList<AsrResult>{AsrResult::interimMarker(), AsrResult::interimMarker()}));
        QCOMPARE(rig.worker->requests.size(), 2);
        QCOMPARE(rig.worker->requests[0].id(), 1);
        QCOMPARE(rig.worker->requests[0].samples.size(), 8000);
        QCOMPARE(rig.worker->requests[0].integer(QStringLiteral("sampleRate")), 16000);
        QCOMPARE(rig.worker->requests[1].id(), 2);

        rig.currentWorker()->answer(1, QStringLiteral("<|en|>hello    world"));
        rig.currentWorker()->answer(1, QStringLiteral("late duplicate")); // no longer pending
        rig.currentWorker()->answer(2, QString::fromUtf8("<|zh|>。"));
        QCOMPARE(rig.seen.results.mid(2),
                 (QList<AsrResult>{AsrResult::finalResult(QStringLiteral("hello world")), AsrResult::finalResult(QString())}));
        QVERIFY(rig.seen.results.at(2).isFinal() && !rig.seen.results.at(2).interim());
        QVERIFY(!rig.seen.results.at(2).confidence().has_value());
    }

    // A failed decode brings neither a final result nor an error; only the segment's marker
    // remains.
    void failedDecodeKeepsOnlyTheMarker()
    {
        Rig rig;
        rig.start();
        rig.detector->segmentsOnNextWindow = {3200};
        rig.mic->feed(silence(600));
        rig.currentWorker()->failOn(1);
        QCOMPARE(rig.seen.results, QList<AsrResult>{AsrResult::interimMarker()});
        QVERIFY(rig.seen.errors.isEmpty());
    }

    // 700 samples make one window and leave 188 behind. Stop flushes the 5000 unfinished samples
    // into one marked request and resets the buffer, dropping the 188. Cancel flushes nothing, so
    // the flush count and request count stay put.
    void stopFlushesTrailingSpeechCancelDropsIt()
    {
        Rig rig;
        rig.start();
        rig.mic->feed(silence(700));
        rig.detector->unfinished = 5000;
        QCoro::waitFor(rig.service->stopListening());
        QVERIFY(!rig.service->isListening());
        QCOMPARE(rig.mic->running, false);
        QCOMPARE(rig.detector->flushes, 1);
        QCOMPARE(rig.seen.results, QList<AsrResult>{AsrResult::interimMarker()});
        QCOMPARE(rig.worker->requests.size(), 1);
        QCOMPARE(rig.worker->requests[0].samples.size(), 5000);
        // The samples short of a window are dropped with the buffer.
        QCOMPARE(rig.detector->bufferResets, 1);

        rig.start();
        rig.mic->feed(silence(700));
        rig.detector->unfinished = 5000;
        QCoro::waitFor(rig.service->cancelListening());
        QVERIFY(!rig.service->isListening());
        QCOMPARE(rig.detector->flushes, 1);
        QCOMPARE(rig.worker->requests.size(), 1);
        QCOMPARE(rig.seen.results.size(), 1);
        // A segment already sent before the cancel still produces its result.
        rig.currentWorker()->answer(1, QStringLiteral("<|en|>still here"));
        QCOMPARE(rig.seen.results.last(), AsrResult::finalResult(QStringLiteral("still here")));

        // The level starts again from zero after a stop.
        rig.start();
        // Silence right after a restart gives exactly 0.0 rather than 0.6 of the last level before
        // the stop.
        rig.mic->feed(silence(10));
        QCOMPARE(rig.seen.levels.last(), 0.0);
    }

    // A start while already listening first stops, flushing the 2000 armed samples into one
    // request, then opens the microphone again; the second start must take at least 95 ms.
    void secondStartStopsFlushesAndWaits()
    {
        Rig rig;
        rig.start();
        rig.detector->unfinished = 2000;
        QElapsedTimer clock;
        clock.start();
        rig.start();
        QVERIFY(clock.elapsed() >= 95);
        QCOMPARE(rig.mic->starts, 2);
        QVERIFY(rig.mic->stops >= 1);
        QCOMPARE(rig.detector->flushes, 1);
        QCOMPARE(rig.worker->requests.size(), 1);
        QVERIFY(rig.service->isListening());
    }

    // A worker announcing failure is reported with its detail as an initialisation failure, and no
    // detector is built. The store's answer is kept: the retry starts a second worker but checks
    // the store only once.
    void workerErrorIsAnInitialisationFailure()
    {
        Rig rig;
        rig.worker->startsReady = false;
        rig.worker->startDetail = QStringLiteral("the recogniser could not be created");
        QVERIFY(!QCoro::waitFor(rig.service->initialize()));
        QCOMPARE(rig.seen.errors,
                 QList<QString>{QStringLiteral("离线语音识别引擎初始化失败: the recogniser could not be created")});
        QVERIFY(rig.detector->vadPath.isEmpty()); // no detector in this process
        // Not marked ready: the next attempt starts a worker again, without a new model check.
        rig.worker->startsReady = true;
        QVERIFY(QCoro::waitFor(rig.service->initialize()));
        QCOMPARE(rig.worker->starts, 2);
        QCOMPARE(rig.store->readyChecks, 1);
    }

    // Two segments go to the first worker, which then dies and yields one error with its detail. A
    // segment found while there is no worker is neither marked nor sent, so results stay at two
    // markers. After stop and start a new worker starts, and ids go on from 3 instead of
    // restarting at 1.
    void lostWorkerReleasesPendingAndRecovers()
    {
        Rig rig;
        rig.start();
        rig.detector->segmentsOnNextWindow = {4000, 4000};
        rig.mic->feed(silence(600));
        QPointer<FakeWorker> first = rig.currentWorker();
        first->die(QStringLiteral("the recognition worker ended (exit code 255)"));
        QCOMPARE(rig.seen.errors,
                 QList<QString>{QStringLiteral("离线语音识别引擎初始化失败: the recognition worker ended (exit code 255)")});
        // Segments found while no worker is there are not announced.
        rig.detector->segmentsOnNextWindow = {4000};
        rig.mic->feed(silence(512));
        QCOMPARE(rig.seen.results.size(), 2);

        QCoro::waitFor(rig.service->stopListening());
        rig.start();
        QCOMPARE(rig.worker->starts, 2);
        rig.detector->segmentsOnNextWindow = {1000};
        rig.mic->feed(silence(600));
        QCOMPARE(rig.worker->requests.last().id(), 3);
        rig.currentWorker()->answer(3, QStringLiteral("again"));
        QCOMPARE(rig.seen.results.last(), AsrResult::finalResult(QStringLiteral("again")));
    }

    // Dispose with one decode pending and 3000 unfinished samples armed: the flush is sent as a
    // second request before the single shutdown, and the microphone stops.
    void disposeEndsWorkerAndClosesStreams()
    {
        Rig rig;
        rig.start();
        rig.detector->segmentsOnNextWindow = {4000};
        rig.mic->feed(silence(600));
        QPointer<FakeWorker> worker = rig.currentWorker();
        rig.detector->unfinished = 3000;
        QCoro::waitFor(rig.service->dispose());
        QCOMPARE(rig.worker->shutdowns, 1);
        QCOMPARE(rig.mic->running, false);
        // A model download still running for this service is let go.
        QCOMPARE(rig.store->cancels, 1);
        // The trailing speech was still handed over before the worker was told to end.
        QCOMPARE(rig.worker->requests.size(), 2);
        // A late answer for the pending id must add nothing; initialize after dispose fails, still
        // without an error.
        const int seenBefore = rig.seen.results.size();
        // The worker may already be destroyed, in which case the QPointer reads null.
        if (worker)
            worker->answer(1, QStringLiteral("too late"));
        QCOMPARE(rig.seen.results.size(), seenBefore);
        QVERIFY(!rig.service->isListening());
        QVERIFY(!QCoro::waitFor(rig.service->initialize()));
        QVERIFY(rig.seen.errors.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAsrService)
#include "tst_asr_service.moc"
