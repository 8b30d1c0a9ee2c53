/*
 * Builds the JSON objects the protocol readers accept, using the member names and types that
 * QuestionBankEntry, TokenUsage and QuestionCard look up. Each builder starts from an empty object
 * and fills members by name. masteryCard and bankEntry reuse masteryObject, so the statistics
 * names are written in one place.
 */
#include "protocol/wire_write.h"

#include <algorithm>

namespace wirewrite {

std::string str(const QString &text)
{
    return text.toStdString();
}

nlohmann::json masteryObject(const MasteryStats &stats)
{
    nlohmann::json o = nlohmann::json::object();
    o["total"] = stats.total;
    o["avg_en2zh"] = stats.avgEn2zh;
    o["avg_zh2en"] = stats.avgZh2en;
    o["avg_total"] = stats.avgTotal;
    o["new_count"] = stats.newCount;
    o["weak_count"] = stats.weakCount;
    o["learning_count"] = stats.learningCount;
    o["mastered_count"] = stats.masteredCount;
    return o;
}

nlohmann::json masteryCard(const MasteryStats &stats)
{
    nlohmann::json card = nlohmann::json::object();
    card["type"] = "mastery";
    const nlohmann::json members = masteryObject(stats);
    // Copies every statistics member to the card's top level beside "type". No statistics key is
    // "type", so none overwrites it.
    for (auto it = members.begin(); it != members.end(); ++it)
        card[it.key()] = it.value();
    return card;
}

nlohmann::json proximityCard(double proximity)
{
    nlohmann::json card = nlohmann::json::object();
    card["type"] = "proximity";
    // Out-of-range input is clamped, e.g. 1.3 becomes 1.0 and -0.2 becomes 0.0.
    card["proximity"] = std::clamp(proximity, 0.0, 1.0);
    return card;
}

nlohmann::json questionCard(qint64 id, const QString &en, const QStringList &zh,
                            PracticeDirection direction, std::optional<double> familiarity)
{
    nlohmann::json card = nlohmann::json::object();
    card["type"] = "question";
    // The id is written as a JSON integer, which QuestionCard::fromJson accepts because it only
    // requires a number.
    card["id"] = id;
    card["en"] = str(en);
    nlohmann::json meanings = nlohmann::json::array();
    for (const QString &m : zh)
        meanings.push_back(str(m));
    card["zh"] = std::move(meanings);
    card["direction"] = str(direction.wire());
    // Without a familiarity the member is left out entirely rather than written as null.
    if (familiarity)
        card["familiarity"] = *familiarity;
    return card;
}

nlohmann::json usageObject(const TokenUsage &usage)
{
    nlohmann::json o = nlohmann::json::object();
    o["累计令牌"] = usage.totalTokens;
    o["上下文已用令牌"] = usage.contextUsedTokens;
    o["上下文上限"] = usage.contextLimit;
    o["上下文使用比例"] = usage.contextRatio;
    return o;
}

nlohmann::json bankEntry(qint64 id, const QString &name, const QString &sourceFile, qint64 wordCount,
                         const MasteryStats &stats)
{
    nlohmann::json o = nlohmann::json::object();
    o["id"] = id;
    o["name"] = str(name);
    o["source_file"] = str(sourceFile);
    o["word_count"] = wordCount;
    o["stats"] = masteryObject(stats);
    return o;
}

} // namespace wirewrite
