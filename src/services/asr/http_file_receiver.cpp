/*
 * Watches one QNetworkReply and turns its signals and two single-shot timers into a single wake
 * signal, which the head() and bodyInto() coroutines wait on before re-checking shared flags. The
 * connect timer runs from construction until the request is sent or a head arrives. From then on,
 * the inactivity timer is restarted by the request going out, by the head and by each batch of
 * body data. A timeout sets its flag and aborts the reply, and the next loop turn throws through
 * _throwFailure. Callers await head() first and then bodyInto() on the same reply.
 */
#include "services/asr/http_file_receiver.h"

#include "services/asr/model_download_service.h"

#include <QCoroSignal>
#include <QFile>
#include <QNetworkReply>

namespace {

// Largest piece taken from the reply at once; also the reply's own buffer cap, so a slow disk
// pushes back on the socket instead of piling data up in memory.
constexpr qint64 kChunkBytes = 1 << 20;

const QString kInactivityMessage = QStringLiteral("下载超时（10 分钟），请检查网络或后端是否在运行");

} // namespace

HttpFileReceiver::HttpFileReceiver(QNetworkReply *reply, std::chrono::milliseconds connectTimeout,
                                   std::chrono::milliseconds inactivityLimit)
    : _reply(reply)
    , _connectTimeout(connectTimeout)
    , _inactivityLimit(inactivityLimit)
{
    _connectTimer.setSingleShot(true);
    _inactivityTimer.setSingleShot(true);
    connect(&_connectTimer, &QTimer::timeout, this, &HttpFileReceiver::_onConnectTimeout);
    connect(&_inactivityTimer, &QTimer::timeout, this, &HttpFileReceiver::_onInactivity);
    reply->setReadBufferSize(kChunkBytes);
    connect(reply, &QNetworkReply::requestSent, this, &HttpFileReceiver::_onRequestSent);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpFileReceiver::_onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &HttpFileReceiver::_onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpFileReceiver::_onFinished);
    // A reply that finished before these connections existed will not send finished again, so its
    // state is read here or the loops would wait forever.
    _finished = reply->isFinished();
    _connectTimer.stop();
    _connectTimer.start(_connectTimeout);
}

HttpFileReceiver::~HttpFileReceiver()
{
    _connectTimer.stop();
    _inactivityTimer.stop();
}

void HttpFileReceiver::_onRequestSent()
{
    // Connected and the request is out: from here on only silence counts.
    _connectTimer.stop();
    _inactivityTimer.stop();
    _inactivityTimer.start(_inactivityLimit);
}

void HttpFileReceiver::_onMetaData()
{
    if (!_reply)
        return;
    // The status attribute reads 0 while no HTTP head has arrived.
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A followed redirect is not the answer yet.
    if (status >= 300 && status < 400 && !_reply->isFinished())
        return;
    _headSeen = status != 0;
    if (_headSeen) {
        _connectTimer.stop();
        _inactivityTimer.stop();
        _inactivityTimer.start(_inactivityLimit);
    }
    Q_EMIT wake();
}

void HttpFileReceiver::_onReadyRead()
{
    Q_EMIT wake();
}

void HttpFileReceiver::_onFinished()
{
    _finished = true;
    _connectTimer.stop();
    _inactivityTimer.stop();
    Q_EMIT wake();
}

// The flag is set before abort(), so any wake that the abort causes already sees a connect timeout
// rather than a plain network error.
void HttpFileReceiver::_onConnectTimeout()
{
    _connectTimedOut = true;
    if (_reply)
        _reply->abort();
    Q_EMIT wake();
}

void HttpFileReceiver::_onInactivity()
{
    _inactive = true;
    if (_reply)
        _reply->abort();
    Q_EMIT wake();
}

// Precedence is inactivity, then the connect limit, then a destroyed reply, and last the reply's
// own error text.
void HttpFileReceiver::_throwFailure()
{
    if (_inactive)
        throw ModelDownloadException(kInactivityMessage);
    if (_connectTimedOut)
        throw ModelDownloadException(QStringLiteral("Connection timed out after %1 ms")
                                         .arg(qint64(_connectTimeout.count())));
    if (!_reply)
        throw ModelDownloadException(QStringLiteral("Request destroyed"));
    throw ModelDownloadException(_reply->errorString());
}

QCoro::Task<int> HttpFileReceiver::head()
{
    while (true) {
        if (_inactive || _connectTimedOut || !_reply)
            _throwFailure();
        if (_headSeen)
            break;
        if (_finished) {
            // Finished without a head: a transport failure (refused, reset, bad host).
            if (_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0)
                _throwFailure();
            break;
        }
        co_await qCoro(this, &HttpFileReceiver::wake);
    }
    co_return _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QCoro::Task<void> HttpFileReceiver::bodyInto(QFile &file, std::function<void(qint64)> onChunk)
{
    while (true) {
        if (_inactive || _connectTimedOut || !_reply)
            _throwFailure();
        bool gotData = false;
        // The buffer is drained in pieces of up to 1 MiB, so a burst of 3 MiB takes three writes
        // and three onChunk calls before waiting again.
        while (_reply->bytesAvailable() > 0) {
            const QByteArray chunk = _reply->read(kChunkBytes);
            if (chunk.isEmpty())
                break;
            gotData = true;
            if (file.write(chunk) != chunk.size())
                throw ModelDownloadException(file.errorString());
            if (onChunk)
                onChunk(chunk.size());
            // onChunk may lead to the reply being destroyed, and the QPointer then reads null.
            if (!_reply)
                _throwFailure();
        }
        // Wakes that bring no data leave the inactivity timer running, so only real progress
        // postpones the limit.
        if (gotData && !_finished) {
            _inactivityTimer.stop();
            _inactivityTimer.start(_inactivityLimit);
        }
        // A finished reply ends the body only once its buffered bytes are written. The error check
        // then catches an abort or network failure that cut a partial body short.
        if (_finished && _reply->bytesAvailable() <= 0) {
            if (_inactive || _connectTimedOut || _reply->error() != QNetworkReply::NoError)
                _throwFailure();
            co_return;
        }
        co_await qCoro(this, &HttpFileReceiver::wake);
    }
}
