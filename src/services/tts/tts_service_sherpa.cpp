/*
 * Implements the offline synthesiser. initialize checks or downloads the Kokoro model, starts the
 * worker channel and waits on _startWait until the worker reports Ready or Error, or ends. speak
 * cleans a reply, splits it into sentences on _queue (or parks it in _early before the worker is
 * ready), and _playNext renders each sentence through _generate, whose request ids in _pending are
 * answered by _onWorkerMessage. Upcoming sentences are requested ahead in _prefetch, each tied to
 * _generation, so that audio from before a stop is discarded. Each clip becomes a 16-bit mono WAV
 * for _playBytes; _loop numbers the playback loops so a superseded one returns when it wakes.
 */
#include "services/tts/tts_service_sherpa.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Compiled once, on first use, and shared. QRegularExpression is PCRE2 in UTF-16 mode, so the
// astral emoji ranges match whole code points (surrogate pairs), and with Unicode properties
// "\s" covers the ideographic space as well.
const QRegularExpression &sentenceSeparatorRe()
{
    // A run of these characters counts as a single cut, and split drops the punctuation itself;
    // the ASCII full stop is not in the set.
    static const QRegularExpression re(QStringLiteral("[。！？!?；;\\n]+"));
    return re;
}
const QRegularExpression &mdImageRe()
{
    // Removes the whole image markup, alt text included.
    static const QRegularExpression re(QStringLiteral("!\\[[^\\]]*\\]\\([^)]*\\)"));
    return re;
}
const QRegularExpression &mdLinkRe()
{
    // Group 1 is the link text, which the replacement keeps while dropping the target.
    static const QRegularExpression re(QStringLiteral("\\[([^\\]]*)\\]\\([^)]*\\)"));
    return re;
}
const QRegularExpression &emojiRe()
{
    static const QRegularExpression re(QStringLiteral(
        "[\\x{1F000}-\\x{1FAFF}\\x{2600}-\\x{27BF}\\x{2190}-\\x{21FF}\\x{2B00}-\\x{2BFF}"
        "\\x{2300}-\\x{23FF}\\x{2460}-\\x{24FF}\\x{25A0}-\\x{25FF}\\x{1F1E6}-\\x{1F1FF}\\x{FE0F}]"));
    return re;
}
const QRegularExpression &mdMarkupRe()
{
    // Strips these characters wherever they occur, so an underscore or '#' inside a word
    // disappears too.
    static const QRegularExpression re(QStringLiteral("[`*_~>#]"));
    return re;
}
const QRegularExpression &whiteSpaceRe()
{
    static const QRegularExpression re(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

void tts(const QString &line)
{
    qInfo().noquote() << line;
}

} // namespace

TtsServiceImpl::TtsServiceImpl(TtsServiceDeps deps, QObject *parent)
    : TtsService(parent)
    , _deps(std::move(deps))
{
}

TtsServiceImpl::~TtsServiceImpl()
{
    // Disconnecting first keeps late player or worker signals from reaching an object that is part
    // way through destruction.
    if (_player)
        disconnect(_playerSubscription);
    if (_worker)
        disconnect(_worker.get(), nullptr, this, nullptr);
}

// ---- start-up ---------------------------------------------------------------------------------

QCoro::Task<void> TtsServiceImpl::initialize(QString)
{
    // Once ready, later calls return at once and the language is ignored.
    if (_ready)
        co_return;
    // Concurrent callers share one start. A completed _startWait left behind by a failed attempt
    // does not block a new attempt, because _ready is still false.
    if (_startWait && !_startWait->isCompleted()) {
        auto running = _startWait;
        co_await running->wait();
        co_return;
    }
    // The completion is stored before the first co_await, so a second caller arriving during the
    // model check finds it and waits.
    auto startWait = std::make_shared<TtsCompletion<bool>>(this);
    _startWait = startWait;

    _stopwatch.start();
    tts(QStringLiteral("[TTS] initialize start"));
    // The native runtime is loaded by the worker process, which keeps a fault in it away from
    // the application.
    TtsModelStore &models = *_deps.models;
    QString dir;
    bool present = false;
    try {
        co_await models.migrateLayoutOnce();
        dir = models.kokoroDir();
        present = co_await models.isKokoroReady();
    } catch (const std::exception &e) {
        // No model folder (documents folder unavailable): no speech, and no failure for the caller.
        qWarning().noquote() << "synthesis model folder unavailable:" << e.what();
        // Every failure path reports that no download is running, drops the parked texts that
        // could never be spoken, and releases the waiters. _ready stays false, so a later
        // initialize tries again.
        Q_EMIT downloadProgress(-1.0);
        _early.clear();
        _finishStart();
        co_return;
    }

    if (!present) {
        if (!models.downloadAllowed()) {
            Q_EMIT downloadProgress(-1.0);
            _early.clear();
            tts(QStringLiteral("[TTS] model download not allowed (declined by user)"));
            _finishStart();
            co_return;
        }
        bool ok = false;
        try {
            // Progress fractions are forwarded to listeners as they arrive.
            ok = co_await models.downloadKokoro([this](double f) { Q_EMIT downloadProgress(f); });
        } catch (const std::exception &e) {
            qWarning().noquote() << "synthesis model download failed:" << e.what();
        }
        // ok is false both when the download reports an incomplete model and when it throws.
        if (!ok) {
            Q_EMIT downloadProgress(-1.0);
            _early.clear();
            _finishStart();
            co_return;
        }
    }
    Q_EMIT downloadProgress(-1.0);

    // The previous worker is disconnected before it is replaced, so its late messages or end event
    // cannot touch the new state.
    if (_worker)
        disconnect(_worker.get(), nullptr, this, nullptr);
    _worker = _deps.makeWorker();
    // Until the new worker sends Port, speak keeps parking texts.
    _hasPort = false;
    connect(_worker.get(), &TtsWorkerChannel::message, this, &TtsServiceImpl::_onWorkerMessage);
    connect(_worker.get(), &TtsWorkerChannel::ended, this, &TtsServiceImpl::_onWorkerEnded);

    const QDir d(dir);
    TtsInit init;
    init.model = d.filePath(QStringLiteral("model.onnx"));
    init.voices = d.filePath(QStringLiteral("voices.bin"));
    init.tokens = d.filePath(QStringLiteral("kokoro_tokens.txt"));
    init.dataDir = d.filePath(QStringLiteral("espeak-ng-data"));
    // The three lexicon paths go to the worker as a single comma-separated string.
    init.lexicon = QStringList{d.filePath(QStringLiteral("lexicon-us-en.txt")),
                               d.filePath(QStringLiteral("lexicon-gb-en.txt")),
                               d.filePath(QStringLiteral("lexicon-zh.txt"))}
                       .join(QLatin1Char(','));
    _worker->start(init);
    // Waits on the local shared_ptr, which keeps the completion alive; it completes on Ready, on
    // Error or when the worker ends.
    co_await startWait->wait();
}

void TtsServiceImpl::_finishStart()
{
    if (_startWait)
        _startWait->complete(true);
}

void TtsServiceImpl::_onWorkerMessage(const TtsWorkerReply &reply)
{
    switch (reply.kind) {
    case TtsWorkerReply::Port:
        _hasPort = true;
        break;
    // The start completes before the parked texts are flushed into a playback run.
    case TtsWorkerReply::Ready:
        _ready = true;
        _finishStart();
        tts(QStringLiteral("[TTS] initialize ready in %1ms (model loaded)").arg(_stopwatch.elapsed()));
        _flushEarly();
        break;
    // _ready stays false after an error, so the parked texts are dropped rather than kept for a
    // later start.
    case TtsWorkerReply::Error:
        _early.clear();
        _finishStart();
        break;
    case TtsWorkerReply::Audio: {
        // take both fetches and removes the id; replies with unknown ids, such as those arriving
        // after the worker ended, are ignored.
        const _GenPending handle = _pending.take(reply.id);
        if (!handle)
            break;
        // A failed render becomes nullopt, which _playNext treats as a sentence to render again or
        // skip.
        if (reply.failed)
            handle->complete(std::nullopt);
        else
            handle->complete(_GenResult{reply.samples, reply.sampleRate});
        break;
    }
    }
}

void TtsServiceImpl::_onWorkerEnded()
{
    // A worker that is gone answers nothing more: release whoever waits, and let the next
    // initialize start a new one.
    qWarning("synthesis worker ended");
    _hasPort = false;
    _ready = false;
    _finishStart();
    // The map is emptied before its handles are completed, so no waiter sees stale entries; each
    // waiter then gets nullopt.
    const auto pending = std::exchange(_pending, {});
    for (const _GenPending &handle : pending)
        handle->complete(std::nullopt);
}

// ---- speaking ---------------------------------------------------------------------------------

QCoro::Task<void> TtsServiceImpl::speak(QString text, QString)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return;
    // Text is parked in its trimmed form and only split into sentences when _flushEarly runs.
    if (!_ready || !_hasPort) {
        _early.append(trimmed);
        tts(QStringLiteral("[TTS] speak cached before ready: %1 chars").arg(trimmed.size()));
        co_return;
    }
    // Clears a stop that no loop has consumed, so the new speech is not cut off at once by the
    // stop check in _playNext.
    _stopRequested = false;
    _enqueueSentences(trimmed);
    _startPlayback();
}

