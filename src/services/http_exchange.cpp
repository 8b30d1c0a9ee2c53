/*
 * Sends one HTTP request through a shared access manager and waits a bounded time for the complete
 * answer, then decodes and parses bodies. send turns the lack of an HTTP status into NetworkError,
 * a timeout or transport kind, and otherwise returns status, Content-Type and body whatever the
 * status. decodeBody chooses a text encoding from the Content-Type, and parseJsonBody runs it
 * before nlohmann parsing, turning decode and parse errors into runtime_error texts that start
 * with "FormatException: ".
 */
#include "services/http_exchange.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

namespace httpexchange {

NetworkError::NetworkError(Kind kind, const QString &description)
    : std::runtime_error(description.toStdString())
    , m_kind(kind)
{
}

QNetworkAccessManager &networkManager()
{
    // The QPointer turns null if the manager is destroyed with its parent, so the next call makes
    // a new one.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                         std::chrono::milliseconds limit)
{
    // A password or a bearer token must never travel on to wherever a 3xx points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A request that carries a body by its nature says so even when the body is empty: some
    // front ends refuse a POST without a length (411).
    if (body.isNull() && verb != "GET" && verb != "HEAD" && verb != "DELETE" && verb != "OPTIONS") {
        // A non-null empty array selects the overload that sends a body.
        body = QByteArray("");
        request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    }
    QNetworkAccessManager &nam = networkManager();
    QNetworkReply *reply = body.isNull() ? nam.sendCustomRequest(request, verb)
                                         : nam.sendCustomRequest(request, verb, body);
    // The guard shows whether the reply was deleted while the coroutine was suspended.
    QPointer<QNetworkReply> guard(reply);
    const bool finished = co_await qCoro(reply).waitForFinished(limit);
    if (!guard)
        throw NetworkError(NetworkError::Kind::transport, QStringLiteral("ClientException: request was cancelled"));
    if (!finished) {
        // Aborting emits finished at once; the reply is released on the next turn of the loop.
        guard->abort();
        guard->deleteLater();
        throw NetworkError(NetworkError::Kind::timeout,
                           QStringLiteral("TimeoutException after %1 ms: %2")
                               .arg(limit.count())
                               .arg(request.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    }
    // Without a status attribute no HTTP answer arrived; a 4xx or 5xx has one and is returned as a
    // normal answer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const QString error = reply->errorString();
        reply->deleteLater();
        throw NetworkError(NetworkError::Kind::transport, QStringLiteral("ClientException: ") + error);
    }
    Answer answer;
    answer.status = status.toInt();
    answer.contentType = reply->rawHeader("Content-Type");
    answer.body = reply->readAll();
    reply->deleteLater();
    co_return answer;
}

QString decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    // Example: "application/json; charset=\"UTF-8\"" gives media type "application/json" and,
    // after unquoting and lower-casing, charset "utf-8".
    const QList<QByteArray> params = contentType.split(';');
    const QByteArray mediaType = params.value(0).trimmed().toLower();
    QByteArray charset;
    for (qsizetype i = 1; i < params.size(); ++i) {
        const QByteArray p = params.at(i).trimmed();
        const qsizetype eq = p.indexOf('=');
        if (eq > 0 && p.left(eq).trimmed().toLower() == "charset") {
            charset = p.mid(eq + 1).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2);
            charset = charset.toLower();
        }
    }
    std::optional<QStringConverter::Encoding> encoding;
    // ASCII names decode as Latin-1, which gives the same characters for bytes below 0x80.
    if (charset == "us-ascii" || charset == "ascii")
        encoding = QStringConverter::Latin1;
    else if (!charset.isEmpty())
        encoding = QStringConverter::encodingForName(charset.constData());
    // A name that resolves to System is treated as unknown, so the result never depends on the
    // machine's locale; an unknown name leaves the optional empty and the media-type default
    // applies.
    if (encoding == QStringConverter::System)
        encoding.reset();
    if (!encoding) {
        const bool json = mediaType == "application/json" || mediaType.endsWith("+json");
        encoding = json ? QStringConverter::Utf8 : QStringConverter::Latin1;
    }
    // Stateless: a sequence cut off at the end counts as an error instead of waiting for more.
    QStringDecoder decoder(*encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(body);
    // The message quotes the charset parameter, which is empty when a default encoding was used.
    if (decoder.hasError())
        throw std::runtime_error("FormatException: the body is not valid " + charset.toStdString() + " text");
    return text;
}

nlohmann::json parseJsonBody(const Answer &answer)
{
    const QString text = decodeBody(answer.body, answer.contentType);
    try {
        // toStdString hands the parser UTF-8 bytes whatever the body's original encoding.
        return nlohmann::json::parse(text.toStdString());
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("FormatException: ") + e.what());
    }
}

} // namespace httpexchange
