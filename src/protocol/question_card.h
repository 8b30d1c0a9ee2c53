#pragma once

#include "protocol/practice_direction.h"

#include <QStringList>

#include <nlohmann/json.hpp>

// The word being asked, read from a "question" card.
class QuestionCard
{
public:
    QString en;
    QStringList zh;
    PracticeDirection direction;

    // Reads "id" (required number), "en", "zh", "direction" and "familiarity" from one object.
    // Throws WireFormatError when "id" is absent or not a number, or a member has another type.
    static QuestionCard fromJson(const nlohmann::json &object);
    // Reads a card of type "question": from the card itself, or, when it has no "id", from the
    // object under its "question" member.
    static QuestionCard fromCard(const nlohmann::json &card);

    bool operator==(const QuestionCard &other) const = default;
};
