#pragma once

#include "protocol/mastery_stats.h"
#include "protocol/question_card.h"

#include <nlohmann/json.hpp>

#include <optional>

// One card of tutor output, read by its "type": the next question, the proximity rating of the
// last answer, or updated mastery statistics.
class PracticeCard
{
public:
    enum class Kind { question, proximity, mastery };

    Kind kind = Kind::question;
    QuestionCard question;   // kind question
    double proximity = 0;    // kind proximity, clamped to 0…1
    MasteryStats mastery;    // kind mastery

    // The card, or none for a card the client ignores (another or no "type", a proximity card
    // without "proximity", an element that is not an object). Throws WireFormatError when a
    // member has the wrong type.
    static std::optional<PracticeCard> read(const nlohmann::json &card);
};
