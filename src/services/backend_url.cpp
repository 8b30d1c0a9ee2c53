/*
 * Builds the two built-in WebSocket endpoint URLs from build-time host settings, maps a connection
 * mode to its URL and back, and derives an HTTP base from a WebSocket URL by two independent
 * rules. The text rule only swaps the scheme prefix and cuts the path, while the parsing rule
 * reads the URL strictly and rebuilds scheme, host and port. No function keeps state; each works
 * on its argument alone.
 */
#include "services/backend_url.h"

#include "build_config.h"

#include <QUrl>
#include <stdexcept>

namespace backendurl {

QString hostedEndpointUrl()
{
    return QStringLiteral("wss://%1/ws").arg(QLatin1String(buildconfig::hostedHost));
}

QString directEndpointUrl()
{
    return QStringLiteral("ws://%1:28882/ws").arg(QLatin1String(buildconfig::directHost));
}

QString endpointUrl(ConnectionMode mode)
{
    return mode == ConnectionMode::debug ? directEndpointUrl() : hostedEndpointUrl();
}

ConnectionMode modeFromStoredUrl(const QString &storedUrl)
{
    // Only an exact match with the direct URL after trimming gives debug; any other text, empty
    // included, gives server.
    return storedUrl.trimmed() == directEndpointUrl() ? ConnectionMode::debug : ConnectionMode::server;
}

} // namespace backendurl

QString backendHttpBase(const QString &wsUrl)
{
    const QString text = wsUrl.trimmed();
    QString prefix;
    QString rest;
    if (text.startsWith(QLatin1String("wss://"))) {
        prefix = QStringLiteral("https://");
        rest = text.mid(6);
    } else if (text.startsWith(QLatin1String("ws://"))) {
        prefix = QStringLiteral("http://");
        rest = text.mid(5);
    } else {
        // Without a ws or wss scheme the text is cut at its first slash, so "host:80/x" gives
        // "host:80" and text with no slash comes back whole.
        const qsizetype slash = text.indexOf(QLatin1Char('/'));
        return slash < 0 ? text : text.left(slash);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    return prefix + (slash < 0 ? rest : rest.left(slash));
}

QString httpBaseFromWsUrl(const QString &wsUrl)
{
    const QUrl url(wsUrl, QUrl::StrictMode);
    if (!url.isValid())
        throw std::invalid_argument("FormatException: " + url.errorString().toStdString());
    // A secure WebSocket keeps TLS: wss gives https, so a password never goes out in the clear.
    const QString scheme = url.scheme().toLower() == QLatin1String("wss") ? QStringLiteral("https")
                                                                          : QStringLiteral("http");
    QString host = url.host().toLower();
    // An IPv6 literal keeps its brackets, without which the port could not be told from it.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString base = scheme + QStringLiteral("://") + host;
    if (url.port() >= 0)
        base += QLatin1Char(':') + QString::number(url.port());
    return base;
}
