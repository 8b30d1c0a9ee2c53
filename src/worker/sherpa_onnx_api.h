/*
 * Declares the sherpa-onnx C types, a function-pointer table matching its exports, and
 * SherpaOnnxLibrary, which fills that table at run time. The structs follow the runtime's field
 * order exactly, and the static_asserts pin each size and offset, so a change to a member's type
 * or position stops the build instead of misreading memory in the runtime. Callers zero-initialise
 * a config, set the fields they need, and pass its address through a table pointer; each handle or
 * result the runtime returns is released through its matching destroy pointer before the library
 * is unloaded.
 */
#pragma once

// Our own declarations of the part of the sherpa-onnx C API that Quillo uses, written from the
// measured ABI of the pinned runtime (sherpa-onnx 1.13.8, LP64 and LLP64 alike). The library is
// never linked: SherpaOnnxLibrary loads it at run time from the lib folder beside the executable
// and resolves every function into the typed pointers below.
//
// Zero-initialise every config struct (`sherpa::OfflineRecognizerConfig config{};`): the library
// reads NULL pointers and 0 numbers as "use the default".
//
// Several bad-model conditions make the library end the whole process (status 255). Load models
// only inside the speech worker process, or after the worker has loaded the same files once.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace sherpa {

// ---- Opaque handles -----------------------------------------------------------------------------
struct VoiceActivityDetector;
// Like the detector above, these are declared but never defined: they are only held as pointers
// the runtime hands out and takes back.
struct CircularBuffer;
struct OfflineRecognizer;
struct OfflineStream;
struct OfflineTts;

// ---- Voice activity detection ------------------------------------------------------------------
struct SileroVadModelConfig {
    // A path the runtime reads through this pointer, so its storage must outlive the config.
    const char *model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    // In samples; vadConfig sets 512 at 16 kHz, 32 ms per window.
    int32_t window_size;
    float max_speech_duration;
};

// The detector's settings, passed to createVoiceActivityDetector together with a buffer length in
// seconds.
struct VadModelConfig {
    SileroVadModelConfig silero_vad;
    int32_t sample_rate;
    int32_t num_threads;
    const char *provider;
    int32_t debug;
    SileroVadModelConfig ten_vad; // same layout as the Silero block
};

// One detected stretch of speech: `n` samples at `samples`, beginning at sample index `start`.
struct SpeechSegment {
    int32_t start; // absolute sample index since creation/reset
    float *samples;
    int32_t n;
};

// ---- Offline recognition -----------------------------------------------------------------------
struct FeatureConfig {
    // recognizerConfig sets 16000 and 80 here; FeatureConfig is 8 bytes, which places model_config
    // at offset 8.
    int32_t sample_rate;
    int32_t feature_dim;
};

