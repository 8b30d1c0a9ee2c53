#pragma once

#include "platform/audio_player.h"
#include "services/tts/tts_completion.h"
#include "services/tts/tts_model_store.h"
#include "services/tts/tts_service_interface.h"
#include "services/tts/tts_worker_channel.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Audio of one sentence as the worker rendered it: mono floats, nominally -1..1.
struct _GenResult
{
    QList<float> samples;
    int sampleRate = 0;
};

using _GenPending = std::shared_ptr<TtsCompletion<std::optional<_GenResult>>>;

// One sentence rendered ahead of the one playing: its request and whether it must be discarded.
struct _PrefetchEntry
{
    QString text;
    _GenPending pending;
    bool failed = false;
};

// Where the offline service gets its peers from. Production uses the speech worker process, Qt
// Multimedia and the model store; tests put fakes in.
struct TtsServiceDeps
{
    std::function<std::unique_ptr<TtsWorkerChannel>()> makeWorker;
    std::function<std::unique_ptr<AudioPlayer>()> makePlayer;
    std::shared_ptr<TtsModelStore> models;

    static TtsServiceDeps production();
};

// The offline synthesiser: cleans a reply of markup and emoji, cuts it into sentences, has the
// synthesis worker render them (the next ones while one plays) and plays each as an in-memory
// WAV. There is one per process (see createTtsService); its worker lives until the process ends.
class TtsServiceImpl : public TtsService
{
    Q_OBJECT
public:
    explicit TtsServiceImpl(TtsServiceDeps deps = TtsServiceDeps::production(), QObject *parent = nullptr);
    ~TtsServiceImpl() override;

    QCoro::Task<void> initialize(QString language) override;
    QCoro::Task<void> speak(QString text, QString language) override;
    QCoro::Task<void> stop() override;
    void setRate(double rate) override;
    void setPitch(double pitch) override;
    QCoro::Task<void> dispose() override;
    bool isActive() const override { return _active; }

    bool isReady() const { return _ready; }
    double rate() const { return _rate; }

    // The text handling and the WAV format are pure functions; tests call them directly.
    static QStringList _splitSentences(const QString &text);
    static QString _stripForTts(const QString &s);
    static QByteArray _wavBytes(const QList<float> &samples, int sampleRate);

    static constexpr int kMaxPrefetch = 8;

private:
    void _onWorkerMessage(const TtsWorkerReply &reply);
    void _onWorkerEnded();
    void _flushEarly();
    void _enqueueSentences(const QString &text);
    _GenPending _generate(const QString &sentence);
    void _kickPrefetch();
    QCoro::Task<void> _resolvePrefetch(std::shared_ptr<_PrefetchEntry> entry, quint64 generation);
    void _startPlayback();
    QCoro::Task<void> _playNext(quint64 loop);
    QCoro::Task<void> _playBytes(QByteArray bytes);
    void _ensurePlayer();
    QCoro::Task<void> _delay(int ms);
    void _emitActivity(bool active);
    void _finishStart();

    TtsServiceDeps _deps;
    bool _ready = false;
    double _rate = 1.0;
    QStringList _queue;
    QStringList _early;
    QList<std::shared_ptr<_PrefetchEntry>> _prefetch;
    quint64 _generation = 0;
    bool _active = false;
    bool _playing = false;

    std::unique_ptr<AudioPlayer> _player;
    QMetaObject::Connection _playerSubscription;
    std::shared_ptr<TtsCompletion<bool>> _playbackWait;
    int _playbackCounter = 0;
    int _waitedPlaybackId = -1;
    bool _stopRequested = false;

    std::unique_ptr<TtsWorkerChannel> _worker;
    bool _hasPort = false;
    QHash<int, _GenPending> _pending;
    int _requestCounter = 0;

    // A start in progress (model check, download, worker loading): a second initialize waits for
    // it instead of starting a second worker.
    std::shared_ptr<TtsCompletion<bool>> _startWait;
    QElapsedTimer _stopwatch;
    // Each playback loop has a number; a loop left behind by stop + a new speak ends itself when
    // it wakes up, so two loops never share the queue and the player.
    quint64 _loop = 0;
};
