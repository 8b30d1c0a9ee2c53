/*
 * Implements the recognition worker's engine. load() reads the three paths from the start message,
 * checks the token table, test-loads the detector model, builds the recogniser and warms it with
 * one silent decode. answer() then decodes each request's samples through a fresh stream and
 * replies with the text. vadConfig and recognizerConfig fill zero-initialised config structs whose
 * strings point into buffers the caller keeps alive. runAsrWorker hands a stack-held engine to
 * runWorkerLoop together with the port and library path.
 */
#include "worker/asr_worker.h"

#include "worker/worker_loop.h"

#include <QByteArray>
#include <QFile>

#include <exception>
#include <limits>
#include <vector>

namespace asrworker {

sherpa::VadModelConfig vadConfig(const char *modelPath)
{
    // Value-initialising zeroes every field not set below, including the whole ten_vad block and
    // any padding, which the runtime reads as defaults.
    sherpa::VadModelConfig config{};
    config.silero_vad.model = modelPath;
    config.silero_vad.threshold = 0.5f;
    config.silero_vad.min_silence_duration = 0.5f;
    config.silero_vad.min_speech_duration = 0.2f;
    // checkVadModel feeds exactly one window of this many samples.
    config.silero_vad.window_size = 512;
    config.silero_vad.max_speech_duration = 5.0f;
    config.sample_rate = kSampleRate;
    config.num_threads = 1;
    config.provider = "cpu";
    config.debug = 0;
    // ten_vad stays empty: no second detector.
    return config;
}

sherpa::OfflineRecognizerConfig recognizerConfig(const char *modelPath, const char *tokensPath)
{
    // Zeroed, so the hr block and every other model family's block stay null.
    sherpa::OfflineRecognizerConfig config{};
    config.feat_config.sample_rate = kSampleRate;
    config.feat_config.feature_dim = 80;
    config.model_config.sense_voice.model = modelPath;
    // An empty language is one of the values the runtime accepts; a value outside its list makes
    // creation fail.
    config.model_config.sense_voice.language = "";
    config.model_config.sense_voice.use_itn = 0;
    config.model_config.tokens = tokensPath;
    config.model_config.num_threads = 1;
    config.model_config.provider = "cpu";
    config.model_config.debug = 0;
    config.model_config.model_type = "";
    config.model_config.modeling_unit = "";
    config.model_config.bpe_vocab = "";
    config.lm_config.model = "";
    config.lm_config.scale = 1.0f;
    config.decoding_method = "greedy_search";
    config.max_active_paths = 4;
    config.hotwords_file = "";
    config.hotwords_score = 1.5f;
    config.rule_fsts = "";
    config.rule_fars = "";
    config.blank_penalty = 0.0f;
    return config;
}

std::optional<QString> checkTokens(const QString &path)
{
    // An unreadable or absent file returns an error message naming the path before any line is
    // parsed.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取语音识别词表：%1").arg(path);
    // A real table has thousands of "<symbol> <id>" lines; the library accepts even an empty one
    // and then decodes every segment to nothing.
    int entries = 0;
    // Stops as soon as kMinTokens entries are seen: with kMinTokens = 2 only the first two
    // non-blank lines are checked, not the whole file.
    while (!file.atEnd() && entries < kMinTokens) {
        // Reads at most 4096 bytes at a time; trimming drops the newline and surrounding
        // whitespace, so a whitespace-only line is skipped without counting.
        const QByteArray line = file.readLine(4096).trimmed();
        if (line.isEmpty())
            continue;
        const QList<QByteArray> parts = line.split(' ');
        bool numeric = false;
        // The id is the last space-separated field: "abc 17" gives ["abc", "17"] and passes, "abc"
        // alone fails the size test, and "abc x" fails the numeric test.
        parts.last().toLongLong(&numeric);
        if (parts.size() < 2 || !numeric)
            return QStringLiteral("语音识别词表已损坏：%1").arg(path);
        ++entries;
    }
    // Reached when the file ends first: an empty file, or one with a single valid entry.
    if (entries < kMinTokens)
        return QStringLiteral("语音识别词表不完整：%1").arg(path);
    return std::nullopt;
}

} // namespace asrworker

