/*
 * Owns one network manager and the latest reply. close() aborts and releases both from the event
 * loop, and a get() after it builds a new manager.
 */
#include "services/models/one_shot_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

OneShotClient::OneShotClient()
    : m_nam(new QNetworkAccessManager)
{
}

OneShotClient::~OneShotClient()
{
    close();
}

QNetworkReply *OneShotClient::get(const QNetworkRequest &request)
{
    // After close() the next request gets a fresh manager (and connection).
    if (!m_nam)
        m_nam = new QNetworkAccessManager;
    m_reply = m_nam->get(request);
    return m_reply;
}

void OneShotClient::close()
{
    // Disconnecting first keeps the signals emitted by abort() from reaching the caller's
    // handlers.
    if (m_reply) {
        m_reply->disconnect();
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_nam) {
        m_nam->deleteLater();
        m_nam = nullptr;
    }
}
