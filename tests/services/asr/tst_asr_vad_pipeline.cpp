// The service's audio handling with the real Silero detector and circular buffer of the speech
// runtime, espeak speech fed as microphone chunks; the worker played by a fake, or the real
// worker process where its failures are the point.
#include "asr_recorder.h"
#include "fake_asr_model_store.h"
#include "fake_audio_input.h"
#include "fake_worker.h"
#include "platform/worker_host.h"
#include "services/asr/sherpa_asr_service.h"
#include "services/asr/sherpa_speech_detector.h"
#include "speech_audio.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

QString libraryPath()
{
    return testsupport::binDir() + QStringLiteral("/lib/") + SherpaOnnxLibrary::libraryFileName();
}

// The service with the speech worker process on the given model folder.
struct ProcessRig
{
    std::shared_ptr<FakeAsrModelStore::State> store = std::make_shared<FakeAsrModelStore::State>();
    FakeAudioInput *mic = nullptr;
    QPointer<WorkerHost> worker;
    std::unique_ptr<SherpaAsrService> service;
    AsrRecorder seen;

    explicit ProcessRig(const QString &asrDir)
    {
        auto input = std::make_unique<FakeAudioInput>();
        mic = input.get();
        service = std::make_unique<SherpaAsrService>(
            std::make_unique<FakeAsrModelStore>(store, asrDir), std::move(input),
            [this] {
                auto host = std::make_unique<WorkerHost>(testsupport::binDir() + QStringLiteral("/quillo-speech-worker"),
                                                         QStringList{QStringLiteral("asr")});
                worker = host.get();
                return host;
            },
            [](const QString &vadPath) {
                return std::make_unique<SherpaSpeechDetector>(vadPath, SherpaAsrService::bufferCapacity, libraryPath());
            });
        seen.attach(service.get());
    }
};

struct Rig
{
    QTemporaryDir asrDir;
    std::shared_ptr<FakeAsrModelStore::State> store = std::make_shared<FakeAsrModelStore::State>();
    std::shared_ptr<FakeWorker::State> worker = std::make_shared<FakeWorker::State>();
    FakeAudioInput *mic = nullptr;
    std::unique_ptr<SherpaAsrService> service;
    AsrRecorder seen;

    Rig()
    {
        // The service finds the detector as silero_vad.onnx in the model folder.
        QFile::link(qEnvironmentVariable("QUILLO_SILERO_VAD_MODEL"), asrDir.filePath(QStringLiteral("silero_vad.onnx")));
        auto input = std::make_unique<FakeAudioInput>();
        mic = input.get();
        service = std::make_unique<SherpaAsrService>(
            std::make_unique<FakeAsrModelStore>(store, asrDir.path()), std::move(input),
            [w = worker] { return std::make_unique<FakeWorker>(w); },
            [](const QString &vadPath) {
                return std::make_unique<SherpaSpeechDetector>(vadPath, SherpaAsrService::bufferCapacity, libraryPath());
            });
        seen.attach(service.get());
    }

    // Delivers audio the way a sound server does: in blocks of 100 ms.
    void feed(const QByteArray &pcm, int chunkBytes = 3200)
    {
        for (qsizetype i = 0; i < pcm.size(); i += chunkBytes)
            mic->feed(pcm.mid(i, chunkBytes));
    }
    int markers() const
    {
        int n = 0;
        for (const AsrResult &r : seen.results)
            n += r.interim() ? 1 : 0;
        return n;
    }
};

} // namespace

class TestAsrVadPipeline : public QObject
{
    Q_OBJECT