void TtsServiceImpl::_flushEarly()
{
    if (_early.isEmpty())
        return;
    const QStringList texts = std::exchange(_early, {});
    _stopRequested = false;
    for (const QString &text : texts)
        _enqueueSentences(text);
    _startPlayback();
}

void TtsServiceImpl::_startPlayback()
{
    // A reply that cleans down to nothing starts no run, so it reports no activity either.
    if (_active || _queue.isEmpty())
        return;
    _active = true;
    _emitActivity(true);
    // Each new run gets a fresh loop number; an older loop still suspended returns as soon as it
    // wakes.
    _playNext(++_loop);
}

QStringList TtsServiceImpl::_splitSentences(const QString &text)
{
    // Markdown images and links go before cutting: the "!" of an image and a "?" in a link
    // target are not sentence ends, and cutting there would leave the pieces of the markup.
    QString unlinked = text;
    unlinked.remove(mdImageRe());
    unlinked.replace(mdLinkRe(), QStringLiteral("\\1"));
    QStringList out;
    // Example: "Hi! See [docs](a?b). Done" becomes "Hi! See docs. Done" and splits into "Hi" and
    // "See docs. Done", since the ASCII full stop does not cut.
    for (const QString &piece : unlinked.split(sentenceSeparatorRe())) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty())
            continue;
        // Each piece is cleaned separately; a piece that held only emoji or markup drops out.
        const QString clean = _stripForTts(trimmed);
        if (!clean.isEmpty())
            out.append(clean);
    }
    return out;
}

