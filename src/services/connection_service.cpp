/*
 * Checks whether a backend answers HTTP by sending a header-less GET under a fixed time limit and
 * reporting success as a bool.
 */
#include "services/connection_service.h"

#include "services/backend_url.h"
#include "services/http_exchange.h"

#include <QNetworkRequest>
#include <QUrl>

ConnectionService &ConnectionService::instance()
{
    static ConnectionService shared;
    return shared;
}

ConnectionService::ConnectionService(std::chrono::milliseconds limit)
    : m_limit(limit)
{
}

QCoro::Task<bool> ConnectionService::probe(QString wsUrl) const
{
    // The limit is read into the coroutine frame before the first suspension.
    const auto limit = m_limit;
    try {
        const QNetworkRequest request(QUrl(backendHttpBase(wsUrl) + QStringLiteral("/api/banks")));
        co_await httpexchange::send(request, "GET", QByteArray(), limit);
        co_return true;
    } catch (...) {
        co_return false;
    }
}