// recognizerConfig fills only the SenseVoice block and leaves this and every other model family's
// block zeroed.
struct OfflineTransducerModelConfig { const char *encoder; const char *decoder; const char *joiner; };
struct OfflineParaformerModelConfig { const char *model; };
struct OfflineNemoEncDecCtcModelConfig { const char *model; };
// Four pointers and three int32_t: 32 + 12 = 44 bytes, padded to the 48 asserted below.
struct OfflineWhisperModelConfig {
    const char *encoder;
    const char *decoder;
    const char *language;
    const char *task;
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};
struct OfflineTdnnModelConfig { const char *model; };
// recognizerConfig sets use_itn to 0; the struct is 8 + 8 + 4 bytes, padded to 24, which places
// moonshine at 152 + 24 = 176.
struct OfflineSenseVoiceModelConfig {
    const char *model;
    const char *language; // "" | auto | zh | en | ja | ko | yue; anything else fails creation
    int32_t use_itn;
};
struct OfflineMoonshineModelConfig {
    const char *preprocessor;
    const char *encoder;
    const char *uncached_decoder;
    const char *cached_decoder;
    const char *merged_decoder;
};
struct OfflineFireRedAsrModelConfig { const char *encoder; const char *decoder; };
struct OfflineDolphinModelConfig { const char *model; };
struct OfflineZipformerCtcModelConfig { const char *model; };
struct OfflineCanaryModelConfig {
    const char *encoder;
    const char *decoder;
    const char *src_lang;
    const char *tgt_lang;
    int32_t use_pnc;
};
struct OfflineWenetCtcModelConfig { const char *model; };
struct OfflineOmnilingualModelConfig { const char *model; };
struct OfflineMedAsrModelConfig { const char *model; };
// Six pointers (48 bytes), four 4-byte values (48..64), language at 64, itn at 72 with 4 bytes of
// padding, and hotwords at 80, giving the asserted 88.
struct OfflineFunAsrNanoModelConfig {
    const char *encoder_adaptor;
    const char *llm;
    const char *embedding;
    const char *tokenizer;
    const char *system_prompt;
    const char *user_prompt;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char *language;
    int32_t itn;
    const char *hotwords;
};
struct OfflineFireRedAsrCtcModelConfig { const char *model; };
// Four pointers (32 bytes), five 4-byte values at 32..52, 4 bytes of padding, then hotwords at 56,
// giving 64.
struct OfflineQwen3AsrModelConfig {
    const char *conv_frontend;
    const char *encoder;
    const char *decoder;
    const char *tokenizer;
    int32_t max_total_len;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    const char *hotwords;
};
// Three pointers and two int32_t: 24 + 8 = 32 bytes with no padding.
struct OfflineCohereTranscribeModelConfig {
    const char *encoder;
    const char *decoder;
    const char *language;
    int32_t use_punct;
    int32_t use_itn;
};

// The member order follows the runtime rather than any grouping; the asserts below pin each
// member's offset and the whole struct at 504 bytes.
struct OfflineModelConfig {
    OfflineTransducerModelConfig transducer;
    OfflineParaformerModelConfig paraformer;
    OfflineNemoEncDecCtcModelConfig nemo_ctc;
    OfflineWhisperModelConfig whisper;
    OfflineTdnnModelConfig tdnn;
    // The token table path that checkTokens reads before the recogniser is built.
    const char *tokens;
    int32_t num_threads;
    int32_t debug;
    const char *provider;
    const char *model_type;
    const char *modeling_unit;
    const char *bpe_vocab;
    const char *telespeech_ctc;
    OfflineSenseVoiceModelConfig sense_voice;
    OfflineMoonshineModelConfig moonshine;
    OfflineFireRedAsrModelConfig fire_red_asr;
    OfflineDolphinModelConfig dolphin;
    OfflineZipformerCtcModelConfig zipformer_ctc;
    OfflineCanaryModelConfig canary;
    OfflineWenetCtcModelConfig wenet_ctc;
    OfflineOmnilingualModelConfig omnilingual;
    OfflineMedAsrModelConfig medasr;
    OfflineFunAsrNanoModelConfig funasr_nano;
    OfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
    OfflineQwen3AsrModelConfig qwen3_asr;
    OfflineCohereTranscribeModelConfig cohere_transcribe;
};

// A pointer and a float, 16 bytes with padding, filling offsets 512..528 of the recogniser config.
struct OfflineLMConfig {
    const char *model;
    float scale;
};

// Three pointers, 24 bytes at offset 584, which brings OfflineRecognizerConfig to the asserted
// 608.
struct HomophoneReplacerConfig {
    const char *dict_dir;
    const char *lexicon;
    const char *rule_fsts;
};

