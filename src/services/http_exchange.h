#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>

class QNetworkAccessManager;

// One HTTP request with a hard limit on the whole exchange, for the REST clients (accounts,
// question banks, the reachability probe).
namespace httpexchange {

// The request got no HTTP answer: the limit passed, or the transport failed (refused, DNS, TLS…).
class NetworkError : public std::runtime_error
{
public:
    enum class Kind { timeout, transport };
    NetworkError(Kind kind, const QString &description);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

struct Answer {
    int status = 0;
    QByteArray contentType; // the raw Content-Type header, "" when none
    QByteArray body;
};

// The access manager of the UI thread, made on first use and owned by the application object.
QNetworkAccessManager &networkManager();

// Sends `verb` with `body` and waits for the whole answer, at most `limit`. A null QByteArray
// sends no body: GET, HEAD, DELETE and OPTIONS go without one, any other verb (POST…) with an
// empty body and "Content-Length: 0". Any HTTP status is an answer; throws NetworkError otherwise.
// Redirects are not followed: a 3xx comes back as the answer.
QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                         std::chrono::milliseconds limit);

// Decodes a body by the charset its Content-Type names. Without a charset, JSON types
// ("application/json", "…+json") are UTF-8 and every other type Latin-1; so is a charset that is
// not known here.
QString decodeBody(const QByteArray &body, const QByteArray &contentType);

// The answer's body as JSON, decoded as decodeBody does; text that is not JSON is a format error
// ("FormatException: …").
nlohmann::json parseJsonBody(const Answer &answer);

} // namespace httpexchange
