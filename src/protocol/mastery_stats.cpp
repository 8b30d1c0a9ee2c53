/*
 * Builds MasteryStats from a JSON object one member at a time, using two local readers. count
 * reads the integer tallies and throws on a present member that is not a number. real reads the
 * averages through wirejson::optNumber, with 0.0 as the default. The filled struct then formats
 * itself for the mastery strip and for diagnostics.
 */
#include "protocol/mastery_stats.h"

#include "protocol/wire_format_error.h"
#include "protocol/wire_json.h"

namespace {

// A member that is absent gives 0. A number keeps what wirejson::integerPart returns. The key
// string names the member in the WireFormatError.
qint64 count(const nlohmann::json &object, const char *key)
{
    const nlohmann::json *v = wirejson::member(object, key);
    if (!v)
        return 0;
    if (!v->is_number())
        throw WireFormatError(QString::fromUtf8(key), QStringLiteral("a number"));
    return wirejson::integerPart(*v);
}

double real(const nlohmann::json &object, const char *key)
{
    return wirejson::optNumber(object, key).value_or(0.0);
}

} // namespace

MasteryStats MasteryStats::fromJson(const nlohmann::json &object)
{
    MasteryStats s;
    s.total = count(object, "total");
    s.avgEn2zh = real(object, "avg_en2zh");
    s.avgZh2en = real(object, "avg_zh2en");
    s.avgTotal = real(object, "avg_total");
    s.newCount = count(object, "new_count");
    s.weakCount = count(object, "weak_count");
    s.learningCount = count(object, "learning_count");
    s.masteredCount = count(object, "mastered_count");
    return s;
}

QString MasteryStats::summaryLine() const
{
    // The five counts fill %1 to %5 in this order; the three averages do not appear on the strip.
    return QStringLiteral("📊 题库 %1 词 · 新词 %2 · 薄弱 %3 · 学习中 %4 · 已掌握 %5")
        .arg(total)
        .arg(newCount)
        .arg(weakCount)
        .arg(learningCount)
        .arg(masteredCount);
}

QString MasteryStats::toString() const
{
    return QStringLiteral("MasteryStats(total: %1, avgTotal: %2)").arg(total).arg(avgTotal, 0, 'f', 3);
}
