#pragma once

#include "platform/audio_player.h"
#include "services/tts/tts_model_store.h"
#include "services/tts/tts_worker_channel.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <deque>
#include <stdexcept>
#include <functional>

// A synthesis worker that renders one request at a time, in order, each taking renderMs. Each
// text gets a marker number (in order of first appearance); its audio is a constant signal of
// marker / 1000, so the player can tell which sentence it was given.
class FakeTtsWorker : public TtsWorkerChannel
{
    Q_OBJECT
public:
    struct Shared
    {
        int renderMs = 10;
        int readyMs = 5;
        bool startFails = false;
        int samplesPerSentence = 2400;
        int sampleRate = 24000;
        QSet<QString> alwaysFail;      // every request for these texts fails
        QSet<QString> failFirstTime;   // only the first request for these fails
        QList<QVariantMap> requests;   // everything sent, in order
        QHash<QString, int> markers;
        int started = 0;
        // Manual: requests wait until the test calls answerNext() (or turns manual off).
        bool manual = false;
        std::function<void()> answerNext;
        std::function<void()> resume;
        // The worker process goes away: unanswered requests stay unanswered.
        std::function<void()> die;
        // Speak requests sent and not yet answered.
        int outstanding() const { return outstandingCount; }
        int outstandingCount = 0;
        int markerOf(const QString &text)
        {
            if (!markers.contains(text))
                markers.insert(text, int(markers.size()) + 1);
            return markers.value(text);
        }
        QStringList spokenTexts() const
        {
            QStringList out;
            for (const QVariantMap &r : requests)
                if (r.value(QStringLiteral("cmd")) == QLatin1String("speak"))
                    out << r.value(QStringLiteral("text")).toString();
            return out;
        }
    };

    explicit FakeTtsWorker(std::shared_ptr<Shared> shared) : _s(std::move(shared))
    {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, &FakeTtsWorker::_answerFront);
        _s->answerNext = [this] {
            if (!_queue.empty())
                _answerFront();
        };
        _s->die = [this] {
            _queue.clear();
            _s->outstandingCount = 0;
            _timer.stop();
            Q_EMIT ended();
        };
        _s->resume = [this] {
            _s->manual = false;
            if (!_queue.empty() && !_timer.isActive())
                _timer.start(_s->renderMs);
        };
    }
    ~FakeTtsWorker() override
    {
        _s->answerNext = nullptr;
        _s->resume = nullptr;
        _s->die = nullptr;
    }

    void start(const TtsInit &init) override
    {
        ++_s->started;
        lastInit = init;
        QTimer::singleShot(0, this, [this] {
            Q_EMIT message(TtsWorkerReply::of(TtsWorkerReply::Port));
            QTimer::singleShot(_s->readyMs, this, [this] {
                Q_EMIT message(TtsWorkerReply::of(_s->startFails ? TtsWorkerReply::Error : TtsWorkerReply::Ready));
            });
        });
    }

    void send(const QVariantMap &request) override
    {
        _s->requests.append(request);
        if (request.value(QStringLiteral("cmd")) != QLatin1String("speak"))
            return;
        ++_s->outstandingCount;
        _queue.push_back(request);
        if (!_s->manual && !_timer.isActive())
            _timer.start(_s->renderMs);
    }

    TtsInit lastInit;

private:
    void _answerFront()
    {
        const QVariantMap r = _queue.front();
        _queue.pop_front();
        --_s->outstandingCount;
        const QString text = r.value(QStringLiteral("text")).toString();
        TtsWorkerReply reply = TtsWorkerReply::of(TtsWorkerReply::Audio);
        reply.id = r.value(QStringLiteral("id")).toInt();
        const bool failOnce = _s->failFirstTime.remove(text);
        if (_s->alwaysFail.contains(text) || failOnce) {
            reply.failed = true;
        } else {
            reply.samples = QList<float>(_s->samplesPerSentence, float(_s->markerOf(text) / 1000.0));
            reply.sampleRate = _s->sampleRate;
        }
        if (!_queue.empty() && !_s->manual)
            _timer.start(_s->renderMs);
        Q_EMIT message(reply);
    }

    std::shared_ptr<Shared> _s;
    std::deque<QVariantMap> _queue;
    QTimer _timer;
};

// A player that "plays" for playMs and records what it was given.
class FakeAudioPlayer : public AudioPlayer
{
    Q_OBJECT
public:
    struct Shared
    {
        int playMs = 10; // below 0: as long as the sound lasts
        bool failPlay = false;
        QList<int> playedMarkers;  // the marker of each sound started
        QList<double> volumes;     // every volume set, in order
        QList<qint64> playStartMs; // when each play began (ms on `clock`)
        QList<qint64> playEndMs;   // when each play reported its end
        int stops = 0;
        bool playing = false;
        QElapsedTimer clock;
        Shared() { clock.start(); }
    };

    explicit FakeAudioPlayer(std::shared_ptr<Shared> shared) : _s(std::move(shared))
    {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, [this] {
            _s->playing = false;
            _s->playEndMs.append(_s->clock.elapsed());
            Q_EMIT playbackComplete();
        });
    }

    static int markerOf(const QByteArray &wav)
    {
        const auto *p = reinterpret_cast<const uchar *>(wav.constData());
        const qint16 last = qFromLittleEndian<qint16>(p + wav.size() - 2);
        return int(std::lround(last / 32767.0 / 1.15 * 1000.0));
    }

    void setVolume(double volume) override { _s->volumes.append(volume); }
    bool play(const QByteArray &bytes, const QString &mimeType) override
    {
        if (_s->failPlay || mimeType != QLatin1String("audio/wav"))
            return false;
        _s->playedMarkers.append(markerOf(bytes));
        _s->playStartMs.append(_s->clock.elapsed());
        _s->playing = true;
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        const int rate = int(qFromLittleEndian<quint32>(p + 24));
        _timer.start(_s->playMs >= 0 ? _s->playMs : int((bytes.size() - 44) / 2 * 1000LL / rate));
        return true;
    }
    void stop() override
    {
        ++_s->stops;
        _s->playing = false;
        _timer.stop();
    }

private:
    std::shared_ptr<Shared> _s;
    QTimer _timer;
};

class FakeModelStore : public TtsModelStore
{
public:
    QString dir = QStringLiteral("/models/kokoro");
    bool present = true;
    bool allowed = false;
    bool downloadResult = true;
    bool folderUnavailable = false; // the documents folder cannot be used
    QList<double> downloadSteps = {0.25, 0.5, 1.0};
    int downloads = 0;

    QCoro::Task<void> migrateLayoutOnce() override { co_return; }
    QString kokoroDir() override
    {
        if (folderUnavailable)
            throw std::runtime_error("The documents folder is not available");
        return dir;
    }
    QCoro::Task<bool> isKokoroReady() override { co_return present; }
    bool downloadAllowed() override { return allowed; }
    QCoro::Task<bool> downloadKokoro(std::function<void(double)> onProgress) override
    {
        ++downloads;
        for (double f : downloadSteps)
            onProgress(f);
        present = downloadResult;
        co_return downloadResult;
    }
};