namespace {

// Runs one waveform through a fresh stream. False when the library gives no stream or result.
bool recognise(const SherpaOnnxLibrary &lib, const sherpa::OfflineRecognizer *recognizer, int sampleRate,
               const float *samples, qsizetype count, QString *text)
{
    // Rejects a non-positive rate, a negative count, or a count too large for the runtime's
    // int32_t length before anything is created.
    if (sampleRate <= 0 || count < 0 || count > std::numeric_limits<int32_t>::max())
        return false;
    // A fresh stream per call keeps decodes from sharing state; every path past this point
    // destroys it.
    const sherpa::OfflineStream *stream = lib.createOfflineStream(recognizer);
    if (!stream)
        return false;
    lib.acceptWaveformOffline(stream, sampleRate, samples, int32_t(count));
    lib.decodeOfflineStream(recognizer, stream);
    const sherpa::OfflineRecognizerResult *result = lib.getOfflineStreamResult(stream);
    // Success only means a result came back; an empty text still counts as success.
    const bool ok = result != nullptr;
    if (result) {
        if (text)
            *text = QString::fromUtf8(result->text ? result->text : "");
        // The result is released before the stream it came from.
        lib.destroyOfflineRecognizerResult(result);
    }
    lib.destroyOfflineStream(stream);
    return ok;
}

// Loads the detector model once, exactly as the service will, and runs one window through it:
// a file that makes the library end the process does so here, in the worker.
bool checkVadModel(const SherpaOnnxLibrary &lib, const QByteArray &path)
{
    // The config points into `path`, which the caller keeps alive for the whole check.
    const sherpa::VadModelConfig config = asrworker::vadConfig(path.constData());
    const sherpa::VoiceActivityDetector *vad = lib.createVoiceActivityDetector(&config, asrworker::kVadBufferSeconds);
    if (!vad)
        return false;
    // One window of zeros, matching the 512-sample window in vadConfig, so the model really runs
    // once.
    const std::vector<float> window(512, 0.0f);
    lib.voiceActivityDetectorAcceptWaveform(vad, window.data(), int32_t(window.size()));
    lib.destroyVoiceActivityDetector(vad);
    return true;
}

// The SenseVoice recogniser, answering "decode" with the text of the segment.
class AsrEngine : public WorkerEngine
{
public:
    QLatin1String requestCommand() const override { return QLatin1String("decode"); }

    std::optional<QString> load(const SherpaOnnxLibrary &lib, const WorkerMessage &start) override
    {
        // Kept for answer() and unload(), so the library object must outlive this engine.
        m_lib = &lib;
        const QByteArray modelPath = start.string(QStringLiteral("modelPath")).toUtf8();
        const QByteArray tokensPath = start.string(QStringLiteral("tokensPath")).toUtf8();
        const QByteArray vadModelPath = start.string(QStringLiteral("vadModelPath")).toUtf8();
        // Checked before any model loads, because an empty table would load and then decode every
        // segment to nothing.
        if (const std::optional<QString> broken = asrworker::checkTokens(QString::fromUtf8(tokensPath)))
            return broken;
        // The detector check is skipped when the start message gave no path.
        if (!vadModelPath.isEmpty() && !checkVadModel(lib, vadModelPath))
            return QStringLiteral("无法加载语音活动检测模型：%1").arg(QString::fromUtf8(vadModelPath));
        const sherpa::OfflineRecognizerConfig config =
            asrworker::recognizerConfig(modelPath.constData(), tokensPath.constData());
        // modelPath and tokensPath are still alive here, as the strings in `config` must outlive
        // it.
        m_recognizer = createOrNull([&] { return lib.createOfflineRecognizer(&config); });
        if (!m_recognizer)
            return QStringLiteral("无法加载语音识别模型：%1").arg(QString::fromUtf8(modelPath));

        // Warm-up: the first decode pays for lazy initialisation; do it before "ready". Its
        // failure does not matter.
        try {
            // 1600 zero samples, a tenth of a second at 16 kHz.
            const std::vector<float> silence(1600, 0.0f);
            // The text is discarded, and any exception is swallowed by the catch below, so warm-up
            // never turns a good load into an error.
            recognise(lib, m_recognizer, asrworker::kSampleRate, silence.data(), qsizetype(silence.size()), nullptr);
        } catch (...) {
        }
        return std::nullopt;
    }

    std::optional<WorkerMessage> answer(const WorkerMessage &request) override
    {
        // Out-of-range rates are refused here rather than handed to the resampler.
        const qint64 rate = request.integer(QStringLiteral("sampleRate"), asrworker::kSampleRate);
        // A missing sampleRate falls back to 16000. For example 48000 passes, while 0, a negative
        // rate or 500000 becomes 0, which recognise() refuses.
        const int sampleRate = rate > 0 && rate <= 384000 ? int(rate) : 0;
        QString text;
        // A negative id or a failed decode makes answer() return no message.
        if (request.id() < 0
            || !recognise(*m_lib, m_recognizer, sampleRate, request.samples.constData(), request.samples.size(), &text))
            return std::nullopt;
        return WorkerMessage({{QStringLiteral("text"), text}});
    }

    // Releases the recogniser created in load() through the same library table.
    void unload() override { m_lib->destroyOfflineRecognizer(m_recognizer); }

private:
    // Both set by load() and read by answer() and unload().
    const SherpaOnnxLibrary *m_lib = nullptr;
    const sherpa::OfflineRecognizer *m_recognizer = nullptr;
};

} // namespace

int runAsrWorker(WorkerPort &port, const QString &libraryPath)
{
    // Lives on this stack frame, so the engine ends when runWorkerLoop returns.
    AsrEngine engine;
    return runWorkerLoop(port, libraryPath, engine);
}