void TtsServiceImpl::_enqueueSentences(const QString &text)
{
    _queue.append(_splitSentences(text));
}

QString TtsServiceImpl::_stripForTts(const QString &s)
{
    QString out = s;
    // These steps repeat the ones in _splitSentences so that this function gives the same result
    // on any string by itself.
    out.remove(mdImageRe());
    out.replace(mdLinkRe(), QStringLiteral("\\1"));
    out.remove(emojiRe());
    out.remove(mdMarkupRe());
    // Runs of whitespace collapse to one space.
    out.replace(whiteSpaceRe(), QStringLiteral(" "));
    return out.trimmed();
}

_GenPending TtsServiceImpl::_generate(const QString &sentence)
{
    // A handle is made for every call. Without a port or a worker it is completed at once with
    // nullopt, so no caller waits for a request that was never sent.
    auto handle = std::make_shared<TtsCompletion<std::optional<_GenResult>>>(this);
    if (!_hasPort || !_worker) {
        handle->complete(std::nullopt);
        return handle;
    }
    // Ids rise from 1, so each reply finds its own handle in _pending.
    const int id = ++_requestCounter;
    _pending.insert(id, handle);
    // The speed sent is the current clamped rate, so a rate change reaches only sentences
    // requested after it; prefetched ones keep the old rate.
    _worker->send({{QStringLiteral("cmd"), QStringLiteral("speak")},
                   {QStringLiteral("id"), id},
                   {QStringLiteral("text"), sentence},
                   {QStringLiteral("speed"), _rate}});
    return handle;
}

void TtsServiceImpl::_kickPrefetch()
{
    // Entry i of _prefetch is for _queue[i]. Example: with three queued sentences and one
    // prefetched, the loop requests _queue[1] and _queue[2], stopping at kMaxPrefetch.
    while (_prefetch.size() < kMaxPrefetch && _prefetch.size() < _queue.size()) {
        const QString sentence = _queue.at(_prefetch.size());
        auto entry = std::make_shared<_PrefetchEntry>(_PrefetchEntry{sentence, _generate(sentence), false});
        _prefetch.append(entry);
        // Runs without being awaited; its only effect is to mark the entry failed when a stop came
        // while it waited.
        _resolvePrefetch(entry, _generation);
    }
}

QCoro::Task<void> TtsServiceImpl::_resolvePrefetch(std::shared_ptr<_PrefetchEntry> entry, quint64 generation)
{
    const _GenPending pending = entry->pending;
    co_await pending->wait();
    // A stop since the request: the audio belongs to speech that was cut off.
    if (_generation != generation)
        entry->failed = true;
}

