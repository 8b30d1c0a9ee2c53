/*
 * Reads the bank list answer into a QuestionBankList. The first type error anywhere throws
 * std::runtime_error, so the caller never gets part of a list.
 */
#include "protocol/question_bank_list.h"

#include <stdexcept>

QuestionBankList QuestionBankList::fromJson(const nlohmann::json &object)
{
    if (!object.is_object())
        throw std::runtime_error("TypeError: the bank list is not a JSON object");
    QuestionBankList list;
    const auto current = object.find("current_id");
    // An absent or null "current_id" leaves currentId at 0. A fractional value is truncated, so
    // 3.7 becomes 3.
    if (current != object.end() && !current->is_null())
        list.currentId = questionbankjson::truncatedInteger(*current, "current_id");
    const auto banks = object.find("banks");
    // An absent or null "banks" gives an empty list rather than an error.
    if (banks != object.end() && !banks->is_null()) {
        if (!banks->is_array())
            throw std::runtime_error("TypeError: \"banks\" is not an array");
        for (const auto &bank : *banks) {
            if (!bank.is_object())
                throw std::runtime_error("TypeError: a bank is not an object");
            list.banks.append(QuestionBankEntry::fromJson(bank));
        }
    }
    return list;
}
