/*
 * Turns one element of a message's cards into a PracticeCard according to its string "type".
 * Question and mastery bodies are handed to QuestionCard and MasteryStats, while proximity is read
 * here. Any other type gives none.
 */
#include "protocol/practice_card.h"

#include "protocol/wire_json.h"

#include <algorithm>

std::optional<PracticeCard> PracticeCard::read(const nlohmann::json &card)
{
    if (!card.is_object())
        return std::nullopt;
    const nlohmann::json *type = wirejson::member(card, "type");
    if (!type || !type->is_string())
        return std::nullopt;
    const std::string &t = type->get_ref<const std::string &>();

    PracticeCard result;
    if (t == "question") {
        result.kind = Kind::question;
        result.question = QuestionCard::fromCard(card);
        return result;
    }
    if (t == "proximity") {
        // A proximity card without a number is dropped; a value of 1.4 becomes 1.0 and -0.2
        // becomes 0.0.
        const std::optional<double> p = wirejson::optNumber(card, "proximity");
        if (!p)
            return std::nullopt;
        result.kind = Kind::proximity;
        result.proximity = std::clamp(*p, 0.0, 1.0);
        return result;
    }
    if (t == "mastery") {
        result.kind = Kind::mastery;
        result.mastery = MasteryStats::fromJson(card);
        return result;
    }
    return std::nullopt;
}
