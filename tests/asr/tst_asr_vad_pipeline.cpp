// The service's audio handling with the real Silero detector and circular buffer of the speech
// runtime: espeak speech fed as microphone chunks, the worker played by a fake.
#include "asr_fakes.h"
#include "services/asr/asr_service_sherpa.h"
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

struct Rig
{
    QTemporaryDir asrDir;
    std::shared_ptr<FakeModelStore::State> store = std::make_shared<FakeModelStore::State>();
    std::shared_ptr<FakeWorker::State> worker = std::make_shared<FakeWorker::State>();
    FakeAudioInput *mic = nullptr;
    std::unique_ptr<SherpaAsrServiceImpl> service;
    AsrRecorder seen;

    Rig()
    {
        // The service finds the detector as silero_vad.onnx in the model folder.
        QFile::link(qEnvironmentVariable("QUILLO_SILERO_VAD_MODEL"), asrDir.filePath(QStringLiteral("silero_vad.onnx")));
        auto input = std::make_unique<FakeAudioInput>();
        mic = input.get();
        service = std::make_unique<SherpaAsrServiceImpl>(
            std::make_unique<FakeModelStore>(store, asrDir.path()), std::move(input),
            [w = worker] { return std::make_unique<FakeWorker>(w); },
            [](const QString &vadPath) {
                return std::make_unique<SherpaSpeechDetector>(vadPath, SherpaAsrServiceImpl::bufferCapacity, libraryPath());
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
            QVERIFY2(request.samples > 8000 && request.samples < 4 * 16000, qPrintable(QString::number(request.samples)));
            QCOMPARE(request.sampleRate, 16000);
        }
        QCOMPARE(rig.worker->requests.last().id, 3);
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
        QVERIFY(rig.worker->requests[0].samples > 16000);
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
};

QTEST_GUILESS_MAIN(TestAsrVadPipeline)
#include "tst_asr_vad_pipeline.moc"
