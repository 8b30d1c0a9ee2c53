#include "services/models/http_file_receiver.h"

#include "services/models/file_chunk_writer.h"
#include "services/models/model_download_service.h"

#include <QCoroSignal>
#include <QNetworkReply>

namespace {

// The reply's own buffer cap: when the writer falls behind, the network stack stops reading the
// socket instead of piling data up in memory. 256 KiB measured fastest on loopback (cache-sized
// blocks); larger caps only cost memory.
constexpr qint64 kReplyBufferBytes = 256 << 10;
// Most data handed to the file writer and not yet on disk.
constexpr qint64 kMaxQueuedBytes = 4 << 20;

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
    reply->setReadBufferSize(kReplyBufferBytes);
    connect(reply, &QNetworkReply::requestSent, this, &HttpFileReceiver::_onRequestSent);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpFileReceiver::_onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &HttpFileReceiver::_onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpFileReceiver::_onFinished);
    _finished = reply->isFinished();
    _connectTimer.stop();
    _connectTimer.start(_connectTimeout);
}

HttpFileReceiver::~HttpFileReceiver()
{
    _connectTimer.stop();
    _inactivityTimer.stop();
}

void HttpFileReceiver::_wakeLater()
{
    // The waiting coroutine is resumed from the event loop, never from inside a signal of the
    // reply: resuming there could end the transfer and free the reply in the middle of its own
    // emission.
    if (_wakePending)
        return;
    _wakePending = true;
    QMetaObject::invokeMethod(this, [this] {
        _wakePending = false;
        Q_EMIT wake();
    }, Qt::QueuedConnection);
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
    _wakeLater();
}

void HttpFileReceiver::_onReadyRead()
{
    _wakeLater();
}

void HttpFileReceiver::_onFinished()
{
    _finished = true;
    _connectTimer.stop();
    _inactivityTimer.stop();
    _wakeLater();
}

void HttpFileReceiver::_onConnectTimeout()
{
    _connectTimedOut = true;
    if (_reply)
        _reply->abort();
    _wakeLater();
}

void HttpFileReceiver::_onInactivity()
{
    _inactive = true;
    if (_reply)
        _reply->abort();
    _wakeLater();
}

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

QCoro::Task<void> HttpFileReceiver::bodyInto(FileChunkWriter &writer, std::function<void(qint64)> onChunk)
{
    connect(&writer, &FileChunkWriter::progressed, this, &HttpFileReceiver::_wakeLater);
    bool closing = false;
    while (true) {
        if (_inactive || _connectTimedOut || !_reply)
            _throwFailure();
        if (writer.failed())
            throw ModelDownloadException(writer.error());
        const QList<qint64> written = writer.takeConfirmed();
        for (qint64 bytes : written) {
            if (onChunk)
                onChunk(bytes);
        }
        if (closing) {
            if (writer.isClosed())
                co_return;
        } else if (writer.isOpened()) {
            bool gotData = false;
            while (_reply->bytesAvailable() > 0 && writer.pendingBytes() < kMaxQueuedBytes) {
                // readAll hands over the reply's buffered blocks, mostly without a copy.
                QByteArray chunk = _reply->readAll();
                if (chunk.isEmpty())
                    break;
                gotData = true;
                writer.write(std::move(chunk));
            }
            // Data taken from the network or put on disk both count as activity.
            if ((gotData || !written.isEmpty()) && !_finished) {
                _inactivityTimer.stop();
                _inactivityTimer.start(_inactivityLimit);
            }
            if (_finished && _reply->bytesAvailable() <= 0) {
                if (_inactive || _connectTimedOut || _reply->error() != QNetworkReply::NoError)
                    _throwFailure();
                writer.requestClose();
                closing = true;
                continue;
            }
        }
        co_await qCoro(this, &HttpFileReceiver::wake);
    }
}
