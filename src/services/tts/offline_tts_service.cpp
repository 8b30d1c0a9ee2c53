#include "services/tts/offline_tts_service.h"

#include "services/tts/tts_text.h"
#include "services/tts/wav_bytes.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

void tts(const QString &line)
{
    qInfo().noquote() << line;
}

} // namespace

OfflineTtsService::OfflineTtsService(OfflineTtsPeers peers, QObject *parent)
    : TtsService(parent)
    , m_peers(std::move(peers))
{
}

OfflineTtsService::~OfflineTtsService()
{
    m_lifetime.end();
    if (m_player)
        disconnect(m_playerSubscription);
    if (m_worker)
        disconnect(m_worker.get(), nullptr, this, nullptr);
}

// ---- start-up ---------------------------------------------------------------------------------

QCoro::Task<void> OfflineTtsService::initialize(QString)
{
    if (m_ready)
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    if (m_start && !m_start->isCompleted()) {
        const std::shared_ptr<Completion<>> running = m_start;
        auto started = running->wait();
        co_await started;
        co_return;
    }
    const auto start = std::make_shared<Completion<>>(this);
    m_start = start;

    m_stopwatch.start();
    tts(QStringLiteral("[TTS] initialize start"));
    // The native runtime is loaded by the worker process, which keeps a fault in it away from
    // the application.
    const std::shared_ptr<TtsModelStore> models = m_peers.models;
    QString dir;
    bool present = false;
    try {
        co_await models->migrateLayoutOnce();
        if (!alive)
            co_return;
        dir = models->kokoroDir();
        present = co_await models->isKokoroReady();
        if (!alive)
            co_return;
    } catch (const std::exception &e) {
        if (!alive)
            co_return;
        // No model folder (documents folder unavailable): no speech, and no failure for the caller.
        qWarning().noquote() << "synthesis model folder unavailable:" << e.what();
        Q_EMIT downloadProgressChanged(-1.0);
        m_early.clear();
        finishStart();
        co_return;
    }

    if (!present) {
        if (!models->downloadAllowed()) {
            Q_EMIT downloadProgressChanged(-1.0);
            m_early.clear();
            tts(QStringLiteral("[TTS] model download not allowed (declined by user)"));
            finishStart();
            co_return;
        }
        if (m_peers.checkRuntime) {
            // A runtime that cannot load makes the download useless: find out first.
            auto check = m_peers.checkRuntime();
            const std::optional<QString> broken = co_await check;
            if (!alive)
                co_return;
            if (broken) {
                qWarning().noquote() << "speech runtime unavailable:" << *broken;
                Q_EMIT downloadProgressChanged(-1.0);
                m_early.clear();
                finishStart();
                co_return;
            }
        }
        bool ok = false;
        try {
            std::function<void(double)> onProgress = [this, alive](double f) {
                if (alive)
                    Q_EMIT downloadProgressChanged(f);
            };
            ok = co_await models->downloadKokoro(std::move(onProgress));
        } catch (const std::exception &e) {
            qWarning().noquote() << "synthesis model download failed:" << e.what();
        }
        if (!alive)
            co_return;
        if (!ok) {
            Q_EMIT downloadProgressChanged(-1.0);
            m_early.clear();
            finishStart();
            co_return;
        }
    }
    Q_EMIT downloadProgressChanged(-1.0);

    if (m_worker) {
        disconnect(m_worker.get(), nullptr, this, nullptr);
        m_worker.release()->deleteLater();
    }
    m_worker = m_peers.makeWorker();
    connect(m_worker.get(), &WorkerChannel::started, this, &OfflineTtsService::onWorkerStarted);
    connect(m_worker.get(), &WorkerChannel::replied, this, &OfflineTtsService::onWorkerReplied);
    connect(m_worker.get(), &WorkerChannel::lost, this, [this](const QString &detail, const QList<qint64> &) {
        qWarning().noquote() << "synthesis worker lost:" << detail;
        onWorkerEnded();
    });
    connect(m_worker.get(), &WorkerChannel::ended, this, [this](const QList<qint64> &) { onWorkerEnded(); });

    const QDir d(dir);
    // Only the lexicons that are present: a missing one would make the synthesiser refuse the
    // whole model, while readiness does not require every one of them.
    QStringList lexicons;
    for (const QLatin1String name : {QLatin1String("lexicon-us-en.txt"), QLatin1String("lexicon-gb-en.txt"),
                                     QLatin1String("lexicon-zh.txt")}) {
        const QString path = d.filePath(name);
        if (QFileInfo::exists(path))
            lexicons.append(path);
    }
    const QString lexicon = lexicons.join(QLatin1Char(','));
    m_worker->start(WorkerMessage({{QStringLiteral("model"), d.filePath(QStringLiteral("model.onnx"))},
                                   {QStringLiteral("voices"), d.filePath(QStringLiteral("voices.bin"))},
                                   {QStringLiteral("tokens"), d.filePath(QStringLiteral("kokoro_tokens.txt"))},
                                   {QStringLiteral("dataDir"), d.filePath(QStringLiteral("espeak-ng-data"))},
                                   {QStringLiteral("lexicon"), lexicon}}));
    auto started = start->wait();
    co_await started;
}