// feat_config takes 0..8 and model_config 8..512, so every later field sits 512 bytes or more into
// the struct.
struct OfflineRecognizerConfig {
    FeatureConfig feat_config;
    OfflineModelConfig model_config;
    OfflineLMConfig lm_config;
    const char *decoding_method;
    int32_t max_active_paths;
    const char *hotwords_file;
    // A float at 552 followed by 4 bytes of padding before the rule_fsts pointer at 560.
    float hotwords_score;
    const char *rule_fsts;
    const char *rule_fars;
    // At 576, then 4 bytes of padding so that the hr pointers start at 584.
    float blank_penalty;
    HomophoneReplacerConfig hr;
};

// Owned by the runtime until destroyOfflineRecognizerResult; recognise() reads only `text`, as
// UTF-8.
struct OfflineRecognizerResult {
    const char *text;
    float *timestamps;
    int32_t count;
    const char *tokens;
    const char *const *tokens_arr;
    const char *json;
    const char *lang;
    const char *emotion;
    const char *event;
    float *durations;
    float *ys_log_probs;
    const float *segment_timestamps;
    const float *segment_durations;
    const char *segment_texts;
    const char *const *segment_texts_arr;
    int32_t segment_count;
};

// ---- Offline text to speech --------------------------------------------------------------------
struct OfflineTtsVitsModelConfig {
    // Four pointers (32 bytes), three floats (32..44), 4 bytes of padding, then dict_dir at 48,
    // giving 56.
    const char *model;
    const char *lexicon;
    const char *tokens;
    const char *data_dir;
    float noise_scale;
    float noise_scale_w;
    float length_scale;
    const char *dict_dir;
};
struct OfflineTtsMatchaModelConfig {
    const char *acoustic_model;
    const char *vocoder;
    const char *lexicon;
    const char *tokens;
    const char *data_dir;
    float noise_scale;
    float length_scale;
    const char *dict_dir;
};
// Sits at offset 128 of OfflineTtsModelConfig; its members' absolute offsets are asserted below, 8
// bytes apart except that the float at 160 is padded to 8.
struct OfflineTtsKokoroModelConfig {
    const char *model;
    const char *voices;
    const char *tokens;
    const char *data_dir;
    float length_scale;
    const char *dict_dir; // unused by the library
    const char *lexicon;  // comma-separated list of lexicon files
    const char *lang;
};
struct OfflineTtsKittenModelConfig {
    const char *model;
    const char *voices;
    const char *tokens;
    const char *data_dir;
    float length_scale;
};
struct OfflineTtsZipvoiceModelConfig {
    const char *tokens;
    const char *encoder;
    const char *decoder;
    const char *vocoder;
    const char *data_dir;
    const char *lexicon;
    float feat_scale;
    float t_shift;
    float target_rms;
    float guidance_scale;
};
struct OfflineTtsPocketModelConfig {
    const char *lm_flow;
    const char *lm_main;
    const char *encoder;
    const char *decoder;
    const char *text_conditioner;
    const char *vocab_json;
    const char *token_scores_json;
    int32_t voice_embedding_cache_capacity;
};
struct OfflineTtsSupertonicModelConfig {
    const char *duration_predictor;
    const char *text_encoder;
    const char *vector_estimator;
    const char *vocoder;
    const char *tts_json;
    const char *unicode_indexer;
    const char *voice_style;
};

// vits occupies 0..56, so num_threads and debug share 56..64 and provider sits at 64.
struct OfflineTtsModelConfig {
    OfflineTtsVitsModelConfig vits;
    int32_t num_threads;
    int32_t debug;
    const char *provider;
    OfflineTtsMatchaModelConfig matcha;
    OfflineTtsKokoroModelConfig kokoro;
    OfflineTtsKittenModelConfig kitten;
    OfflineTtsZipvoiceModelConfig zipvoice;
    OfflineTtsPocketModelConfig pocket;
    OfflineTtsSupertonicModelConfig supertonic;
};

// The model block is 416 bytes, so rule_fsts is at 416 and the float silence_scale at 440 is
// padded to the asserted 448.
struct OfflineTtsConfig {
    OfflineTtsModelConfig model;
    const char *rule_fsts;
    int32_t max_num_sentences;
    const char *rule_fars;
    float silence_scale;
};

