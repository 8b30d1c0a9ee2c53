#include "protocol/question_card.h"

#include "protocol/wire_format_error.h"
#include "protocol/wire_json.h"

QuestionCard QuestionCard::fromJson(const nlohmann::json &object)
{
    // The server sends an id and a familiarity with every question; neither is kept, but a
    // card without a numeric id is not a question we can trust.
    const std::optional<double> id = wirejson::optNumber(object, "id");
    if (!id)
        throw WireFormatError(QStringLiteral("id"), QStringLiteral("present"));

    QuestionCard card;
    card.en = wirejson::optString(object, "en").value_or(QString());
    if (const nlohmann::json *zh = wirejson::member(object, "zh")) {
        if (!zh->is_array())
            throw WireFormatError(QStringLiteral("zh"), QStringLiteral("an array"));
        for (const nlohmann::json &meaning : *zh)
            card.zh.append(wirejson::textForm(meaning));
    }
    card.direction = PracticeDirection::fromWire(wirejson::optString(object, "direction"));
    wirejson::optNumber(object, "familiarity");
    return card;
}

QuestionCard QuestionCard::fromCard(const nlohmann::json &card)
{
    if (!wirejson::member(card, "id")) {
        const nlohmann::json *inner = wirejson::member(card, "question");
        if (inner && inner->is_object())
            return fromJson(*inner);
    }
    return fromJson(card);
}
