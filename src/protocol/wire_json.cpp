/*
 * Implements the typed member readers. Each opt* reader first asks member() for a present,
 * non-null value and returns nullopt when there is none. A value of the wrong type throws
 * WireFormatError naming the key. Otherwise the value is converted through integerPart, toReal or
 * the string itself.
 */
#include "protocol/wire_json.h"

#include "protocol/wire_format_error.h"

#include <cmath>
#include <limits>

namespace wirejson {

const nlohmann::json *member(const nlohmann::json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    // A null member counts as absent, so {"en": null} reads exactly like {}.
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> optString(const nlohmann::json &object, const char *key)
{
    const nlohmann::json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw WireFormatError(QString::fromUtf8(key), QStringLiteral("a string"));
    return QString::fromStdString(v->get_ref<const std::string &>());
}

std::optional<double> optNumber(const nlohmann::json &object, const char *key)
{
    const nlohmann::json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        throw WireFormatError(QString::fromUtf8(key), QStringLiteral("a number"));
    return toReal(*v);
}

std::optional<qint64> optInteger(const nlohmann::json &object, const char *key)
{
    const nlohmann::json *v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_number_integer())
        throw WireFormatError(QString::fromUtf8(key), QStringLiteral("an integer"));
    return integerPart(*v);
}

qint64 integerPart(const nlohmann::json &number)
{
    constexpr qint64 maxValue = std::numeric_limits<qint64>::max();
    constexpr qint64 minValue = std::numeric_limits<qint64>::min();
    // Unsigned values above the signed maximum, e.g. 2^64-1, clamp to the maximum instead of
    // wrapping to a negative number.
    if (number.is_number_unsigned()) {
        const auto u = number.get<std::uint64_t>();
        return u > std::uint64_t(maxValue) ? maxValue : qint64(u);
    }
    if (number.is_number_integer())
        return number.get<std::int64_t>();
    // Truncation comes first, so -2.9 becomes -2. Infinities pass through trunc unchanged and land
    // in the range checks below.
    const double d = std::trunc(number.get<double>());
    if (std::isnan(d))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (d >= 9223372036854775808.0)
        return maxValue;
    // -2^63 itself is representable and falls through to the cast; only values below it saturate.
    if (d < -9223372036854775808.0)
        return minValue;
    return qint64(d);
}

double toReal(const nlohmann::json &number)
{
    return number.get<double>();
}

QString textForm(const nlohmann::json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    // Non-string values are dumped compactly, and invalid UTF-8 inside nested strings is replaced
    // instead of throwing.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace wirejson
