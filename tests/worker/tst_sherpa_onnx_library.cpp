// The speech runtime loader against the real sherpa-onnx library: failures are readable errors,
// and a successful load gives a function table whose structs the library reads as we mean them.

#include "worker/sherpa_onnx_api.h"
#include "worker/asr_worker.h"
#include "test_support.h"

#include <QFile>
#include <QtEndian>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace {

// The speech runtime and its libonnxruntime dependency sit in a lib folder beside the test
// binaries; the successful loads below build their path from this and the loader's library file
// name.
QString runtimeDir() { return testsupport::binDir() + QStringLiteral("/lib"); }
QString fixture(const QString &name) { return qEnvironmentVariable("QUILLO_ASR_FIXTURE_DIR") + u'/' + name; }

// A spoken sentence between one-second silences (espeak-ng), as floats in [-1, 1).
std::vector<float> utterance()
{
    // Reads the file as headerless 16-bit little-endian PCM; an unset variable or unreadable file
    // gives an empty vector, which the callers' length checks then reject.
    QFile file(qEnvironmentVariable("QUILLO_SPEECH_UTTERANCE"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Integer division drops an odd trailing byte, so 96001 bytes give 48000 samples.
    std::vector<float> samples(size_t(bytes.size() / 2));
    // Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0, which is why the
    // range is half-open.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(qFromLittleEndian<qint16>(bytes.constData() + 2 * i)) / 32768.0f;
    return samples;
}

} // namespace

// Each test makes its own SherpaOnnxLibrary, so a failed or successful load in one case leaves
// nothing behind in the next.
class TestSherpaOnnxLibrary : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: once a libonnxruntime.so is loaded the process would reuse it by its soname.
    void loadFailuresAreReadableErrors_data()
    {
        // Each row names a setup the test builds inside an empty temporary folder and a fragment
        // the error string must contain.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no library") << "missing" << "speech runtime not found";
        QTest::newRow("runtime without its onnxruntime") << "no-ort" << "libonnxruntime.so";
        QTest::newRow("not a library") << "garbage" << "cannot load the speech runtime";
        QTest::newRow("relative path") << "relative" << "not absolute";
    }
    void loadFailuresAreReadableErrors()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // With "missing" nothing is written here, so the path names a file that does not exist;
        // "no-ort" copies only the runtime library, leaving its onnxruntime dependency out of the
        // folder.
        QString path = dir.filePath(SherpaOnnxLibrary::libraryFileName());
        if (setup == QLatin1String("no-ort"))
            QVERIFY(QFile::copy(runtimeDir() + u'/' + SherpaOnnxLibrary::libraryFileName(), path));
        else if (setup == QLatin1String("garbage")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not an ELF file");
        } else if (setup == QLatin1String("relative"))
            path = QStringLiteral("lib/") + SherpaOnnxLibrary::libraryFileName();

        SherpaOnnxLibrary lib;
        // Failed loads must leave the object unloaded with its function pointers null, checked
        // here on one of them.
        QVERIFY(!lib.load(path));
        QVERIFY(!lib.isLoaded());
        QVERIFY2(lib.errorString().contains(expected), qPrintable(lib.errorString()));
        QVERIFY(lib.createOfflineRecognizer == nullptr);
    }

    void loadsThePinnedRuntimeFromItsFolder()
    {
        SherpaOnnxLibrary lib;
        QVERIFY2(lib.load(runtimeDir() + u'/' + SherpaOnnxLibrary::libraryFileName()), qPrintable(lib.errorString()));
        QVERIFY(lib.errorString().isEmpty());
        QCOMPARE(QString::fromUtf8(lib.versionString()), QStringLiteral("1.13.8"));
        QVERIFY(lib.onnxruntimeVersion != nullptr);
        // Besides the version, the synthesis entry points must also resolve.
        QVERIFY(lib.createOfflineTts && lib.offlineTtsGenerateWithConfig && lib.destroyOfflineTtsGeneratedAudio);
    }

    // The detector and buffer read our config and segment structs at the right offsets: a sentence
    // framed by silence becomes one segment of plausible length, and the buffer's indices move.
    void detectorAndBufferWorkThroughOurStructs()
    {
        SherpaOnnxLibrary lib;
        QVERIFY2(lib.load(runtimeDir() + u'/' + SherpaOnnxLibrary::libraryFileName()), qPrintable(lib.errorString()));
        const QByteArray model = QFile::encodeName(fixture(QStringLiteral("silero_vad.onnx")));
        const sherpa::VadModelConfig config = asrworker::vadConfig(model.constData());
        const auto *vad = lib.createVoiceActivityDetector(&config, asrworker::kVadBufferSeconds);
        QVERIFY(vad);
        // Capacity 480000 samples, which is 30 seconds at 16 kHz.
        const auto *buffer = lib.createCircularBuffer(480000);
        QVERIFY(buffer);

        const std::vector<float> audio = utterance();
        // More than three seconds is required, so a missing utterance file fails here rather than
        // in the segment counts.
        QVERIFY(audio.size() > 16000 * 3);
        int segments = 0;
        int32_t segmentLength = 0;
        // Whole 512-sample chunks only: the loop stops when fewer than 512 remain, so 50000
        // samples give 97 chunks, 49664 pushed and 336 dropped.
        for (size_t pos = 0; pos + 512 <= audio.size(); pos += 512) {
            lib.circularBufferPush(buffer, audio.data() + pos, 512);
            lib.voiceActivityDetectorAcceptWaveform(vad, audio.data() + pos, 512);
            // Segments are drained as soon as the detector has one, so each is inspected while the
            // input is still arriving.
            while (!lib.voiceActivityDetectorEmpty(vad)) {
                const sherpa::SpeechSegment *segment = lib.voiceActivityDetectorFront(vad);
                QVERIFY(segment && segment->samples);
                segmentLength = segment->n;
                // The sentence begins after one second of silence, 16000 samples; the lower bound
                // of 8000 leaves room for the detector padding the start.
                QVERIFY(segment->start > 8000 && segment->start < 16000 * 2);
                // The segment returned by front is released by the caller, then pop removes it
                // from the detector's queue.
                lib.destroySpeechSegment(segment);
                lib.voiceActivityDetectorPop(vad);
                ++segments;
            }
        }
        // Flush closes any segment still open at the end of input; those are counted but not
        // inspected.
        lib.voiceActivityDetectorFlush(vad);
        while (!lib.voiceActivityDetectorEmpty(vad)) {
            lib.voiceActivityDetectorPop(vad);
            ++segments;
        }
        QCOMPARE(segments, 1);
        // About three seconds of speech (loose: the detector pads and trims by design).
        QVERIFY2(segmentLength > 16000 * 2 && segmentLength < 16000 * 4, qPrintable(QString::number(segmentLength)));

        // Same arithmetic as the feeding loop, so 50000 samples give 49664.
        const int32_t pushed = int32_t(audio.size() / 512 * 512);
        QCOMPARE(lib.circularBufferSize(buffer), pushed);
        lib.circularBufferPop(buffer, 1000);
        QCOMPARE(lib.circularBufferHead(buffer), 1000);
        // The start index is absolute, not relative to the head, which is why the copy is compared
        // with audio from sample 20000; the returned copy is freed with circularBufferFree.
        const float *copy = lib.circularBufferGet(buffer, 20000, 4000);
        QVERIFY(copy);
        QVERIFY(std::equal(copy, copy + 4000, audio.begin() + 20000));
        // Guards against the equality passing only because both ranges are all zeros.
        QVERIFY(std::any_of(copy, copy + 4000, [](float f) { return f != 0.0f; }));
        lib.circularBufferFree(copy);
        // Index 0 lies below the head of 1000, so no copy is returned.
        QVERIFY(lib.circularBufferGet(buffer, 0, 4) == nullptr); // already popped
        lib.circularBufferReset(buffer);
        QCOMPARE(lib.circularBufferSize(buffer), 0);
        lib.destroyCircularBuffer(buffer);
        lib.destroyVoiceActivityDetector(vad);
    }

    // The recogniser reads our SenseVoice config and we read its result struct correctly.
    void recogniserDecodesThroughOurStructs()
    {
        SherpaOnnxLibrary lib;
        QVERIFY2(lib.load(runtimeDir() + u'/' + SherpaOnnxLibrary::libraryFileName()), qPrintable(lib.errorString()));
        const QByteArray model = QFile::encodeName(fixture(QStringLiteral("sensevoice_model.int8.onnx")));
        const QByteArray tokens = QFile::encodeName(fixture(QStringLiteral("tokens.txt")));
        const sherpa::OfflineRecognizerConfig config = asrworker::recognizerConfig(model.constData(), tokens.constData());
        const auto *recognizer = lib.createOfflineRecognizer(&config);
        QVERIFY(recognizer);
        const auto *stream = lib.createOfflineStream(recognizer);
        const std::vector<float> audio = utterance();
        // The whole utterance goes in one call at 16000 Hz, without the detector.
        lib.acceptWaveformOffline(stream, 16000, audio.data(), int32_t(audio.size()));
        lib.decodeOfflineStream(recognizer, stream);
        const auto *result = lib.getOfflineStreamResult(stream);
        QVERIFY(result);
        // Comparing text, lang and event checks that our result struct lines up with the library's
        // fields.
        QCOMPARE(QString::fromUtf8(result->text), QStringLiteral("hello world"));
        QCOMPARE(QString::fromUtf8(result->lang), QStringLiteral("<|en|>"));
        QCOMPARE(QString::fromUtf8(result->event), QStringLiteral("<|Speech|>"));
        lib.destroyOfflineRecognizerResult(result);
        lib.destroyOfflineStream(stream);
        lib.destroyOfflineRecognizer(recognizer);

        // A language the model family does not know is a refused config, not a crash.
        sherpa::OfflineRecognizerConfig wrong = config;
        wrong.model_config.sense_voice.language = "xx";
        // A language the model does not know makes creation return null.
        QVERIFY(lib.createOfflineRecognizer(&wrong) == nullptr);
    }
};

QTEST_GUILESS_MAIN(TestSherpaOnnxLibrary)
#include "tst_sherpa_onnx_library.moc"
