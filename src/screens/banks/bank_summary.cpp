/*
 * Formats a bank's statistics for its list row. percent multiplies by 100 and rounds, so 0.756
 * shows as 76 and 0.125 as 13. learningCount is not part of the line.
 */
#include "screens/banks/bank_summary.h"

#include <cmath>

namespace {

qint64 percent(double average)
{
    return qint64(std::round(average * 100));
}

} // namespace

QString bankSummaryLine(const MasteryStats &stats)
{
    return QStringLiteral("共 %1 词 · 看英识中 %2% / 看中识英 %3% · 新 %4 / 薄弱 %5 / 已掌握 %6")
        .arg(stats.total)
        .arg(percent(stats.avgEn2zh))
        .arg(percent(stats.avgZh2en))
        .arg(stats.newCount)
        .arg(stats.weakCount)
        .arg(stats.masteredCount);
}
