#pragma once

#include "protocol/mastery_stats.h"
#include "protocol/practice_direction.h"
#include "protocol/token_usage.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The writing side of the wire rules: builds the JSON the app's readers accept (practice cards,
// usage, the question bank list). Every function returns a fresh object whose members come in
// the members the readers document (nlohmann-json writes keys in sorted order; readers look
// members up by name).
namespace wirewrite {

// The statistics members ("total", "avg_en2zh", …) as one object.
nlohmann::json masteryObject(const MasteryStats &stats);
// {"type": "mastery", <statistics members>} (the members at the card's top level).
nlohmann::json masteryCard(const MasteryStats &stats);
// {"type": "proximity", "proximity": value clamped to 0…1}.
nlohmann::json proximityCard(double proximity);
// {"type": "question", "id", "en", "zh", "direction", "familiarity"}.
nlohmann::json questionCard(qint64 id, const QString &en, const QStringList &zh,
                            PracticeDirection direction, std::optional<double> familiarity);
// {"累计令牌", "上下文已用令牌", "上下文上限", "上下文使用比例"}.
nlohmann::json usageObject(const TokenUsage &usage);

// One entry of the question bank list.
nlohmann::json bankEntry(qint64 id, const QString &name, const QString &sourceFile, qint64 wordCount,
                         const MasteryStats &stats);

std::string str(const QString &text);

} // namespace wirewrite
