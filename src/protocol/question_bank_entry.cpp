#include "protocol/question_bank_entry.h"

#include "protocol/wire_format_error.h"
#include "protocol/wire_json.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using json = nlohmann::json;

[[noreturn]] void typeError(const std::string &what)
{
    throw std::runtime_error("TypeError: " + what);
}

using wirejson::member;

} // namespace

namespace questionbankjson {

// A JSON number as an integer, the fraction dropped (toward zero). A number beyond the 64-bit
// range is a type error rather than an undefined conversion.
qint64 truncatedInteger(const json &value, const char *name)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            typeError(std::string("\"") + name + "\" is out of range");
        return qint64(u);
    }
    if (!value.is_number())
        typeError(std::string("\"") + name + "\" is not a number");
    const double t = std::trunc(value.get<double>());
    if (!std::isfinite(t) || t >= 9.2e18 || t <= -9.2e18)
        typeError(std::string("\"") + name + "\" is out of range");
    return qint64(t);
}

} // namespace questionbankjson

QuestionBankEntry QuestionBankEntry::fromJson(const json &object)
{
    if (!object.is_object())
        typeError("a bank is not an object");
    QuestionBankEntry entry;
    const json *id = member(object, "id");
    if (!id)
        typeError("a bank has no \"id\"");
    entry.id = questionbankjson::truncatedInteger(*id, "id");

    const json *name = member(object, "name");
    if (name && !name->is_string())
        typeError("\"name\" is not a string");
    entry.name = name ? QString::fromStdString(name->get<std::string>()) : QStringLiteral("未命名题库");

    // Checked although not kept: a bank the backend describes wrongly makes the whole list fail.
    const json *sourceFile = member(object, "source_file");
    if (sourceFile && !sourceFile->is_string())
        typeError("\"source_file\" is not a string");
    if (const json *wordCount = member(object, "word_count"))
        questionbankjson::truncatedInteger(*wordCount, "word_count");

    if (const json *stats = member(object, "stats")) {
        if (!stats->is_object())
            typeError("\"stats\" is not an object");
        // The statistics reader checks every member's type itself.
        try {
            entry.stats = MasteryStats::fromJson(*stats);
        } catch (const WireFormatError &e) {
            typeError("\"stats." + e.member().toStdString() + "\" is not a number");
        }
    }
    return entry;
}
