// Offline synthesis pipeline: how soon the first sentence plays after a reply is handed over, and
// how long the silences between sentences are, when every sentence takes a fixed time to render.
//
// The worker is a stand-in whose render time per sentence is fixed (150 ms); the player "plays"
// each WAV for exactly its duration (about 0.5 s per sentence, longer than a render). What is
// measured is the service's own cost: cutting, cleaning, prefetch, WAV building, hand-over.
//
// Then what is heard: the real worker renders 6 sentences of the synthetic model, the real player
// plays them into a PulseAudio null sink (a rig the bench starts for itself), and the sink's
// monitor is recorded. "heard: X" is the share of the rendered samples found in the recording
// (target at least 0.999), "largest gap: N ms" the longest silence between two sentences that was
// not rendered (target at most 5 ms).
//
// Prints medians over the runs and, last, "ratio: X" = first-audio latency / one render time
// (1.0 would be a latency of exactly one render; the target is at most 1.2).
#include "fake_audio_player.h"
#include "fake_tts_model_store.h"
#include "fake_worker.h"
#include "keeping_audio_player.h"
#include "platform/worker_host.h"
#include "services/tts/offline_tts_service.h"
#include "sink_monitor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <qcoro/qcorotask.h>

namespace {

constexpr int kRenderMs = 150;
constexpr int kRuns = 7;
const QString kReply = QStringLiteral(
    "**Great** job 👍！你刚才说的是 apple，意思是苹果。下一个单词是 banana；"
    "请说出它的中文意思？想好了就按住麦克风回答!记得慢慢说。");

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0);
}

#ifdef QUILLO_KOKORO_FIXTURE
bool rig(const QString &action, const QString &dir)
{
    QProcess p;
    p.start(QStringLiteral(QUILLO_SOURCE_DIR "/tools/rig/rig.sh"), {action, QStringLiteral("pulse"), dir});
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// Six sentences through the null sink; false when the sound server could not be used.
bool measureHeard()
{
    QTemporaryDir rigDir;
    if (!rig(QStringLiteral("start"), rigDir.path())) {
        std::fprintf(stderr, "PulseAudio rig did not start\n");
        return false;
    }
    qputenv("XDG_RUNTIME_DIR", (rigDir.path() + QStringLiteral("/run")).toUtf8());
    qputenv("PULSE_SERVER", ("unix:" + rigDir.path() + QStringLiteral("/run/pulse/native")).toUtf8());
    QList<QByteArray> played;
    {
        sinkmonitor::Recorder recorder;
        recorder.start();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        auto models = std::make_shared<FakeTtsModelStore>();
        models->dir = QStringLiteral(QUILLO_KOKORO_FIXTURE);
        OfflineTtsPeers peers;
        peers.models = models;
        peers.makeWorker = [] {
            return std::make_unique<WorkerHost>(QStringLiteral(QUILLO_SPEECH_WORKER), QStringList{QStringLiteral("tts")});
        };
        peers.makePlayer = [&played] { return std::make_unique<KeepingAudioPlayer>(&played); };
        OfflineTtsService tts(std::move(peers));
        QCoro::waitFor(tts.initialize(QStringLiteral("zh-CN")));
        bool done = false;
        QObject::connect(&tts, &TtsService::activityChanged, [&](bool active) { done = !active; });
        QCoro::waitFor(tts.speak(QStringLiteral("Hello world! Good morning! 你好，欢迎。今天怎么样？"
                                                "Hello apple! Good morning world!"),
                                 QStringLiteral("zh-CN")));
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        settle.restart();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QList<QList<float>> sounds;
        for (const QByteArray &wav : std::as_const(played))
            sounds << sinkmonitor::wavSamples(wav);
        const sinkmonitor::Heard heard = sinkmonitor::compare(recorder.stop(), sounds);
        std::printf("sentences played: %d\n", int(played.size()));
        std::printf("heard: %.4f\n", heard.share);
        std::printf("largest gap: %.1f ms\n", heard.largestGapMs);
    }
    rig(QStringLiteral("stop"), rigDir.path());
    return true;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The service's console lines would drown the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtInfoMsg && type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    QList<double> latencies, gaps;
    int sentences = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto worker = std::make_shared<FakeWorker::State>();
        worker->manual = false;
        worker->startDelayMs = 5;
        worker->replyDelayMs = kRenderMs;
        worker->samplesPerSentence = 12000; // 0.5 s at 24 kHz
        auto player = std::make_shared<FakeAudioPlayer::State>();
        player->playMs = -1;
        OfflineTtsPeers peers;
        peers.makeWorker = [worker] { return std::make_unique<FakeWorker>(worker); };
        peers.makePlayer = [player] { return std::make_unique<FakeAudioPlayer>(player); };
        peers.models = std::make_shared<FakeTtsModelStore>();
        OfflineTtsService tts(std::move(peers));
        QCoro::waitFor(tts.initialize(QStringLiteral("zh-CN")));

        bool done = false;
        QObject::connect(&tts, &TtsService::activityChanged, [&](bool active) { done = !active; });
        const qint64 t0 = player->clock.elapsed();
        QCoro::waitFor(tts.speak(kReply, QStringLiteral("zh-CN")));
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        sentences = int(player->playStartMs.size());
        latencies << double(player->playStartMs.first() - t0);
        for (int i = 1; i < player->playStartMs.size(); ++i)
            gaps << double(player->playStartMs[i] - player->playEndMs[i - 1]);
    }
#ifdef QUILLO_KOKORO_FIXTURE
    measureHeard();
#endif
    const double latency = median(latencies);
    const double gap = median(gaps);
    const double worstGap = *std::max_element(gaps.begin(), gaps.end());
    std::printf("reply: %d sentences, render %d ms each, %d runs\n", sentences, kRenderMs, kRuns);
    std::printf("first audio after hand-over: median %.1f ms\n", latency);
    std::printf("gap between sentences: median %.1f ms, worst %.1f ms\n", gap, worstGap);
    std::printf("ratio: %.3f\n", latency / kRenderMs);
    return 0;
}
