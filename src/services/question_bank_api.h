#pragma once

#include "protocol/question_bank_list.h"

#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>

#include <chrono>

// The REST client of the question banks: lists them (with statistics and the current one) and
// makes another bank current. A guest's requests carry no Authorization header at all.
class QuestionBankApi
{
public:
    QuestionBankApi(QString restBase, QString token,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds{10000});

    // The client for a WebSocket URL (the parsing rule of the account requests) and a token
    // ("" for a guest). Throws on text that is not a URI.
    static QuestionBankApi fromWsUrl(const QString &wsUrl, const QString &token);

    const QString &restBase() const { return m_restBase; }
    const QString &token() const { return m_token; }

    // Throws AppException("获取题库列表失败：<status>") for any status but 200, NetworkError on
    // time-out or transport failure, a format/type error on a malformed 200 body.
    QCoro::Task<QuestionBankList> list() const;
    // Throws AppException("切换题库失败：<status>") for any status but 200.
    QCoro::Task<void> activate(qint64 id) const;

private:
    // The request for a path below the REST base, with the bearer token when there is one.
    QNetworkRequest request(const QString &path) const;

    QString m_restBase;
    QString m_token;
    std::chrono::milliseconds m_timeout;
};