// Two floats and sid fill 0..12, then 4 bytes of padding so reference_audio starts at 16.
struct GenerationConfig {
    float silence_scale; // exactly 0.2 means "use OfflineTtsConfig.silence_scale"
    float speed;
    int32_t sid;
    const float *reference_audio;
    int32_t reference_audio_len;
    int32_t reference_sample_rate;
    const char *reference_text;
    int32_t num_steps;
    const char *extra; // JSON object; Kokoro reads {"lang": "<espeak voice>"}
};

// One pointer and two int32_t, 16 bytes with no padding.
struct GeneratedAudio {
    const float *samples;
    int32_t n;
    int32_t sample_rate;
};

// Called once per rendered sentence; the samples are valid only during the call. Return 0 to stop.
using TtsProgressCallback = int32_t (*)(const float *samples, int32_t n, float progress, void *arg);

// ---- Layout checks (offsets measured against the pinned binary) --------------------------------
static_assert(sizeof(void *) == 8, "the speech runtime is 64-bit only");
// Every offset below assumes 8-byte pointers and 4-byte int32_t and float. For example,
// SileroVadModelConfig is an 8-byte pointer, four 4-byte values at 8..24, max_speech_duration at
// 24, and 4 bytes of padding, giving 32.
static_assert(sizeof(SileroVadModelConfig) == 32);
static_assert(offsetof(SileroVadModelConfig, threshold) == 8);
static_assert(offsetof(SileroVadModelConfig, min_silence_duration) == 12);
static_assert(offsetof(SileroVadModelConfig, min_speech_duration) == 16);
static_assert(offsetof(SileroVadModelConfig, window_size) == 20);
static_assert(offsetof(SileroVadModelConfig, max_speech_duration) == 24);
// silero_vad takes 0..32, two int32_t fill 32..40, provider is at 40, debug at 48 with 4 bytes of
// padding, and ten_vad at 56..88.
static_assert(sizeof(VadModelConfig) == 88);
static_assert(offsetof(VadModelConfig, sample_rate) == 32);
static_assert(offsetof(VadModelConfig, num_threads) == 36);
static_assert(offsetof(VadModelConfig, provider) == 40);
static_assert(offsetof(VadModelConfig, debug) == 48);
static_assert(offsetof(VadModelConfig, ten_vad) == 56);
// start at 0, 4 bytes of padding, the samples pointer at 8, n at 16, and 4 bytes of trailing
// padding, giving 24.
static_assert(sizeof(SpeechSegment) == 24);
static_assert(offsetof(SpeechSegment, samples) == 8);
static_assert(offsetof(SpeechSegment, n) == 16);

