// End to end on this machine: the PulseAudio rig's pipe microphone (the default source) fed with
// espeak speech, Qt Multimedia capture, the real Silero detector, the speech worker process with
// the synthetic SenseVoice model (it hears every segment as "hello world").
#include "asr_recorder.h"
#include "fake_asr_model_store.h"
#include "platform/audio_input.h"
#include "platform/qt_audio_input.h"
#include "platform/worker_host.h"
#include "services/asr/sherpa_asr_service.h"
#include "services/asr/sherpa_speech_detector.h"
#include "speech_audio.h"
#include "test_support.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

namespace {

// The real microphone, counting what it delivered so the test knows when the fed audio is in.
class CountingAudioInput : public AudioInput
{
public:
    // The rig's pipe source by name: Qt 6.4 does not pick up PulseAudio's default source.
    explicit CountingAudioInput(qint64 *bytes) : m_real(QByteArrayLiteral("quillo_mic")), m_bytes(bytes)
    {
        connect(&m_real, &AudioInput::chunk, this, [this](const QByteArray &pcm) {
            *m_bytes += pcm.size();
            Q_EMIT chunk(pcm);
        });
        connect(&m_real, &AudioInput::failed, this, &AudioInput::failed);
        connect(&m_real, &AudioInput::ended, this, &AudioInput::ended);
    }
    bool hasPermission() override { return m_real.hasPermission(); }
    std::optional<QString> start() override { return m_real.start(); }
    void stop() override { m_real.stop(); }

private:
    QtAudioInput m_real;
    qint64 *m_bytes;
};

QString fifoPath()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quillo_mic.fifo");
}

struct Rig
{
    std::shared_ptr<FakeAsrModelStore::State> store = std::make_shared<FakeAsrModelStore::State>();
    qint64 captured = 0;
    std::unique_ptr<SherpaAsrService> service;
    AsrRecorder seen;

    Rig()
    {
        const QString bin = testsupport::binDir();
        service = std::make_unique<SherpaAsrService>(
            std::make_unique<FakeAsrModelStore>(store, qEnvironmentVariable("QUILLO_ASR_FIXTURE_DIR")),
            std::make_unique<CountingAudioInput>(&captured),
            [bin] { return std::make_unique<WorkerHost>(bin + QStringLiteral("/quillo-speech-worker"), QStringList{QStringLiteral("asr")}); },
            [bin](const QString &vadPath) {
                return std::make_unique<SherpaSpeechDetector>(vadPath, SherpaAsrService::bufferCapacity,
                                                              bin + QStringLiteral("/lib/") + SherpaOnnxLibrary::libraryFileName());
            });
        seen.attach(service.get());
    }

    // Writes the audio into the pipe source from a helper process, so that a full pipe never
    // blocks this event loop, and waits until the capture has delivered all of it.
    bool speak(const QByteArray &pcm)
    {
        QTemporaryFile file;
        if (!file.open() || file.write(pcm) != pcm.size() || !file.flush())
            return false;
        const qint64 target = captured + pcm.size();
        QProcess cat;
        cat.setStandardInputFile(file.fileName());
        cat.setStandardOutputFile(fifoPath(), QIODevice::Append);
        cat.start(QStringLiteral("cat"), {});
        if (!cat.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (captured < target && clock.elapsed() < 30000)
            QTest::qWait(20);
        cat.waitForFinished(5000);
        return captured >= target;
    }

    int count(bool interim) const
    {
        int n = 0;
        for (const AsrResult &r : seen.results)
            n += (interim ? r.interim() : r.isFinal()) ? 1 : 0;
        return n;
    }
};

} // namespace

class TestAsrMicrophone : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(fifoPath()).exists(), "the PulseAudio rig's pipe source is missing");
        QVERIFY(QFile::exists(qEnvironmentVariable("QUILLO_ASR_FIXTURE_DIR") + QStringLiteral("/sensevoice_model.int8.onnx")));
    }

    void threeSentencesBecomeThreeResults()
    {
        Rig rig;
        QCoro::waitFor(rig.service->startListening());
        QCOMPARE(rig.seen.errors, QList<QString>{});
        QVERIFY(rig.service->isListening());

        const QByteArray speech = makeSpeech(1.0, {QStringLiteral("Good morning."), QStringLiteral("I would like a cup of tea."),
                                                   QStringLiteral("Thank you very much.")});
        QVERIFY(rig.speak(speech));
        // Every segment closed inside the fed audio (1 s of silence after each sentence).
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(false), 3, 20000);
        QCoro::waitFor(rig.service->stopListening());
        QVERIFY(!rig.service->isListening());

        // Per segment: the marker first, then its final result with the cleaned text.
        const AsrResult marker = AsrResult::interimMarker();
        const AsrResult hello = AsrResult::finalResult(QStringLiteral("hello world"));
        QCOMPARE(rig.count(true), 3);
        QCOMPARE(rig.seen.results.first(), marker);
        QCOMPARE(rig.seen.results.last(), hello);
        int outstanding = 0;
        for (const AsrResult &r : std::as_const(rig.seen.results)) {
            outstanding += r.interim() ? 1 : -1;
            QVERIFY(outstanding >= 0);
            QVERIFY(r == marker || r == hello);
        }
        QCOMPARE(rig.seen.errors, QList<QString>{});
        QVERIFY(!rig.seen.levels.isEmpty());
        // The pipe source hands over large blocks, which average speech with the pauses around it.
        const double loudest = *std::max_element(rig.seen.levels.begin(), rig.seen.levels.end());
        QVERIFY2(loudest > 0.001, qPrintable(QString::number(loudest)));
        for (double v : std::as_const(rig.seen.levels))
            QVERIFY(v >= 0.0 && v <= 1.0);

        QCoro::waitFor(rig.service->dispose());
    }

    void stopDeliversTrailingSpeechCancelDropsIt()
    {
        Rig rig;
        const QByteArray unfinished = silencePcm(0.5) + makeSpeech(0.0, {QStringLiteral("I would like a cup of tea.")});

        QCoro::waitFor(rig.service->startListening());
        QVERIFY(rig.speak(unfinished));
        QCOMPARE(rig.seen.results.size(), 0); // still inside speech
        QCoro::waitFor(rig.service->stopListening());
        QCOMPARE(rig.count(true), 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.count(false), 1, 20000);
        QCOMPARE(rig.seen.results.last(), AsrResult::finalResult(QStringLiteral("hello world")));

        QCoro::waitFor(rig.service->startListening());
        QVERIFY(rig.speak(unfinished));
        QCoro::waitFor(rig.service->cancelListening());
        QVERIFY(!rig.service->isListening());
        // Nothing was segmented before the cancel, so nothing may follow it.
        QTest::qWait(1500);
        QCOMPARE(rig.seen.results.size(), 2);
        QCOMPARE(rig.seen.errors, QList<QString>{});

        QCoro::waitFor(rig.service->dispose());
    }
};

QTEST_GUILESS_MAIN(TestAsrMicrophone)
#include "tst_asr_microphone.moc"
