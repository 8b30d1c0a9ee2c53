#pragma once

#include <QtGlobal>

#include <nlohmann/json.hpp>

// The tutor model's token figures, kept across messages: each "usage" object updates only the
// members it carries.
class TokenUsage
{
public:
    qint64 totalTokens = 0;       // "累计令牌"
    qint64 contextUsedTokens = 0; // "上下文已用令牌"
    qint64 contextLimit = 0;      // "上下文上限"
    double contextRatio = 0;      // "上下文使用比例"

    // Applies one "usage" object member by member, in the order above. The three counts must be
    // JSON integers and the ratio a number; at the first member of another type it throws
    // WireFormatError, keeping the members applied before it. A "usage" that is not an object
    // throws too; null changes nothing.
    void apply(const nlohmann::json &usage);

    bool operator==(const TokenUsage &other) const = default;
};