void OfflineTtsService::finishStart()
{
    if (m_start)
        m_start->complete();
}

bool OfflineTtsService::workerReady() const
{
    return m_worker && m_worker->state() == WorkerChannel::State::Ready;
}

void OfflineTtsService::onWorkerStarted(bool ok, const QString &detail)
{
    if (!ok) {
        qWarning().noquote() << "synthesis worker did not start:" << detail;
        m_early.clear();
        finishStart();
        return;
    }
    m_ready = true;
    finishStart();
    tts(QStringLiteral("[TTS] initialize ready in %1ms (model loaded)").arg(m_stopwatch.elapsed()));
    flushEarly();
}

void OfflineTtsService::onWorkerReplied(qint64 id, const WorkerMessage &reply)
{
    const PendingAudio pending = m_pending.take(id);
    if (!pending)
        return;
    if (reply.boolean(QStringLiteral("error")))
        pending->complete(std::nullopt);
    else
        pending->complete(RenderedAudio{reply.samples, int(reply.integer(QStringLiteral("sampleRate")))});
}

void OfflineTtsService::onWorkerEnded()
{
    // A worker that is gone answers nothing more: release whoever waits, and let the next
    // initialize start a new one.
    qWarning("synthesis worker ended");
    m_ready = false;
    finishStart();
    const auto pending = std::exchange(m_pending, {});
    for (const PendingAudio &audio : pending)
        audio->complete(std::nullopt);
}

// ---- speaking ---------------------------------------------------------------------------------

QCoro::Task<void> OfflineTtsService::speak(QString text, QString)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return;
    if (!m_ready || !workerReady()) {
        m_early.append(trimmed);
        tts(QStringLiteral("[TTS] speak cached before ready: %1 chars").arg(trimmed.size()));
        co_return;
    }
    m_stopRequested = false;
    enqueueSentences(trimmed);
    startPlayback();
}

void OfflineTtsService::flushEarly()
{
    if (m_early.isEmpty())
        return;
    const QStringList texts = std::exchange(m_early, {});
    m_stopRequested = false;
    for (const QString &text : texts)
        enqueueSentences(text);
    startPlayback();
}

void OfflineTtsService::startPlayback()
{
    // A reply that cleans down to nothing starts no run, so it reports no activity either.
    if (m_active || m_queue.isEmpty())
        return;
    // What the player still holds belongs to a reply that was stopped and is fading out.
    if (!m_inPlayer.isEmpty())
        dropPlayback();
    m_active = true;
    Q_EMIT activityChanged(true);
    playNext(++m_loop);
}

void OfflineTtsService::enqueueSentences(const QString &text)
{
    m_queue.append(ttstext::splitSentences(text));
}

OfflineTtsService::PendingAudio OfflineTtsService::generate(const QString &sentence)
{
    auto pending = std::make_shared<Completion<std::optional<RenderedAudio>>>(this);
    if (!workerReady()) {
        pending->complete(std::nullopt);
        return pending;
    }
    const qint64 id = ++m_requestCounter;
    m_pending.insert(id, pending);
    const bool sent = m_worker->request(WorkerMessage({{QStringLiteral("cmd"), QStringLiteral("speak")},
                                                       {QStringLiteral("id"), id},
                                                       {QStringLiteral("text"), sentence},
                                                       {QStringLiteral("speed"), m_rate}}));
    if (!sent) {
        // Nobody will answer: the same as a sentence the worker could not render.
        m_pending.remove(id);
        pending->complete(std::nullopt);
    }
    return pending;
}