// transducer is three pointers, 24 bytes, which puts paraformer at 24.
static_assert(sizeof(OfflineModelConfig) == 504);
static_assert(offsetof(OfflineModelConfig, paraformer) == 24);
static_assert(offsetof(OfflineModelConfig, nemo_ctc) == 32);
static_assert(offsetof(OfflineModelConfig, whisper) == 40);
static_assert(sizeof(OfflineWhisperModelConfig) == 48);
static_assert(offsetof(OfflineModelConfig, tdnn) == 88);
static_assert(offsetof(OfflineModelConfig, tokens) == 96);
static_assert(offsetof(OfflineModelConfig, num_threads) == 104);
static_assert(offsetof(OfflineModelConfig, debug) == 108);
static_assert(offsetof(OfflineModelConfig, provider) == 112);
static_assert(offsetof(OfflineModelConfig, model_type) == 120);
static_assert(offsetof(OfflineModelConfig, modeling_unit) == 128);
static_assert(offsetof(OfflineModelConfig, bpe_vocab) == 136);
static_assert(offsetof(OfflineModelConfig, telespeech_ctc) == 144);
static_assert(offsetof(OfflineModelConfig, sense_voice) == 152);
// language is the second pointer of the SenseVoice block: 152 + 8 = 160.
static_assert(offsetof(OfflineModelConfig, sense_voice) + offsetof(OfflineSenseVoiceModelConfig, language) == 160);
static_assert(offsetof(OfflineModelConfig, sense_voice) + offsetof(OfflineSenseVoiceModelConfig, use_itn) == 168);
// moonshine's five pointers take 176..216, where fire_red_asr begins.
static_assert(offsetof(OfflineModelConfig, moonshine) == 176);
static_assert(offsetof(OfflineModelConfig, fire_red_asr) == 216);
static_assert(offsetof(OfflineModelConfig, dolphin) == 232);
static_assert(offsetof(OfflineModelConfig, zipformer_ctc) == 240);
static_assert(offsetof(OfflineModelConfig, canary) == 248);
static_assert(sizeof(OfflineCanaryModelConfig) == 40);
static_assert(offsetof(OfflineModelConfig, wenet_ctc) == 288);
static_assert(offsetof(OfflineModelConfig, omnilingual) == 296);
static_assert(offsetof(OfflineModelConfig, medasr) == 304);
static_assert(offsetof(OfflineModelConfig, funasr_nano) == 312);
static_assert(sizeof(OfflineFunAsrNanoModelConfig) == 88);
static_assert(offsetof(OfflineModelConfig, fire_red_asr_ctc) == 400);
static_assert(offsetof(OfflineModelConfig, qwen3_asr) == 408);
static_assert(sizeof(OfflineQwen3AsrModelConfig) == 64);
static_assert(offsetof(OfflineModelConfig, cohere_transcribe) == 472);
static_assert(sizeof(OfflineCohereTranscribeModelConfig) == 32);

