#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Typed access to the members of a server JSON object, with the protocol's rules: an absent or
// null member is "none"; a member of another type throws WireFormatError. nlohmann-json keeps
// integers and other numbers apart, which the rules need ("12" is an integer, "12.0" is not).
namespace wirejson {

// The member, or nullptr when it is absent or null (or when object is not an object).
const nlohmann::json *member(const nlohmann::json &object, const char *key);

std::optional<QString> optString(const nlohmann::json &object, const char *key);
// Any JSON number, integer or not.
std::optional<double> optNumber(const nlohmann::json &object, const char *key);
// A JSON integer only; other numbers throw.
std::optional<qint64> optInteger(const nlohmann::json &object, const char *key);

// The integer part of a JSON number, truncated towards zero and saturated to the 64-bit range
// (a wire value of 1e300 must not be undefined behaviour).
qint64 integerPart(const nlohmann::json &number);
double toReal(const nlohmann::json &number);
// The text form of any JSON value: a string as it is, anything else as compact JSON
// ("12", "2.5", "true").
QString textForm(const nlohmann::json &value);

} // namespace wirejson
