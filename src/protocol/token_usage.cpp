/*
 * Reads the usage members through wirejson, so a count sent as 12.0 throws because it is not a
 * JSON integer, while the ratio accepts 1 as well as 0.5.
 */
#include "protocol/token_usage.h"

#include "protocol/wire_format_error.h"
#include "protocol/wire_json.h"

void TokenUsage::apply(const nlohmann::json &usage)
{
    if (usage.is_null())
        return;
    if (!usage.is_object())
        throw WireFormatError(QStringLiteral("usage"), QStringLiteral("an object"));
    if (const auto v = wirejson::optInteger(usage, "累计令牌"))
        totalTokens = *v;
    if (const auto v = wirejson::optInteger(usage, "上下文已用令牌"))
        contextUsedTokens = *v;
    if (const auto v = wirejson::optInteger(usage, "上下文上限"))
        contextLimit = *v;
    if (const auto v = wirejson::optNumber(usage, "上下文使用比例"))
        contextRatio = *v;
}