QCoro::Task<void> TtsServiceImpl::_playNext(quint64 loop)
{
    // One sentence per pass; every wait may be followed by a stop, and by a new run that
    // replaced this loop.
    for (;;) {
        // An empty queue ends the loop; false is reported only if a stop has not already done so.
        if (_queue.isEmpty()) {
            if (_active) {
                _active = false;
                _playing = false;
                _emitActivity(false);
            }
            _prefetch.clear();
            co_return;
        }
        try {
            const QString sentence = _queue.takeFirst();
            std::optional<_GenResult> audio;
            // Prefetched audio is used only when the front entry belongs to this sentence;
            // otherwise the list is out of step with the queue and is thrown away.
            if (!_prefetch.isEmpty() && _prefetch.first()->text == sentence) {
                const std::shared_ptr<_PrefetchEntry> entry = _prefetch.takeFirst();
                // A failed entry leaves audio empty, so the sentence is rendered afresh below.
                if (entry->failed) {
                } else if (entry->pending->isCompleted()) {
                    audio = entry->pending->value();
                } else {
                    tts(QStringLiteral("[TTS] await inflight prefetch"));
                    const _GenPending pending = entry->pending;
                    audio = co_await pending->wait();
                    if (loop != _loop)
                        co_return;
                }
            } else {
                _prefetch.clear();
            }

            // Renders on the spot when there was no prefetched audio or it was unusable.
            if (!audio || audio->samples.isEmpty() || audio->sampleRate < 1) {
                tts(QStringLiteral("[TTS] generate start"));
                const _GenPending pending = _generate(sentence);
                audio = co_await pending->wait();
                if (loop != _loop)
                    co_return;
                tts(QStringLiteral("[TTS] generate done"));
            }

            if (audio && !audio->samples.isEmpty() && audio->sampleRate > 0) {
                // Requests the following sentences before this one plays, so they render during
                // playback.
                _kickPrefetch();
                // A stop came during rendering: everything is dropped and the next pass, finding
                // the queue empty, ends the run.
                if (_stopRequested) {
                    _stopRequested = false;
                    _queue.clear();
                    _prefetch.clear();
                    ++_generation;
                    continue;
                }
                // Returns when the clip has finished playing or a stop woke the wait.
                co_await _playBytes(_wavBytes(audio->samples, audio->sampleRate));
                if (loop != _loop)
                    co_return;
                if (_stopRequested) {
                    _stopRequested = false;
                    _queue.clear();
                    _prefetch.clear();
                    ++_generation;
                }
                _kickPrefetch();
                continue;
            }
            // The sentence could not be rendered: skip it.
            _kickPrefetch();
        } catch (...) {
            // An older loop returns; the current one carries on with the next sentence.
            if (loop != _loop)
                co_return;
        }
    }
}

// ---- playback ---------------------------------------------------------------------------------