void OfflineTtsService::kickPrefetch()
{
    // The sentence waiting in the player behind the one playing counts as rendered ahead.
    const qsizetype waiting = std::max<qsizetype>(0, m_inPlayer.size() - 1);
    while (m_prefetch.size() + waiting < kMaxPrefetch && m_prefetch.size() < m_queue.size()) {
        const QString sentence = m_queue.at(m_prefetch.size());
        auto entry = std::make_shared<PrefetchEntry>(PrefetchEntry{sentence, generate(sentence), false});
        m_prefetch.append(entry);
        resolvePrefetch(entry, m_generation);
    }
}

QCoro::Task<void> OfflineTtsService::resolvePrefetch(std::shared_ptr<PrefetchEntry> entry, quint64 generation)
{
    const AliveGuard alive = m_lifetime.guard();
    const PendingAudio pending = entry->pending;
    auto rendered = pending->wait();
    co_await rendered;
    if (!alive)
        co_return;
    // A stop since the request: the audio belongs to speech that was cut off.
    if (m_generation != generation)
        entry->failed = true;
}

bool OfflineTtsService::dropSpeechAfterStop()
{
    if (!m_stopRequested)
        return false;
    m_stopRequested = false;
    m_queue.clear();
    m_prefetch.clear();
    ++m_generation;
    return true;
}

QCoro::Task<void> OfflineTtsService::playNext(quint64 loop)
{
    const AliveGuard alive = m_lifetime.guard();
    // One sentence per pass; every wait may be followed by a stop, and by a new run that
    // replaced this loop.
    for (;;) {
        if (m_queue.isEmpty() && !m_inPlayer.isEmpty()) {
            // Nothing left to hand over: the reply ends when its last sentence has been heard.
            co_await awaitOldestPlayback();
            if (!alive || loop != m_loop)
                co_return;
            dropSpeechAfterStop();
            continue;
        }
        if (m_inPlayer.size() >= 2) {
            // One sentence plays while the next waits in the player, so that it follows on without
            // a gap; the one after is taken once the playing one has ended.
            co_await awaitOldestPlayback();
            if (!alive || loop != m_loop)
                co_return;
            dropSpeechAfterStop();
            kickPrefetch();
            continue;
        }
        if (m_queue.isEmpty()) {
            if (m_active) {
                m_active = false;
                m_playing = false;
                Q_EMIT activityChanged(false);
            }
            m_prefetch.clear();
            co_return;
        }
        try {
            const QString sentence = m_queue.takeFirst();
            std::optional<RenderedAudio> audio;
            if (!m_prefetch.isEmpty() && m_prefetch.first()->text == sentence) {
                const std::shared_ptr<PrefetchEntry> entry = m_prefetch.takeFirst();
                if (entry->failed) {
                } else if (entry->pending->isCompleted()) {
                    audio = entry->pending->value();
                } else {
                    tts(QStringLiteral("[TTS] await inflight prefetch"));
                    const PendingAudio pending = entry->pending;
                    auto rendered = pending->wait();
                    audio = co_await rendered;
                    if (!alive || loop != m_loop)
                        co_return;
                }
            } else {
                m_prefetch.clear();
            }

            if (!audio || audio->samples.isEmpty() || audio->sampleRate < 1) {
                tts(QStringLiteral("[TTS] generate start"));
                const PendingAudio pending = generate(sentence);
                auto rendered = pending->wait();
                audio = co_await rendered;
                if (!alive || loop != m_loop)
                    co_return;
                tts(QStringLiteral("[TTS] generate done"));
            }

            if (audio && !audio->samples.isEmpty() && audio->sampleRate > 0) {
                // (Prefetch resumes once this sentence is in the player, which counts it as ahead.)
                if (dropSpeechAfterStop())
                    continue;
                // A sentence the player refuses is skipped, as one that could not be rendered.
                co_await playBytes(ttsaudio::wavBytes(audio->samples, audio->sampleRate), loop);
                if (!alive || loop != m_loop)
                    co_return;
                dropSpeechAfterStop();
                kickPrefetch();
                continue;
            }
            // The sentence could not be rendered: skip it.
            kickPrefetch();
        } catch (...) {
            if (!alive || loop != m_loop)
                co_return;
        }
    }
}

