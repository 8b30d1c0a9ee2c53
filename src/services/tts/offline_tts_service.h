#pragma once

#include "platform/audio_player.h"
#include "platform/completion.h"
#include "platform/lifetime.h"
#include "platform/worker_channel.h"
#include "services/tts/tts_model_store.h"
#include "services/tts/tts_service_interface.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Where the offline service gets its peers from: the synthesis worker ("tts" mode of the speech
// worker in production), an audio player and the model store.
struct OfflineTtsPeers
{
    std::function<std::unique_ptr<WorkerChannel>()> makeWorker;
    std::function<std::unique_ptr<AudioPlayer>()> makePlayer;
    std::shared_ptr<TtsModelStore> models;
    // Whether the speech runtime loads (nothing when it does, otherwise why not); checked before
    // a model download. None: no check.
    std::function<QCoro::Task<std::optional<QString>>()> checkRuntime;
};

// The offline synthesiser: cleans a reply of markup and emoji, cuts it into sentences, has the
// synthesis worker render them (the next ones while one plays) and plays each as an in-memory
// WAV. There is one per process; its worker lives until the process ends.
class OfflineTtsService : public TtsService
{
    Q_OBJECT
public:
    explicit OfflineTtsService(OfflineTtsPeers peers, QObject *parent = nullptr);
    ~OfflineTtsService() override;

    QCoro::Task<void> initialize(QString language) override;
    QCoro::Task<void> speak(QString text, QString language) override;
    QCoro::Task<void> stop() override;
    void setRate(double rate) override;
    void setPitch(double pitch) override;
    QCoro::Task<void> dispose() override;
    bool isActive() const override { return m_active; }

    bool isReady() const { return m_ready; }
    double rate() const { return m_rate; }

    static constexpr int kMaxPrefetch = 8;

private:
    // Audio of one sentence as the worker rendered it: mono floats, nominally -1..1.
    struct RenderedAudio
    {
        QList<float> samples;
        int sampleRate = 0;
    };
    // The worker's answer to one sentence; none when it could not be rendered.
    using PendingAudio = std::shared_ptr<Completion<std::optional<RenderedAudio>>>;
    // One sentence rendered ahead of the one playing: its request and whether it must be discarded.
    struct PrefetchEntry
    {
        QString text;
        PendingAudio pending;
        bool failed = false;
    };

    bool workerReady() const;
    void onWorkerStarted(bool ok, const QString &detail);
    void onWorkerReplied(qint64 id, const WorkerMessage &reply);
    void onWorkerEnded();
    void flushEarly();
    void enqueueSentences(const QString &text);
    PendingAudio generate(const QString &sentence);
    void kickPrefetch();
    QCoro::Task<void> resolvePrefetch(std::shared_ptr<PrefetchEntry> entry, quint64 generation);
    void startPlayback();
    // After a stop was asked for: drops every queued and prefetched sentence and the audio still
    // being rendered for them. True when there was a stop to take.
    bool dropSpeechAfterStop();
    QCoro::Task<void> playNext(quint64 loop);
    // Hands a sentence to the player, behind the one playing; false when the player refused it
    // or a stop came first.
    QCoro::Task<bool> playBytes(QByteArray bytes, quint64 loop);
    // Waits for the oldest sentence in the player to end.
    QCoro::Task<void> awaitOldestPlayback();
    void dropPlayback();
    void ensurePlayer();
    QCoro::Task<void> delay(int ms);
    void finishStart();

    OfflineTtsPeers m_peers;
    bool m_ready = false;
    double m_rate = 1.0;
    QStringList m_queue;
    QStringList m_early;
    QList<std::shared_ptr<PrefetchEntry>> m_prefetch;
    quint64 m_generation = 0;
    bool m_active = false;
    bool m_playing = false;

    std::unique_ptr<AudioPlayer> m_player;
    QMetaObject::Connection m_playerSubscription;
    // The sentences handed to the player and not yet heard to their end, in order: the one
    // playing and at most one queued behind it.
    QList<std::shared_ptr<Completion<bool>>> m_inPlayer;
    int m_playbackCounter = 0;
    bool m_stopRequested = false;

    std::unique_ptr<WorkerChannel> m_worker;
    QHash<qint64, PendingAudio> m_pending;
    qint64 m_requestCounter = 0;

    // A start in progress (model check, download, worker loading): a second initialize waits for
    // it instead of starting a second worker.
    std::shared_ptr<Completion<>> m_start;
    QElapsedTimer m_stopwatch;
    // Each playback loop has a number; a loop left behind by stop + a new speak ends itself when
    // it wakes up, so two loops never share the queue and the player.
    quint64 m_loop = 0;
    Lifetime m_lifetime;
};
