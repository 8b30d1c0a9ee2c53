#pragma once

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// An HTTP client for one operation. Closing it aborts its request and cuts the connection, so no
// keep-alive socket outlives the operation; the objects themselves are freed from the event loop
// because the caller may be running inside one of the reply's signals.
class OneShotClient
{
public:
    OneShotClient();
    ~OneShotClient();
    OneShotClient(const OneShotClient &) = delete;
    OneShotClient &operator=(const OneShotClient &) = delete;

    // The reply stays owned by this client; a request after close() starts afresh.
    QNetworkReply *get(const QNetworkRequest &request);
    void close();

private:
    QNetworkAccessManager *m_nam;
    QNetworkReply *m_reply = nullptr;
};