// Together these pin every field the worker sets, so a reordered member fails here before a wrong
// value reaches the runtime.
static_assert(sizeof(OfflineRecognizerConfig) == 608);
static_assert(offsetof(OfflineRecognizerConfig, model_config) == 8);
static_assert(offsetof(OfflineRecognizerConfig, lm_config) == 512);
static_assert(offsetof(OfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(OfflineRecognizerConfig, max_active_paths) == 536);
static_assert(offsetof(OfflineRecognizerConfig, hotwords_file) == 544);
static_assert(offsetof(OfflineRecognizerConfig, hotwords_score) == 552);
static_assert(offsetof(OfflineRecognizerConfig, rule_fsts) == 560);
static_assert(offsetof(OfflineRecognizerConfig, rule_fars) == 568);
static_assert(offsetof(OfflineRecognizerConfig, blank_penalty) == 576);
static_assert(offsetof(OfflineRecognizerConfig, hr) == 584);

// segment_count at 120 plus 4 bytes of padding gives 128.
static_assert(sizeof(OfflineRecognizerResult) == 128);
static_assert(offsetof(OfflineRecognizerResult, timestamps) == 8);
// count is an int32_t at 16, followed by 4 bytes of padding before the tokens pointer at 24.
static_assert(offsetof(OfflineRecognizerResult, count) == 16);
static_assert(offsetof(OfflineRecognizerResult, tokens) == 24);
static_assert(offsetof(OfflineRecognizerResult, tokens_arr) == 32);
static_assert(offsetof(OfflineRecognizerResult, json) == 40);
static_assert(offsetof(OfflineRecognizerResult, lang) == 48);
static_assert(offsetof(OfflineRecognizerResult, emotion) == 56);
static_assert(offsetof(OfflineRecognizerResult, event) == 64);
static_assert(offsetof(OfflineRecognizerResult, durations) == 72);
static_assert(offsetof(OfflineRecognizerResult, ys_log_probs) == 80);
static_assert(offsetof(OfflineRecognizerResult, segment_timestamps) == 88);
static_assert(offsetof(OfflineRecognizerResult, segment_durations) == 96);
static_assert(offsetof(OfflineRecognizerResult, segment_texts) == 104);
static_assert(offsetof(OfflineRecognizerResult, segment_texts_arr) == 112);
static_assert(offsetof(OfflineRecognizerResult, segment_count) == 120);

static_assert(sizeof(OfflineTtsVitsModelConfig) == 56);
// supertonic at 360 plus its 56 bytes gives 416.
static_assert(sizeof(OfflineTtsModelConfig) == 416);
static_assert(offsetof(OfflineTtsModelConfig, num_threads) == 56);
static_assert(offsetof(OfflineTtsModelConfig, debug) == 60);
static_assert(offsetof(OfflineTtsModelConfig, provider) == 64);
static_assert(offsetof(OfflineTtsModelConfig, matcha) == 72);
static_assert(offsetof(OfflineTtsModelConfig, kokoro) == 128);
static_assert(offsetof(OfflineTtsModelConfig, kokoro) + offsetof(OfflineTtsKokoroModelConfig, voices) == 136);
static_assert(offsetof(OfflineTtsModelConfig, kokoro) + offsetof(OfflineTtsKokoroModelConfig, tokens) == 144);
static_assert(offsetof(OfflineTtsModelConfig, kokoro) + offsetof(OfflineTtsKokoroModelConfig, data_dir) == 152);
static_assert(offsetof(OfflineTtsModelConfig, kokoro) + offsetof(OfflineTtsKokoroModelConfig, length_scale) == 160);
static_assert(offsetof(OfflineTtsModelConfig, kokoro) + offsetof(OfflineTtsKokoroModelConfig, dict_dir) == 168);
static_assert(offsetof(OfflineTtsModelConfig, kokoro) + offsetof(OfflineTtsKokoroModelConfig, lexicon) == 176);
static_assert(offsetof(OfflineTtsModelConfig, kokoro) + offsetof(OfflineTtsKokoroModelConfig, lang) == 184);
static_assert(offsetof(OfflineTtsModelConfig, kitten) == 192);
static_assert(offsetof(OfflineTtsModelConfig, zipvoice) == 232);
static_assert(offsetof(OfflineTtsModelConfig, pocket) == 296);
static_assert(offsetof(OfflineTtsModelConfig, supertonic) == 360);
static_assert(sizeof(OfflineTtsSupertonicModelConfig) == 56);
// OfflineTtsConfig starts with the 416-byte model block, so its own fields begin at 416.
static_assert(sizeof(OfflineTtsConfig) == 448);
static_assert(offsetof(OfflineTtsConfig, rule_fsts) == 416);
static_assert(offsetof(OfflineTtsConfig, max_num_sentences) == 424);
static_assert(offsetof(OfflineTtsConfig, rule_fars) == 432);
static_assert(offsetof(OfflineTtsConfig, silence_scale) == 440);

// extra is the last pointer, at 48, giving 56.
static_assert(sizeof(GenerationConfig) == 56);
static_assert(offsetof(GenerationConfig, speed) == 4);
static_assert(offsetof(GenerationConfig, sid) == 8);
static_assert(offsetof(GenerationConfig, reference_audio) == 16);
// reference_audio_len and reference_sample_rate share one 8-byte slot, 24..32, with no padding.
static_assert(offsetof(GenerationConfig, reference_audio_len) == 24);
static_assert(offsetof(GenerationConfig, reference_sample_rate) == 28);
static_assert(offsetof(GenerationConfig, reference_text) == 32);
static_assert(offsetof(GenerationConfig, num_steps) == 40);
static_assert(offsetof(GenerationConfig, extra) == 48);
// samples at 0, n at 8, sample_rate at 12.
static_assert(sizeof(GeneratedAudio) == 16);
static_assert(offsetof(GeneratedAudio, n) == 8);
static_assert(offsetof(GeneratedAudio, sample_rate) == 12);

} // namespace sherpa

