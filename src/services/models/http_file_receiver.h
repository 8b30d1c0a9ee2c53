#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

class DownloadCancel;
class FileChunkWriter;
class QNetworkReply;

// Watches one model-file reply: the connect limit until the request is on the wire, the
// inactivity limit after that (waiting for the head, and between body chunks), and the body
// streamed to a file writer chunk by chunk as it arrives. Reading stops while the writer has a few
// megabytes queued, and the reply's own buffer is capped, so memory does not grow with the file.
// Failures are thrown as ModelDownloadException. The reply stays owned by the caller, who must
// free it (and this object) with deleteLater.
class HttpFileReceiver : public QObject
{
    Q_OBJECT

public:
    HttpFileReceiver(QNetworkReply *reply, std::chrono::milliseconds connectTimeout,
                     std::chrono::milliseconds inactivityLimit);
    ~HttpFileReceiver() override;

    // Aborts the transfer when `cancel` fires; the waits then throw a "cancelled" failure.
    void watch(const DownloadCancel *cancel);
    // A header of the final response (after head()); empty when absent.
    QByteArray header(const QByteArray &name) const;

    // Waits for the final response head and returns its HTTP status.
    QCoro::Task<int> head();
    // Streams the body into `writer` (its open already requested), calling onChunk(bytes) for
    // each chunk once it is on disk; returns when the file is closed.
    QCoro::Task<void> bodyInto(FileChunkWriter &writer, std::function<void(qint64)> onChunk);

Q_SIGNALS:
    // Something changed (data, end, time-out); the waiting coroutine re-checks.
    void wake();

private:
    void wakeLater();
    void onRequestSent();
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onConnectTimeout();
    void onInactivity();
    void onCancelled();
    [[noreturn]] void throwFailure();

    QPointer<QNetworkReply> m_reply;
    std::chrono::milliseconds m_connectTimeout;
    std::chrono::milliseconds m_inactivityLimit;
    QTimer m_connectTimer;
    QTimer m_inactivityTimer;
    bool m_headSeen = false;
    bool m_finished = false;
    bool m_connectTimedOut = false;
    bool m_inactive = false;
    bool m_cancelled = false;
    bool m_wakePending = false;
};