    QByteArray m_three;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(qEnvironmentVariable("QUILLO_SILERO_VAD_MODEL")), "the Silero model is missing");
        m_three = makeSpeech(1.0, {QStringLiteral("Good morning."), QStringLiteral("I would like a cup of tea."),
                                   QStringLiteral("Thank you very much.")});
        QVERIFY(!m_three.isEmpty());
    }

    void threeSentencesGiveThreeSegments()
    {
        Rig rig;
        QCoro::waitFor(rig.service->startListening());
        QVERIFY(rig.seen.errors.isEmpty());
        QVERIFY(rig.service->isListening());
        rig.feed(m_three);
        QCoro::waitFor(rig.service->stopListening());

        QCOMPARE(rig.markers(), 3);
        QCOMPARE(rig.worker->requests.size(), 3);
        for (const auto &request : std::as_const(rig.worker->requests)) {
            // Each spoken sentence lasts between about 0.5 and 2.5 s; the detector adds a little.
            QVERIFY2(request.samples.size() > 8000 && request.samples.size() < 4 * 16000, qPrintable(QString::number(request.samples.size())));
            QCOMPARE(request.integer(QStringLiteral("sampleRate")), 16000);
        }
        QCOMPARE(rig.worker->requests.last().id(), 3);
        // One level per chunk; speech moves the meter, the final second of silence lets it fall.
        QCOMPARE(rig.seen.levels.size(), int((m_three.size() + 3199) / 3200));
        QVERIFY(*std::max_element(rig.seen.levels.begin(), rig.seen.levels.end()) > 0.01);
        QVERIFY(rig.seen.levels.last() < 0.001);
    }

    void stopRightAfterSpeechFlushesTheTrailingSegment()
    {
        Rig rig;
        QCoro::waitFor(rig.service->startListening());
        rig.feed(silencePcm(0.5) + makeSpeech(0.0, {QStringLiteral("I would like a cup of tea.")}));
        QCOMPARE(rig.markers(), 0); // still inside speech
        QCoro::waitFor(rig.service->stopListening());
        QCOMPARE(rig.markers(), 1);
        QCOMPARE(rig.worker->requests.size(), 1);
        QVERIFY(rig.worker->requests[0].samples.size() > 16000);
    }

    void cancelledSpeechDoesNotReturnInTheNextUtterance()
    {
        Rig rig;
        QCoro::waitFor(rig.service->startListening());
        rig.feed(silencePcm(0.5) + makeSpeech(0.0, {QStringLiteral("I would like a cup of tea.")}));
        QCoro::waitFor(rig.service->cancelListening());
        QVERIFY(!rig.service->isListening());

        QCoro::waitFor(rig.service->startListening());
        rig.feed(silencePcm(1.5));
        QCoro::waitFor(rig.service->stopListening());
        QCOMPARE(rig.markers(), 0);
        QVERIFY(rig.worker->requests.isEmpty());
    }

    // The detector file changes after the worker checked it (a second instance fetching it again
    // leaves it half written). This process loads only the bytes that were checked: a change to
    // the store's file does not reach it, and a change to the checked copy is refused with an
    // error instead of loading a file that could end the process.
    void aDetectorFileChangedAfterItsCheckIsNeverLoaded_data()
    {
        QTest::addColumn<bool>("changeTheCheckedFile");
        QTest::newRow("the model store's file") << false;
        QTest::newRow("the checked file") << true;
    }
    void aDetectorFileChangedAfterItsCheckIsNeverLoaded()
    {
        QFETCH(bool, changeTheCheckedFile);
        QFile model(qEnvironmentVariable("QUILLO_SILERO_VAD_MODEL"));
        QVERIFY(model.open(QIODevice::ReadOnly));
        const QByteArray halfWritten = model.readAll().left(model.size() / 2);
        Rig rig;
        rig.worker->beforeStarted = [&] {
            const QString checked = rig.worker->startMessage.string(QStringLiteral("vadModelPath"));
            const QString target =
                changeTheCheckedFile ? checked : rig.asrDir.filePath(QStringLiteral("silero_vad.onnx"));
            QFile::remove(target);
            QFile file(target);
            if (file.open(QIODevice::WriteOnly))
                file.write(halfWritten);
        };
        const bool ready = QCoro::waitFor(rig.service->initialize());
        if (changeTheCheckedFile) {
            QVERIFY(!ready);
            QCOMPARE(rig.seen.errors.size(), 1);
            QVERIFY2(rig.seen.errors[0].contains(QStringLiteral("校验后被改动")), qPrintable(rig.seen.errors[0]));
            return;
        }
        QVERIFY(ready);
        QVERIFY(rig.seen.errors.isEmpty());
        QCoro::waitFor(rig.service->startListening());
        rig.feed(m_three);
        QCoro::waitFor(rig.service->stopListening());
        QCOMPARE(rig.markers(), 3);
    }

    void corruptModelFailsInitialisationNotTheApp()
    {
        ProcessRig rig(qEnvironmentVariable("QUILLO_ASR_CRASH_FIXTURE_DIR"));
        QVERIFY(!QCoro::waitFor(rig.service->initialize()));
        QCOMPARE(rig.seen.errors.size(), 1);
        QVERIFY2(rig.seen.errors[0].startsWith(QStringLiteral("离线语音识别引擎初始化失败: ")), qPrintable(rig.seen.errors[0]));
        // Still here; and listening reports that recognition is not available.
        QCoro::waitFor(rig.service->startListening());
        QCOMPARE(rig.seen.errors.last(), QStringLiteral("离线语音识别未就绪，请使用文字输入"));
        QVERIFY(!rig.service->isListening());
    }

    void killedWorkerReleasesPendingAndRestartsOnNextStart()
    {
        ProcessRig rig(qEnvironmentVariable("QUILLO_ASR_FIXTURE_DIR"));
        QCoro::waitFor(rig.service->startListening());
        QVERIFY(rig.worker);
        const qint64 pid = rig.worker->processId();
        QVERIFY(pid > 0);
        // The worker dies the moment the first segment leaves for it.
        const auto killer = QObject::connect(rig.service.get(), &AsrService::resultReady, rig.service.get(), [pid](const AsrResult &r) {
            if (r.interim())
                QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-9"), QString::number(pid)});
        });
        const QByteArray two = makeSpeech(1.0, {QStringLiteral("Good morning."), QStringLiteral("Thank you very much.")});
        for (qsizetype i = 0; i < two.size(); i += 3200)
            rig.mic->feed(two.mid(i, 3200));
        QTRY_COMPARE_WITH_TIMEOUT(rig.seen.errors.size(), 1, 10000);
        QVERIFY2(rig.seen.errors[0].startsWith(QStringLiteral("离线语音识别引擎初始化失败: ")), qPrintable(rig.seen.errors[0]));
        QTest::qWait(300);
        for (const AsrResult &r : std::as_const(rig.seen.results))
            QVERIFY(r.interim()); // released requests give no final result
        QCoro::waitFor(rig.service->stopListening());

        // The next start brings up a new worker, which recognises again.
        QObject::disconnect(killer);
        rig.seen.results.clear();
        QCoro::waitFor(rig.service->startListening());
        QVERIFY(rig.service->isListening());
        QVERIFY(rig.worker && rig.worker->processId() != pid);
        const QByteArray one = makeSpeech(1.0, {QStringLiteral("Good morning.")});
        for (qsizetype i = 0; i < one.size(); i += 3200)
            rig.mic->feed(one.mid(i, 3200));
        QTRY_COMPARE_WITH_TIMEOUT(rig.seen.results.size(), 2, 10000);
        QCOMPARE(rig.seen.results.last(), AsrResult::finalResult(QStringLiteral("hello world")));
        QCOMPARE(rig.seen.errors.size(), 1);
        QCoro::waitFor(rig.service->dispose());
    }
};

QTEST_GUILESS_MAIN(TestAsrVadPipeline)
#include "tst_asr_vad_pipeline.moc"
