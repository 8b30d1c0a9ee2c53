#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace questionbankjson {
// A JSON number as an integer, the fraction dropped (toward zero); a type error for anything else.
qint64 truncatedInteger(const nlohmann::json &value, const char *name);
} // namespace questionbankjson

// One question bank of the backend's list, with its mastery statistics.
//
// The statistics are kept as the validated JSON object (an empty object when the server sent
// none): every statistics member present is a number or null, so turning it into the practice
// session's statistics value can no longer fail.
struct QuestionBankEntry {
    qint64 id = 0;
    QString name;
    nlohmann::json stats = nlohmann::json::object();

    // Throws a type error when "id" is missing or no number, or when "name", "source_file",
    // "word_count" or "stats" (or a statistics member) has a type the backend does not send.
    static QuestionBankEntry fromJson(const nlohmann::json &object);

    // A statistics member as the practice statistics read it: absent or null gives 0, integers
    // drop their fraction.
    qint64 statInt(const char *member) const;
    double statReal(const char *member) const;
};
