// How much the recogniser's audio handling costs on top of the voice-activity detector itself.
//
// 60 s of espeak speech go (a) through SherpaAsrService as 100 ms microphone chunks: sample
// conversion, level, circular buffer, 512-sample windows into the Silero detector, segment
// hand-off to the speech worker process (synthetic SenseVoice model), and (b) through a bare loop
// that feeds the same samples to the same sherpa-onnx detector in 512-sample windows and takes
// its segments. Both receive the audio the same way: 100 ms at a time, one event-loop pass each
// (capture arrives through the event loop in the app). Both are timed in process CPU time; the worker's own decoding runs in another
// process and is not counted. Also measured: end of segment (its marker) → final result.
// Prints medians; the last line is "ratio: ours / bare".
#include "platform/audio_input.h"
#include "platform/worker_host.h"
#include "services/asr/asr_model_store.h"
#include "services/asr/pcm_samples.h"
#include "services/asr/sherpa_asr_service.h"
#include "services/asr/sherpa_speech_detector.h"
#include "worker/asr_worker.h"
#include "worker/sherpa_onnx_api.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kRuns = 11;
constexpr int kChunkBytes = 3200; // 100 ms
constexpr qsizetype kAudioBytes = 60 * 16000 * 2;

double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

class FixedModelStore : public AsrModelStore
{
public:
    QCoro::Task<> migrateLayoutOnce() override { co_return; }
    QString asrDir() override { return QStringLiteral(QUILLO_ASR_FIXTURE_DIR); }
    QCoro::Task<bool> isReady() override { co_return true; }
    bool downloadAllowed() override { return false; }
    QCoro::Task<bool> downloadAll(ProgressCallback, ErrorCallback) override { co_return false; }
};

class FeedAudioInput : public AudioInput
{
public:
    bool hasPermission() override { return true; }
    std::optional<QString> start() override { return std::nullopt; }
    void stop() override {}
    void feed(const QByteArray &pcm) { Q_EMIT chunk(pcm); }
};