// ---- playback ---------------------------------------------------------------------------------

void OfflineTtsService::ensurePlayer()
{
    if (m_player)
        return;
    m_player = m_peers.makePlayer();
    m_playerSubscription = connect(m_player.get(), &AudioPlayer::playbackComplete, this, [this] {
        // The player reports its sounds' ends in the order they were handed over.
        if (m_inPlayer.isEmpty())
            return;
        const std::shared_ptr<Completion<bool>> oldest = m_inPlayer.takeFirst();
        m_playing = !m_inPlayer.isEmpty();
        oldest->complete(true);
    });
}

QCoro::Task<void> OfflineTtsService::awaitOldestPlayback()
{
    const std::shared_ptr<Completion<bool>> oldest = m_inPlayer.first();
    auto played = oldest->wait();
    co_await played;
}

QCoro::Task<bool> OfflineTtsService::playBytes(QByteArray bytes, quint64 loop)
{
    const AliveGuard alive = m_lifetime.guard();
    ensurePlayer();
    if (m_inPlayer.isEmpty())
        m_player->setVolume(1.0); // undoes the fade of an earlier stop
    ++m_playbackCounter;
    // There is no time limit: a playback that never reports its end is ended by stop.
    bool queued = m_player->enqueue(bytes, QStringLiteral("audio/wav"));
    if (!queued && !m_inPlayer.isEmpty()) {
        // A sound the player cannot line up behind the others: it starts once they have ended.
        while (!m_inPlayer.isEmpty()) {
            co_await awaitOldestPlayback();
            if (!alive || loop != m_loop || m_stopRequested)
                co_return false;
        }
        m_player->setVolume(1.0);
        queued = m_player->enqueue(bytes, QStringLiteral("audio/wav"));
    }
    if (!queued)
        co_return false;
    m_inPlayer.append(std::make_shared<Completion<bool>>(this));
    m_playing = true;
    co_return true;
}

void OfflineTtsService::dropPlayback()
{
    const auto inPlayer = std::exchange(m_inPlayer, {});
    for (const std::shared_ptr<Completion<bool>> &playback : inPlayer)
        playback->complete(false);
    if (m_player)
        m_player->stop();
}

QCoro::Task<void> OfflineTtsService::delay(int ms)
{
    auto done = std::make_shared<Completion<>>(this);
    QTimer::singleShot(ms, this, [done] { done->complete(); });
    auto elapsed = done->wait();
    co_await elapsed;
}

// ---- stop, rate, dispose ----------------------------------------------------------------------

QCoro::Task<void> OfflineTtsService::stop()
{
    const AliveGuard alive = m_lifetime.guard();
    m_stopRequested = true;
    m_queue.clear();
    m_early.clear();
    ++m_generation;
    m_prefetch.clear();

    const bool wasPlaying = m_playing;
    if (m_active) {
        m_active = false;
        m_playing = false;
        Q_EMIT activityChanged(false);
    }

    const int playbackAtStop = m_playbackCounter;
    if (m_player && wasPlaying) {
        AudioPlayer *const player = m_player.get();
        for (int k = 6; k >= 1; --k) {
            // A new reply started meanwhile: it is not faded.
            if (m_player.get() != player || m_playbackCounter != playbackAtStop)
                break;
            player->setVolume(k / 6.0);
            co_await delay(5);
            if (!alive)
                co_return;
        }
    }
    // A new reply may have started playing during the fade; that one is not cut off.
    if (m_playbackCounter == playbackAtStop)
        dropPlayback();
    if (workerReady())
        m_worker->post(WorkerMessage({{QStringLiteral("cmd"), QStringLiteral("stop")}}));
}

void OfflineTtsService::setRate(double rate)
{
    m_rate = ttstext::clampRate(rate);
}

void OfflineTtsService::setPitch(double)
{
    // Kokoro has no pitch control.
}

QCoro::Task<void> OfflineTtsService::dispose()
{
    const AliveGuard alive = m_lifetime.guard();
    co_await stop();
    if (!alive)
        co_return;
    if (m_player) {
        disconnect(m_playerSubscription);
        m_player.reset();
    }
}
