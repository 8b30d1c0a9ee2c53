#include "worker/tts_worker.h"

#include "worker/worker_loop.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace ttsworker {

int threadCount(int processors)
{
    const int p = std::max(processors, 1);
    return p <= 2 ? p : std::min(p - 1, 6);
}

sherpa::OfflineTtsConfig ttsConfig(const char *model, const char *voices, const char *tokens,
                                   const char *dataDir, const char *lexicon, int numThreads)
{
    // Zero everywhere else: the other model families stay empty.
    sherpa::OfflineTtsConfig config{};
    config.model.kokoro.model = model;
    config.model.kokoro.voices = voices;
    config.model.kokoro.tokens = tokens;
    config.model.kokoro.data_dir = dataDir;
    config.model.kokoro.length_scale = 1.0f;
    config.model.kokoro.lexicon = lexicon;
    config.model.kokoro.lang = "";
    config.model.num_threads = numThreads;
    config.model.debug = 0;
    config.model.provider = "cpu";
    config.rule_fsts = "";
    config.rule_fars = "";
    // The caller has already cut the text into sentences.
    config.max_num_sentences = 1;
    config.silence_scale = 0.2f;
    return config;
}

sherpa::GenerationConfig generationConfig(float speed)
{
    sherpa::GenerationConfig config{};
    config.silence_scale = 0.2f;
    config.speed = speed;
    config.sid = 0;
    config.reference_audio = nullptr;
    config.reference_audio_len = 0;
    config.reference_sample_rate = 0;
    config.reference_text = nullptr;
    config.num_steps = 5;
    config.extra = nullptr;
    return config;
}

} // namespace ttsworker

namespace {

void log(const QString &line)
{
    // stdout carries the frames; the console line goes to stderr, which the app passes through.
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// Renders one text. False when the library gives no audio (it reports failures as NULL).
bool render(const SherpaOnnxLibrary &lib, const sherpa::OfflineTts *tts, const QString &text, float speed,
            QList<float> *samples, int *sampleRate)
{
    const QByteArray utf8 = text.toUtf8();
    const sherpa::GenerationConfig config = ttsworker::generationConfig(speed);
    const sherpa::GeneratedAudio *audio = lib.offlineTtsGenerateWithConfig(tts, utf8.constData(), &config, nullptr, nullptr);
    if (!audio)
        return false;
    if (samples) {
        const int n = std::max(audio->n, 0);
        samples->resize(n);
        if (n > 0 && audio->samples)
            std::copy(audio->samples, audio->samples + n, samples->begin());
    }
    if (sampleRate)
        *sampleRate = audio->sample_rate;
    lib.destroyOfflineTtsGeneratedAudio(audio);
    return true;
}

// The Kokoro synthesiser, answering "speak" with the rendered samples and their rate.
class TtsEngine : public WorkerEngine
{
public:
    QLatin1String requestCommand() const override { return QLatin1String("speak"); }

    std::optional<QString> load(const SherpaOnnxLibrary &lib, const WorkerMessage &start) override
    {
        m_lib = &lib;
        const QByteArray model = start.string(QStringLiteral("model")).toUtf8();
        const QByteArray voices = start.string(QStringLiteral("voices")).toUtf8();
        const QByteArray tokens = start.string(QStringLiteral("tokens")).toUtf8();
        const QByteArray dataDir = start.string(QStringLiteral("dataDir")).toUtf8();
        const QByteArray lexicon = start.string(QStringLiteral("lexicon")).toUtf8();
        const sherpa::OfflineTtsConfig config = ttsworker::ttsConfig(
            model.constData(), voices.constData(), tokens.constData(), dataDir.constData(), lexicon.constData(),
            ttsworker::threadCount(QThread::idealThreadCount()));
        m_tts = createOrNull([&] { return lib.createOfflineTts(&config); });
        if (!m_tts)
            return QStringLiteral("无法加载语音合成模型：%1").arg(QString::fromUtf8(model));

        // The first rendering pays for the model's lazy set-up; do it before "ready" so that the
        // learner's first sentence does not.
        QElapsedTimer stopwatch;
        stopwatch.start();
        bool ok = false;
        try {
            ok = render(lib, m_tts, QStringLiteral("你好，欢迎"), 1.0f, nullptr, nullptr);
        } catch (...) {
            ok = false;
        }
        if (ok)
            log(QStringLiteral("[TTS] warmup generate done in %1ms").arg(stopwatch.elapsed()));
        else
            log(QStringLiteral("[TTS] warmup generate failed"));
        return std::nullopt;
    }

    // Whatever was asked is rendered, even after a "stop": the app drops stale answers.
    std::optional<WorkerMessage> answer(const WorkerMessage &request) override
    {
        const float speed = float(request.number(QStringLiteral("speed"), 1.0));
        QList<float> samples;
        int sampleRate = 0;
        if (!render(*m_lib, m_tts, request.string(QStringLiteral("text")), speed, &samples, &sampleRate))
            return std::nullopt;
        return WorkerMessage({{QStringLiteral("sampleRate"), qint64(sampleRate)}}, std::move(samples));
    }

    void unload() override { m_lib->destroyOfflineTts(m_tts); }

private:
    const SherpaOnnxLibrary *m_lib = nullptr;
    const sherpa::OfflineTts *m_tts = nullptr;
};

} // namespace

int runTtsWorker(WorkerPort &port, const QString &libraryPath)
{
    TtsEngine engine;
    return runWorkerLoop(port, libraryPath, engine);
}
