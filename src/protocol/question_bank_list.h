#pragma once

#include "protocol/question_bank_entry.h"

#include <QList>

// The answer of the question bank list: the current bank's id and every bank in server order.
struct QuestionBankList {
    qint64 currentId = 0;
    QList<QuestionBankEntry> banks;

    // Throws a type error when "current_id" is no number or null, "banks" no array or null, an
    // element no object, or an element fails QuestionBankEntry::fromJson. No partial list.
    static QuestionBankList fromJson(const nlohmann::json &object);
};
