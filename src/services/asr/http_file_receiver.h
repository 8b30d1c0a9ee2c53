#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

class QFile;
class QNetworkReply;

// Watches one model-file reply: the connect limit until the request is on the wire, the
// inactivity limit after that (waiting for the head, and between body chunks), and the body
// streamed into a file chunk by chunk as it arrives, so memory does not grow with the file.
// Failures are thrown as ModelDownloadException. The reply stays owned by the caller.
class HttpFileReceiver : public QObject
{
    Q_OBJECT

public:
    HttpFileReceiver(QNetworkReply *reply, std::chrono::milliseconds connectTimeout,
                     std::chrono::milliseconds inactivityLimit);
    ~HttpFileReceiver() override;

    // Waits for the final response head and returns its HTTP status.
    QCoro::Task<int> head();
    // Appends the body to `file` (already open), calling onChunk(bytes) after each written chunk.
    QCoro::Task<void> bodyInto(QFile &file, std::function<void(qint64)> onChunk);

Q_SIGNALS:
    // Something changed (data, end, time-out); the waiting coroutine re-checks.
    void wake();

private:
    void _onRequestSent();
    void _onMetaData();
    void _onReadyRead();
    void _onFinished();
    void _onConnectTimeout();
    void _onInactivity();
    [[noreturn]] void _throwFailure();

    QPointer<QNetworkReply> _reply;
    std::chrono::milliseconds _connectTimeout;
    std::chrono::milliseconds _inactivityLimit;
    QTimer _connectTimer;
    QTimer _inactivityTimer;
    bool _headSeen = false;
    bool _finished = false;
    bool _connectTimedOut = false;
    bool _inactive = false;
};