// The typed function table of the runtime; all null until SherpaOnnxLibrary has loaded it.
struct SherpaOnnxFunctions
{
    // Misc
    const char *(*versionString)() = nullptr;
    // Like versionString, each returns a string owned by the runtime.
    const char *(*gitSha1)() = nullptr;
    const char *(*gitDate)() = nullptr;
    const char *(*onnxruntimeVersion)() = nullptr; // optional: null before 1.13.5

    // Circular buffer (indices are absolute sample counts since creation/reset)
    const sherpa::CircularBuffer *(*createCircularBuffer)(int32_t capacity) = nullptr; // capacity must be > 0
    // Handles come back as pointers to const and are passed back the same way to every call,
    // including destroy.
    void (*destroyCircularBuffer)(const sherpa::CircularBuffer *) = nullptr;
    // Appends n samples starting at `samples`.
    void (*circularBufferPush)(const sherpa::CircularBuffer *, const float *samples, int32_t n) = nullptr;
    // Returns a copy to free with circularBufferFree, or null when the range is out of bounds.
    const float *(*circularBufferGet)(const sherpa::CircularBuffer *, int32_t startIndex, int32_t n) = nullptr;
    void (*circularBufferFree)(const float *) = nullptr;
    void (*circularBufferPop)(const sherpa::CircularBuffer *, int32_t n) = nullptr;
    int32_t (*circularBufferSize)(const sherpa::CircularBuffer *) = nullptr;
    int32_t (*circularBufferHead)(const sherpa::CircularBuffer *) = nullptr;
    void (*circularBufferReset)(const sherpa::CircularBuffer *) = nullptr;

    // Voice activity detector
    const sherpa::VoiceActivityDetector *(*createVoiceActivityDetector)(const sherpa::VadModelConfig *, float bufferSizeInSeconds) = nullptr;
    // Each create has a matching destroy; checkVadModel pairs them around a single accept call.
    void (*destroyVoiceActivityDetector)(const sherpa::VoiceActivityDetector *) = nullptr;
    // `n` is an int32_t count of float samples; checkVadModel passes one 512-sample window.
    void (*voiceActivityDetectorAcceptWaveform)(const sherpa::VoiceActivityDetector *, const float *samples, int32_t n) = nullptr;
    int32_t (*voiceActivityDetectorEmpty)(const sherpa::VoiceActivityDetector *) = nullptr;    // 1: no finished segment queued
    int32_t (*voiceActivityDetectorDetected)(const sherpa::VoiceActivityDetector *) = nullptr; // 1: inside speech
    // Returns a copy (null when empty) to free with destroySpeechSegment.
    const sherpa::SpeechSegment *(*voiceActivityDetectorFront)(const sherpa::VoiceActivityDetector *) = nullptr;
    void (*destroySpeechSegment)(const sherpa::SpeechSegment *) = nullptr;
    void (*voiceActivityDetectorPop)(const sherpa::VoiceActivityDetector *) = nullptr;
    void (*voiceActivityDetectorClear)(const sherpa::VoiceActivityDetector *) = nullptr;
    void (*voiceActivityDetectorReset)(const sherpa::VoiceActivityDetector *) = nullptr;
    void (*voiceActivityDetectorFlush)(const sherpa::VoiceActivityDetector *) = nullptr;