QByteArray TtsServiceImpl::_wavBytes(const QList<float> &samples, int r)
{
    const qsizetype n = samples.size();
    // Example at r = 24000: lead is 480 zero samples (20 ms of silence) and fade covers the first
    // 1920 samples (80 ms), or the whole clip when it is shorter.
    const qsizetype lead = std::lround(r * 20.0 / 1000.0);
    const qsizetype fade = std::min<qsizetype>(std::lround(r * 80.0 / 1000.0), n);

    // The signal is held as 32-bit floats before it is quantised.
    std::vector<float> buffer(size_t(lead + n), 0.0f);
    for (qsizetype i = 0; i < n; ++i) {
        // Applies a gain of 1.15, then clamps to -1..1 below.
        double x = double(samples[i]) * 1.15;
        if (i < fade)
            x = x * double(i + 1) / double(fade);
        buffer[size_t(lead + i)] = float(std::clamp(x, -1.0, 1.0));
    }

    // Two bytes per 16-bit sample, the silent lead included.
    const quint32 dataBytes = quint32(2 * (lead + n));
    QByteArray out(44 + qsizetype(dataBytes), Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(out.data());
    std::memcpy(p, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the 36 header bytes plus the data.
    qToLittleEndian<quint32>(36 + dataBytes, p + 4);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    // fmt chunk of 16 bytes: PCM format 1, one channel, the sample rate, byte rate 2r, block align
    // 2 and 16 bits per sample.
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(1, p + 22);
    qToLittleEndian<quint32>(quint32(r), p + 24);
    qToLittleEndian<quint32>(quint32(2 * r), p + 28);
    qToLittleEndian<quint16>(2, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataBytes, p + 40);
    uchar *pcm = p + 44;
    for (size_t i = 0; i < buffer.size(); ++i) {
        // Scales to the 16-bit range and clamps, so that a full-scale sample cannot wrap around.
        const long v = std::clamp<long>(std::lround(double(buffer[i]) * 32767.0), -32768, 32767);
        qToLittleEndian<qint16>(qint16(v), pcm + 2 * i);
    }
    return out;
}

void TtsServiceImpl::_ensurePlayer()
{
    if (_player)
        return;
    _player = _deps.makePlayer();
    // The connection is kept so the destructor and dispose can cut it; the handler completes a
    // wait only when it belongs to the latest playback.
    _playerSubscription = connect(_player.get(), &AudioPlayer::playbackComplete, this, [this] {
        // Only the latest playback's end counts.
        if (_waitedPlaybackId == _playbackCounter && _playbackWait && !_playbackWait->isCompleted())
            _playbackWait->complete(true);
    });
}

QCoro::Task<void> TtsServiceImpl::_playBytes(QByteArray bytes)
{
    _ensurePlayer();
    _player->setVolume(1.0); // undoes the fade of an earlier stop
    // Each playback gets a new id, and its completion is stored so that stop and the
    // playbackComplete handler can wake it.
    const int id = ++_playbackCounter;
    auto wait = std::make_shared<TtsCompletion<bool>>(this);
    _playbackWait = wait;
    _waitedPlaybackId = id;
    _playing = true;
    // There is no time limit: a playback that never reports its end is ended by stop.
    if (!_player->play(bytes, QStringLiteral("audio/wav")))
        wait->complete(false);
    co_await wait->wait();
    // State is cleared only when no newer playback has replaced this one, so an older call that
    // finishes late leaves a newer wait in place.
    if (_waitedPlaybackId == id) {
        _playbackWait.reset();
        _waitedPlaybackId = -1;
        _playing = false;
    }
}

QCoro::Task<void> TtsServiceImpl::_delay(int ms)
{
    auto done = std::make_shared<TtsCompletion<bool>>(this);
    // The timer uses this as its context, so it never fires after the service is destroyed.
    QTimer::singleShot(ms, this, [done] { done->complete(true); });
    co_await done->wait();
}

// ---- stop, rate, dispose ----------------------------------------------------------------------

QCoro::Task<void> TtsServiceImpl::stop()
{
    // The flag is for _playNext, and the generation bump marks the renders still in flight as
    // stale.
    _stopRequested = true;
    _queue.clear();
    _early.clear();
    ++_generation;
    _prefetch.clear();

    // Captured before the flags are cleared, so the fade runs only when audio was actually
    // playing.
    const bool wasPlaying = _playing;
    if (_active) {
        _active = false;
        _playing = false;
        _emitActivity(false);
    }

    const int playbackAtStop = _playbackCounter;
    if (_player && wasPlaying) {
        AudioPlayer *const player = _player.get();
        // Volume steps from 1.0 down to 1/6, 5 ms apart, about 30 ms in all; the fade stops early
        // if the player is replaced or released meanwhile.
        for (int k = 6; k >= 1; --k) {
            if (_player.get() != player)
                break;
            player->setVolume(k / 6.0);
            co_await _delay(5);
        }
    }
    // A new reply may have started playing during the fade; that one is not cut off.
    if (_playbackCounter == playbackAtStop) {
        // Completing with false wakes _playBytes, after which _playNext finds the stop flag and
        // drops the rest.
        if (_playbackWait)
            _playbackWait->complete(false);
        if (_player)
            _player->stop();
    }
    // Also tells the worker to stop rendering.
    if (_hasPort && _worker)
        _worker->send({{QStringLiteral("cmd"), QStringLiteral("stop")}});
}

void TtsServiceImpl::setRate(double rate)
{
    // Example: 3.0 becomes 2.0 and 0.2 becomes 0.5.
    _rate = std::clamp(rate, 0.5, 2.0);
}

void TtsServiceImpl::setPitch(double)
{
    // Kokoro has no pitch control.
}

QCoro::Task<void> TtsServiceImpl::dispose()
{
    // Stopping first wakes any waiting loop before the player goes; the worker is kept.
    co_await stop();
    if (_player) {
        disconnect(_playerSubscription);
        _player.reset();
    }
}

void TtsServiceImpl::_emitActivity(bool active)
{
    Q_EMIT onActivity(active);
}

#include "platform/pcm_audio_player.h"
#include "services/models/production_model_stores.h"
#include "services/tts/tts_worker_process_channel.h"

// Production wiring: the worker runs in its own process, playback goes through the PCM player, and
// the models come from the production store.
TtsServiceDeps TtsServiceDeps::production()
{
    TtsServiceDeps deps;
    deps.makeWorker = [] { return std::make_unique<TtsWorkerProcessChannel>(); };
    deps.makePlayer = [] { return std::make_unique<PcmAudioPlayer>(); };
    deps.models = productionTtsModelStore();
    return deps;
}
