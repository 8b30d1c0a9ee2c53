#pragma once

#include "protocol/mastery_stats.h"

#include <QString>

// The line under a bank's name: "共 N 词 · 看英识中 A% / 看中识英 B% · 新 N / 薄弱 N / 已掌握 N",
// the averages as whole percents rounded half away from zero.
QString bankSummaryLine(const MasteryStats &stats);
