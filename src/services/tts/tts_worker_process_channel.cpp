/*
 * Adapts the generic worker host to the synthesis channel interface. start passes the model paths
 * as the host's start message, and the host's started event becomes Port followed by Ready, or
 * Error. Each reply to a speak becomes an Audio reply with the same id, and a lost or ended host
 * becomes ended(). Only speak goes out as a request that expects an answer; every other command is
 * posted without one.
 */
#include "services/tts/tts_worker_process_channel.h"

#include "platform/worker_host.h"

#include <QTimer>

TtsWorkerProcessChannel::TtsWorkerProcessChannel(std::unique_ptr<WorkerChannel> host, QObject *parent)
    : TtsWorkerChannel(parent)
    , _host(host ? std::move(host) : std::make_unique<WorkerHost>(QStringLiteral("tts")))
{
    connect(_host.get(), &WorkerChannel::started, this, &TtsWorkerProcessChannel::_onStarted);
    connect(_host.get(), &WorkerChannel::replied, this, &TtsWorkerProcessChannel::_onReplied);
    // A lost host and a plainly ended one both end up as ended(); only the lost case logs its
    // detail. The process id list is ignored in both.
    connect(_host.get(), &WorkerChannel::lost, this, [this](const QString &detail, const QList<qint64> &) {
        qWarning().noquote() << "synthesis worker lost:" << detail;
        Q_EMIT ended();
    });
    connect(_host.get(), &WorkerChannel::ended, this, [this](const QList<qint64> &) { Q_EMIT ended(); });
}

TtsWorkerProcessChannel::~TtsWorkerProcessChannel()
{
    // Disconnecting here, before _host is destroyed after this body, keeps the host's last events
    // from reaching this half-destroyed object.
    disconnect(_host.get(), nullptr, this, nullptr);
}

void TtsWorkerProcessChannel::start(const TtsInit &init)
{
    _host->start(WorkerMessage({{QStringLiteral("model"), init.model},
                                {QStringLiteral("voices"), init.voices},
                                {QStringLiteral("tokens"), init.tokens},
                                {QStringLiteral("dataDir"), init.dataDir},
                                {QStringLiteral("lexicon"), init.lexicon}}));
}

void TtsWorkerProcessChannel::_onStarted(bool ok, const QString &detail)
{
    // The host has already seen the worker's port frame when it reports the start; the
    // service learns of the port here, right before ready.
    if (ok) {
        // Port is sent before Ready, which keeps the interface's rule that Port is the first
        // message.
        Q_EMIT message(TtsWorkerReply::of(TtsWorkerReply::Port));
        Q_EMIT message(TtsWorkerReply::of(TtsWorkerReply::Ready));
    } else {
        qWarning().noquote() << "synthesis worker did not start:" << detail;
        Q_EMIT message(TtsWorkerReply::of(TtsWorkerReply::Error));
    }
}

void TtsWorkerProcessChannel::send(const QVariantMap &request)
{
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    if (cmd == QLatin1String("speak")) {
        const int id = request.value(QStringLiteral("id")).toInt();
        // A missing speed becomes 1.0, and an id that is not a number becomes 0 through toInt.
        const WorkerMessage m({{QStringLiteral("cmd"), cmd},
                               {QStringLiteral("id"), qint64(id)},
                               {QStringLiteral("text"), request.value(QStringLiteral("text")).toString()},
                               {QStringLiteral("speed"), request.value(QStringLiteral("speed"), 1.0).toDouble()}});
        // A worker that is gone answers with an error, later, as a worker would.
        if (!_host->request(m))
            QTimer::singleShot(0, this, [this, id] { _failed(id); });
        return;
    }
    // Any other command, such as "stop", goes out with only its cmd field; the rest of the request
    // is not sent.
    _host->post(WorkerMessage({{QStringLiteral("cmd"), cmd}}));
}

void TtsWorkerProcessChannel::_onReplied(qint64 id, const WorkerMessage &reply)
{
    TtsWorkerReply r = TtsWorkerReply::of(TtsWorkerReply::Audio);
    // The host's 64-bit id is narrowed back to the int that send put into the request.
    r.id = int(id);
    // A reply with "error" set carries no samples and a sample rate of 0.
    r.failed = reply.boolean(QStringLiteral("error"));
    if (!r.failed) {
        r.samples = reply.samples;
        r.sampleRate = int(reply.integer(QStringLiteral("sampleRate")));
    }
    Q_EMIT message(r);
}

void TtsWorkerProcessChannel::_failed(int id)
{
    TtsWorkerReply r = TtsWorkerReply::of(TtsWorkerReply::Audio);
    r.id = id;
    r.failed = true;
    Q_EMIT message(r);
}
