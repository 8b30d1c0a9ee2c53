/*
 * Wraps one decoded server frame. decode first screens the raw bytes for bracket depth, then
 * parses without exceptions and keeps only objects. The accessors read members on demand: absence
 * gives none or empty, and a member of the wrong type throws where the code checks it.
 */
#include "protocol/practice_message.h"

#include "protocol/wire_format_error.h"
#include "protocol/wire_json.h"

namespace {

// Counts bracket depth outside strings; cheap enough to run on every frame before parsing.
bool nestsTooDeep(const QByteArray &text, int limit)
{
    // Only brackets outside strings count, so "[[[" inside a string or after an escaped quote adds
    // nothing to the depth.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With the limit at 64, the 65th unclosed opener stops the scan at once. Stray closers
            // only push depth negative and are left for the parser to reject.
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

PracticeMessage::PracticeMessage(nlohmann::json object)
    : m_object(std::move(object))
{
}

std::optional<PracticeMessage> PracticeMessage::decode(const QByteArray &utf8)
{
    if (nestsTooDeep(utf8, maxNesting))
        return std::nullopt;
    // A parse error yields a discarded value instead of throwing, and is_object then rejects it,
    // just as it rejects arrays and scalars.
    nlohmann::json parsed = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd(), nullptr,
                                                  /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return std::nullopt;
    return PracticeMessage(std::move(parsed));
}

std::optional<PracticeMessage> PracticeMessage::decode(const QString &frame)
{
    return decode(frame.toUtf8());
}

std::optional<QString> PracticeMessage::type() const
{
    const nlohmann::json *t = wirejson::member(m_object, "type");
    if (!t || !t->is_string())
        return std::nullopt;
    return QString::fromStdString(t->get_ref<const std::string &>());
}

QString PracticeMessage::text() const
{
    return wirejson::optString(m_object, "text").value_or(QString());
}

std::vector<nlohmann::json> PracticeMessage::cards() const
{
    const nlohmann::json *cards = wirejson::member(m_object, "cards");
    if (!cards || !cards->is_array())
        return {};
    return std::vector<nlohmann::json>(cards->begin(), cards->end());
}

void PracticeMessage::applyUsage(TokenUsage &usage) const
{
    if (const nlohmann::json *u = wirejson::member(m_object, "usage"))
        usage.apply(*u);
}

std::optional<QString> PracticeMessage::sessionStatus() const
{
    const nlohmann::json *session = wirejson::member(m_object, "session");
    if (!session)
        return std::nullopt;
    // Unlike cards, which treats a wrong type as absent, a session that is not an object is an
    // error.
    if (!session->is_object())
        throw WireFormatError(QStringLiteral("session"), QStringLiteral("an object"));
    return wirejson::optString(*session, "status");
}