QByteArray sixtySecondsOfSpeech()
{
    const QStringList sentences{
        QStringLiteral("Good morning, how are you today?"), QStringLiteral("I would like a cup of tea."),
        QStringLiteral("The weather is lovely this afternoon."), QStringLiteral("Could you tell me the way to the station?"),
        QStringLiteral("My favourite subject at school was history."), QStringLiteral("Thank you very much for your help."),
        QStringLiteral("We are going to visit our grandparents next week."), QStringLiteral("Practice makes perfect."),
    };
    QStringList all;
    for (int i = 0; i < 5; ++i)
        all += sentences;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("speech.raw"));
    QProcess p;
    p.start(QStringLiteral(QUILLO_SOURCE_DIR "/tools/make_speech_audio.sh"), QStringList{out, QStringLiteral("0.8")} + all);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray audio = f.readAll();
    return audio.size() >= kAudioBytes ? audio.left(kAudioBytes) : QByteArray();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QByteArray audio = sixtySecondsOfSpeech();
    if (audio.isEmpty()) {
        std::fprintf(stderr, "could not make 60 s of speech with espeak-ng and sox\n");
        return 1;
    }
    const std::vector<float> samples = pcmsamples::toSamples(audio);
    // Cut once, outside the timing, as the capture hands them over.
    QList<QByteArray> chunks;
    for (qsizetype i = 0; i < audio.size(); i += kChunkBytes)
        chunks.append(audio.mid(i, kChunkBytes));

    // Ours: the service, kept for all runs (start/stop between them, as the screen does).
    auto input = std::make_unique<FeedAudioInput>();
    FeedAudioInput *mic = input.get();
    SherpaAsrService service(
        std::make_unique<FixedModelStore>(), std::move(input),
        [] { return std::make_unique<WorkerHost>(QStringLiteral("asr")); },
        [](const QString &vadPath) { return std::make_unique<SherpaSpeechDetector>(vadPath, SherpaAsrService::bufferCapacity); });
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> markerTimes;
    std::vector<double> latencies;
    int finals = 0;
    QObject::connect(&service, &AsrService::resultReady, &service, [&](const AsrResult &r) {
        if (r.interim()) {
            markerTimes.push_back(clock.nsecsElapsed());
        } else if (r.isFinal()) {
            // Answers come back in the order the segments were sent.
            latencies.push_back((clock.nsecsElapsed() - markerTimes.at(std::size_t(finals))) / 1e6);
            ++finals;
        }
    });
    QObject::connect(&service, &AsrService::errorOccurred, &service, [](const AsrError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
    });
    if (!QCoro::waitFor(service.initialize()))
        return 1;

    // Bare: the same detector settings straight on the library.
    SherpaOnnxLibrary lib;
    if (!lib.load())
        return 1;
    const QByteArray vadPath = QByteArrayLiteral(QUILLO_ASR_FIXTURE_DIR "/silero_vad.onnx");
    const sherpa::VadModelConfig config = asrworker::vadConfig(vadPath.constData());
    const sherpa::VoiceActivityDetector *vad = lib.createVoiceActivityDetector(&config, asrworker::kVadBufferSeconds);
    if (!vad)
        return 1;

    std::vector<double> oursMs, bareMs;
    int segmentsOurs = 0, segmentsBare = 0;
    auto runOurs = [&] {
        markerTimes.clear();
        finals = 0;
        QCoro::waitFor(service.startListening());
        const double t0 = cpuMs();
        for (const QByteArray &chunk : chunks) {
            mic->feed(chunk);
            QCoreApplication::processEvents(); // capture delivers through the event loop; answers arrive there too
        }
        QCoro::waitFor(service.stopListening());
        oursMs.push_back(cpuMs() - t0);
        segmentsOurs = int(markerTimes.size());
        QElapsedTimer wait;
        wait.start();
        while (finals < segmentsOurs && wait.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    };
    auto runBare = [&] {
        // The same delivery as ours: 100 ms at a time, one event-loop pass per chunk.
        const double t0 = cpuMs();
        segmentsBare = 0;
        const std::size_t chunkSamples = kChunkBytes / 2;
        std::size_t fed = 0;
        for (std::size_t i = 0; i + 512 <= samples.size(); i += 512) {
            lib.voiceActivityDetectorAcceptWaveform(vad, samples.data() + i, 512);
            while (!lib.voiceActivityDetectorEmpty(vad)) {
                const sherpa::SpeechSegment *s = lib.voiceActivityDetectorFront(vad);
                std::vector<float> copy(s->samples, s->samples + s->n);
                lib.destroySpeechSegment(s);
                lib.voiceActivityDetectorPop(vad);
                ++segmentsBare;
            }
            for (; fed + chunkSamples <= i + 512; fed += chunkSamples)
                QCoreApplication::processEvents();
        }
        lib.voiceActivityDetectorFlush(vad);
        while (!lib.voiceActivityDetectorEmpty(vad)) {
            const sherpa::SpeechSegment *s = lib.voiceActivityDetectorFront(vad);
            lib.destroySpeechSegment(s);
            lib.voiceActivityDetectorPop(vad);
            ++segmentsBare;
        }
        lib.voiceActivityDetectorReset(vad);
        bareMs.push_back(cpuMs() - t0);
    };
    // Alternating which goes first, so neither always finds the caches warm; run 0 of each is a
    // warm-up and is not counted.
    for (int run = 0; run <= kRuns; ++run) {
        if (run % 2) {
            runOurs();
            runBare();
        } else {
            runBare();
            runOurs();
        }
        if (run == 0) {
            oursMs.clear();
            bareMs.clear();
            latencies.clear();
        }
    }
    // Pairs measured back to back share the machine's momentary load (it is shared), so the
    // ratio is the median of the per-pair ratios.
    std::vector<double> ratios;
    for (std::size_t i = 0; i < oursMs.size(); ++i)
        ratios.push_back(oursMs[i] / bareMs[i]);
    QCoro::waitFor(service.dispose());
    lib.destroyVoiceActivityDetector(vad);

    const double ours = median(oursMs), bare = median(bareMs);
    std::printf("audio: 60.0 s of espeak speech in %d ms chunks, %d runs each\n", kChunkBytes / 32, kRuns);
    std::printf("ours (service audio handling + hand-off): median CPU %.1f ms, %d segments per run\n", ours, segmentsOurs);
    std::printf("bare (sherpa-onnx VAD loop, 512-sample windows): median CPU %.1f ms, %d segments per run\n", bare, segmentsBare);
    std::printf("end of segment -> final result: median %.2f ms over %zu segments\n", median(latencies), latencies.size());
    std::printf("ratio of the medians: %.3f\n", bare > 0 ? ours / bare : 0.0);
    std::printf("ratio: %.3f\n", median(ratios));
    return 0;
}
