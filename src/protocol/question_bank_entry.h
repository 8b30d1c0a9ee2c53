#pragma once

#include "protocol/mastery_stats.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace questionbankjson {
// A JSON number as an integer, the fraction dropped (toward zero) and a value beyond the 64-bit
// range saturated, as everywhere on the wire; a type error for anything that is not a number.
qint64 truncatedInteger(const nlohmann::json &value, const char *name);
} // namespace questionbankjson

// One question bank of the backend's list, with its mastery statistics (all zero when the
// server sent none).
struct QuestionBankEntry {
    qint64 id = 0;
    QString name;
    MasteryStats stats;

    // Throws a type error when "id" is missing or no number, or when "name", "source_file",
    // "word_count" or "stats" (or a statistics member) has a type the backend does not send.
    static QuestionBankEntry fromJson(const nlohmann::json &object);
};