    // Offline recogniser
    const sherpa::OfflineRecognizer *(*createOfflineRecognizer)(const sherpa::OfflineRecognizerConfig *) = nullptr;
    void (*destroyOfflineRecognizer)(const sherpa::OfflineRecognizer *) = nullptr;
    // recognise() creates one stream per decode, feeds it, decodes, reads the result, then
    // destroys the result and the stream, in that order.
    const sherpa::OfflineStream *(*createOfflineStream)(const sherpa::OfflineRecognizer *) = nullptr;
    void (*destroyOfflineStream)(const sherpa::OfflineStream *) = nullptr;
    // answer() limits sampleRate to 1..384000, and recognise() checks that n fits int32_t before
    // calling.
    void (*acceptWaveformOffline)(const sherpa::OfflineStream *, int32_t sampleRate, const float *samples, int32_t n) = nullptr;
    void (*offlineStreamSetOption)(const sherpa::OfflineStream *, const char *key, const char *value) = nullptr;
    void (*decodeOfflineStream)(const sherpa::OfflineRecognizer *, const sherpa::OfflineStream *) = nullptr;
    // Null when there is no result, which recognise() reports as a failed decode.
    const sherpa::OfflineRecognizerResult *(*getOfflineStreamResult)(const sherpa::OfflineStream *) = nullptr;
    void (*destroyOfflineRecognizerResult)(const sherpa::OfflineRecognizerResult *) = nullptr;

    // Offline text to speech
    const sherpa::OfflineTts *(*createOfflineTts)(const sherpa::OfflineTtsConfig *) = nullptr;
    void (*destroyOfflineTts)(const sherpa::OfflineTts *) = nullptr;
    // The rate of the samples that generation returns.
    int32_t (*offlineTtsSampleRate)(const sherpa::OfflineTts *) = nullptr;
    int32_t (*offlineTtsNumSpeakers)(const sherpa::OfflineTts *) = nullptr;
    // Returns null on failure (e.g. an unknown espeak voice); free the result with
    // destroyOfflineTtsGeneratedAudio. The callback may be null.
    const sherpa::GeneratedAudio *(*offlineTtsGenerateWithConfig)(const sherpa::OfflineTts *, const char *text,
        const sherpa::GenerationConfig *, sherpa::TtsProgressCallback callback, void *arg) = nullptr;
    // Frees a GeneratedAudio returned by offlineTtsGenerateWithConfig; its samples are invalid
    // afterwards.
    void (*destroyOfflineTtsGeneratedAudio)(const sherpa::GeneratedAudio *) = nullptr;
};

// The sherpa-onnx C runtime, loaded at run time. load() resolves every function of the table;
// after a successful load every pointer is valid (onnxruntimeVersion may be null on runtimes
// older than 1.13.5). A failed load is an ordinary error with its text, never a crash.
// The destructor unloads; anything created through the table must be destroyed first.
class SherpaOnnxLibrary : public SherpaOnnxFunctions
{
public:
    // Starts unloaded: a null handle and an all-null table.
    SherpaOnnxLibrary() = default;
    ~SherpaOnnxLibrary();
    // Copying is deleted because two objects holding one handle would both close it in their
    // destructors.
    SherpaOnnxLibrary(const SherpaOnnxLibrary &) = delete;
    SherpaOnnxLibrary &operator=(const SherpaOnnxLibrary &) = delete;

    // File name of the C API library on this platform ("libsherpa-onnx-c-api.so",
    // "sherpa-onnx-c-api.dll").
    static QString libraryFileName();
    // <folder of the running executable>/lib/<libraryFileName()>. Needs a QCoreApplication.
    static QString defaultPath();

    // Loads the library by absolute path (its ONNX Runtime is found beside it) and resolves all
    // functions. Returns false with errorString() set when the file cannot be loaded or a function
    // is missing; the object is then unloaded and load() may be called again.
    bool load(const QString &absolutePath = defaultPath());
    // True only between a successful load() and the next unload; any failed load leaves it false.
    bool isLoaded() const { return m_handle != nullptr; }
    // Empty after a successful load, because load() clears it before trying.
    QString errorString() const { return m_error; }
    // The last path given to load(), kept even when that load failed.
    QString path() const { return m_path; }

private:
    // Called by load() before each attempt and after an absent symbol, and by the destructor.
    void unload();

    // An HMODULE on Windows and a dlopen handle elsewhere, both kept as void *.
    void *m_handle = nullptr;
    QString m_path;
    QString m_error;
};
