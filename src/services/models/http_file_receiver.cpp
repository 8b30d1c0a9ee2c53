#include "services/models/http_file_receiver.h"

#include "services/models/download_cancel.h"
#include "services/models/file_chunk_writer.h"
#include "services/models/model_download_exception.h"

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
    : m_reply(reply)
    , m_connectTimeout(connectTimeout)
    , m_inactivityLimit(inactivityLimit)
{
    m_connectTimer.setSingleShot(true);
    m_inactivityTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &HttpFileReceiver::onConnectTimeout);
    connect(&m_inactivityTimer, &QTimer::timeout, this, &HttpFileReceiver::onInactivity);
    reply->setReadBufferSize(kReplyBufferBytes);
    connect(reply, &QNetworkReply::requestSent, this, &HttpFileReceiver::onRequestSent);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpFileReceiver::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &HttpFileReceiver::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &HttpFileReceiver::onFinished);
    m_finished = reply->isFinished();
    m_connectTimer.stop();
    m_connectTimer.start(m_connectTimeout);
}

HttpFileReceiver::~HttpFileReceiver()
{
    m_connectTimer.stop();
    m_inactivityTimer.stop();
}

void HttpFileReceiver::watch(const DownloadCancel *cancel)
{
    if (!cancel)
        return;
    connect(cancel, &DownloadCancel::cancelled, this, &HttpFileReceiver::onCancelled);
    if (cancel->isCancelled())
        onCancelled();
}

QByteArray HttpFileReceiver::header(const QByteArray &name) const
{
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

void HttpFileReceiver::onCancelled()
{
    m_cancelled = true;
    m_connectTimer.stop();
    m_inactivityTimer.stop();
    if (m_reply)
        m_reply->abort();
    wakeLater();
}

void HttpFileReceiver::wakeLater()
{
    // The waiting coroutine is resumed from the event loop, never from inside a signal of the
    // reply: resuming there could end the transfer and free the reply in the middle of its own
    // emission.
    if (m_wakePending)
        return;
    m_wakePending = true;
    QMetaObject::invokeMethod(this, [this] {
        m_wakePending = false;
        Q_EMIT wake();
    }, Qt::QueuedConnection);
}

void HttpFileReceiver::onRequestSent()
{
    // Connected and the request is out: from here on only silence counts.
    m_connectTimer.stop();
    m_inactivityTimer.stop();
    m_inactivityTimer.start(m_inactivityLimit);
}

void HttpFileReceiver::onMetaData()
{
    if (!m_reply)
        return;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A followed redirect is not the answer yet.
    if (status >= 300 && status < 400 && !m_reply->isFinished())
        return;
    m_headSeen = status != 0;
    if (m_headSeen) {
        m_connectTimer.stop();
        m_inactivityTimer.stop();
        m_inactivityTimer.start(m_inactivityLimit);
    }
    wakeLater();
}

void HttpFileReceiver::onReadyRead()
{
    wakeLater();
}

void HttpFileReceiver::onFinished()
{
    m_finished = true;
    m_connectTimer.stop();
    m_inactivityTimer.stop();
    wakeLater();
}

void HttpFileReceiver::onConnectTimeout()
{
    m_connectTimedOut = true;
    if (m_reply)
        m_reply->abort();
    wakeLater();
}

void HttpFileReceiver::onInactivity()
{
    m_inactive = true;
    if (m_reply)
        m_reply->abort();
    wakeLater();
}

void HttpFileReceiver::throwFailure()
{
    if (m_cancelled)
        throw ModelDownloadException(QStringLiteral("Download cancelled"));
    if (m_inactive)
        throw ModelDownloadException(kInactivityMessage);
    if (m_connectTimedOut)
        throw ModelDownloadException(QStringLiteral("Connection timed out after %1 ms")
                                         .arg(qint64(m_connectTimeout.count())));
    if (!m_reply)
        throw ModelDownloadException(QStringLiteral("Request destroyed"));
    throw ModelDownloadException(m_reply->errorString());
}

QCoro::Task<int> HttpFileReceiver::head()
{
    while (true) {
        if (m_inactive || m_connectTimedOut || m_cancelled || !m_reply)
            throwFailure();
        if (m_headSeen)
            break;
        if (m_finished) {
            // Finished without a head: a transport failure (refused, reset, bad host).
            if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0)
                throwFailure();
            break;
        }
        co_await qCoro(this, &HttpFileReceiver::wake);
    }
    co_return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QCoro::Task<void> HttpFileReceiver::bodyInto(FileChunkWriter &writer, std::function<void(qint64)> onChunk)
{
    connect(&writer, &FileChunkWriter::progressed, this, &HttpFileReceiver::wakeLater);
    bool closing = false;
    while (true) {
        if (m_inactive || m_connectTimedOut || m_cancelled || !m_reply)
            throwFailure();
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
            while (m_reply->bytesAvailable() > 0 && writer.pendingBytes() < kMaxQueuedBytes) {
                // readAll hands over the reply's buffered blocks, mostly without a copy.
                QByteArray chunk = m_reply->readAll();
                if (chunk.isEmpty())
                    break;
                gotData = true;
                writer.write(std::move(chunk));
            }
            // Data taken from the network or put on disk both count as activity.
            if ((gotData || !written.isEmpty()) && !m_finished) {
                m_inactivityTimer.stop();
                m_inactivityTimer.start(m_inactivityLimit);
            }
            if (m_finished && m_reply->bytesAvailable() <= 0) {
                if (m_inactive || m_connectTimedOut || m_cancelled || m_reply->error() != QNetworkReply::NoError)
                    throwFailure();
                writer.requestClose();
                closing = true;
                continue;
            }
        }
        co_await qCoro(this, &HttpFileReceiver::wake);
    }
}
