/*
 * Builds requests below a REST base and sends them through httpexchange. Any status but 200
 * becomes an AppException ending in the status number. list parses the body into a
 * QuestionBankList, while activate only checks the status.
 */
#include "services/question_bank_api.h"

#include "services/app_exception.h"
#include "services/backend_url.h"
#include "services/http_exchange.h"

#include <QNetworkRequest>
#include <QUrl>

#include <nlohmann/json.hpp>

QuestionBankApi::QuestionBankApi(QString restBase, QString token, std::chrono::milliseconds timeout)
    : m_restBase(std::move(restBase))
    , m_token(std::move(token))
    , m_timeout(timeout)
{
}

// httpBaseFromWsUrl derives the REST base from the WebSocket URL, and the constructor's default
// time-out applies.
QuestionBankApi QuestionBankApi::fromWsUrl(const QString &wsUrl, const QString &token)
{
    return QuestionBankApi(httpBaseFromWsUrl(wsUrl), token);
}

QNetworkRequest QuestionBankApi::request(const QString &path) const
{
    QNetworkRequest request(QUrl(m_restBase + path));
    // An empty token, as for a guest, leaves the header out entirely rather than sending an empty
    // bearer value.
    if (!m_token.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + m_token.toUtf8());
    return request;
}

QCoro::Task<QuestionBankList> QuestionBankApi::list() const
{
    // Nothing of the client is read after the wait: it may be a temporary that is gone before the
    // answer arrives.
    const httpexchange::Answer answer =
        co_await httpexchange::send(request(QStringLiteral("/api/banks")), "GET", QByteArray(), m_timeout);
    if (answer.status != 200)
        throw AppException(QStringLiteral("获取题库列表失败：%1").arg(answer.status));
    co_return QuestionBankList::fromJson(httpexchange::parseJsonBody(answer));
}

// The id goes into the path, so id 7 gives /api/banks/7/activate. The body is empty.
QCoro::Task<void> QuestionBankApi::activate(qint64 id) const
{
    const httpexchange::Answer answer = co_await httpexchange::send(
        request(QStringLiteral("/api/banks/%1/activate").arg(id)), "POST", QByteArray(), m_timeout);
    if (answer.status != 200)
        throw AppException(QStringLiteral("切换题库失败：%1").arg(answer.status));
}
