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

QuestionBankApi QuestionBankApi::fromWsUrl(const QString &wsUrl, const QString &token)
{
    return QuestionBankApi(httpBaseFromWsUrl(wsUrl), token);
}

QList<QPair<QByteArray, QByteArray>> QuestionBankApi::requestHeaders() const
{
    if (m_token.isEmpty())
        return {};
    return {{QByteArrayLiteral("Authorization"), "Bearer " + m_token.toUtf8()}};
}

QCoro::Task<QuestionBankList> QuestionBankApi::list() const
{
    // Copies: the client may be a temporary that is gone before the answer arrives.
    const auto headers = requestHeaders();
    const auto timeout = m_timeout;
    QNetworkRequest request(QUrl(m_restBase + QStringLiteral("/api/banks")));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    const httpexchange::Answer answer = co_await httpexchange::send(request, "GET", QByteArray(), timeout);
    if (answer.status != 200)
        throw AppException(QStringLiteral("获取题库列表失败：%1").arg(answer.status));
    const QString text = httpexchange::decodeBody(answer.body, answer.contentType);
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text.toStdString());
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("FormatException: ") + e.what());
    }
    co_return QuestionBankList::fromJson(parsed);
}

QCoro::Task<void> QuestionBankApi::activate(qint64 id) const
{
    const auto headers = requestHeaders();
    const auto timeout = m_timeout;
    QNetworkRequest request(QUrl(m_restBase + QStringLiteral("/api/banks/%1/activate").arg(id)));
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    const httpexchange::Answer answer = co_await httpexchange::send(request, "POST", QByteArray(), timeout);
    if (answer.status != 200)
        throw AppException(QStringLiteral("切换题库失败：%1").arg(answer.status));
}
