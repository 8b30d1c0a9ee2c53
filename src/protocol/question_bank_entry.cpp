#include "protocol/question_bank_entry.h"

#include "protocol/wire_format_error.h"
#include "protocol/wire_json.h"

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

// A JSON number as an integer by the wire format's one rule: the fraction dropped (toward zero),
// a number beyond the 64-bit range saturated to its nearest end.
qint64 truncatedInteger(const json &value, const char *name)
{
    if (!value.is_number())
        typeError(std::string("\"") + name + "\" is not a number");
    return wirejson::integerPart(value);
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
