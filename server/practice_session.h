#pragma once

#include "learning.h"
#include "question_bank.h"
#include "store.h"

#include "protocol/token_usage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Where a learner stands in a practice round; kept in the store after every step, so that a
// reconnection (to this server process or another one on the same database) can carry on.
struct RoundState {
    qint64 bankId = 0;
    std::optional<PracticeItem> current;
    QList<qint64> recentWords;
    int turn = 0;
    TokenUsage usage;
    QList<qint64> contextTurns; // token estimate of each turn still in the context window

    QByteArray toJson() const;
    // None when the text is not a round this server wrote.
    static std::optional<RoundState> fromJson(const QByteArray &json);
};

// The tutor for one learner on one connection: starts rounds, rates answers, keeps familiarity
// and the round in the store, and builds the server messages ("session", "agent_text").
class PracticeSession
{
public:
    struct Context {
        const BankCatalog *catalog = nullptr;
        Store *store = nullptr;
        qint64 restoreWindowMs = 10 * 60 * 1000;
    };

    // A learner with an account resumes a round stored less than restoreWindowMs ago ("restored");
    // every other learner starts from nothing ("new"). A guest's profile lives as long as the
    // connection (see close()). `now` (milliseconds since the epoch) here and below is the moment
    // the request came in.
    PracticeSession(Context context, QString profile, bool guest, qint64 now);

    const QString &profile() const { return m_profile; }
    bool restored() const { return m_restored; }
    const RoundState &round() const { return m_round; }

    nlohmann::json sessionMessage() const;
    // A new round in the learner's current bank: greeting, statistics and the first question.
    nlohmann::json start(qint64 now);
    // Rates the answer against the current question and asks the next one. Without a round, it
    // starts one; an empty answer asks again.
    nlohmann::json practice(const QString &answer, qint64 now);
    // The connection ended: a guest's profile goes, an account's round stays for a restore.
    void close();

    // Rough token count of a text, for the usage figures (rule-based replies use no model).
    static qint64 estimateTokens(const QString &text);
    static constexpr qint64 contextLimit = 8192;

private:
    const QuestionBank *bank();
    FamiliarityMap &familiarity();
    nlohmann::json reply(const QString &text, nlohmann::json cards);
    nlohmann::json askNext(QString lead, nlohmann::json cards);
    void countTurn(const QString &in, const QString &out);
    void save(qint64 now);

    Context m_ctx;
    QString m_profile;
    bool m_guest;
    bool m_restored = false;
    RoundState m_round;
    qint64 m_familiarityBank = -1;
    FamiliarityMap m_familiarity;
};
