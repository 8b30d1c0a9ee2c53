#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// Learning statistics of a question bank, from a "mastery" card or the question bank list.
class MasteryStats
{
public:
    qint64 total = 0;
    double avgEn2zh = 0;
    double avgZh2en = 0;
    double avgTotal = 0;
    qint64 newCount = 0;
    qint64 weakCount = 0;
    qint64 learningCount = 0;
    qint64 masteredCount = 0;

    // Every member is an optional number; counts keep the integer part (12.9 gives 12), absent
    // or null members give 0. Throws WireFormatError when a member is present but not a number.
    static MasteryStats fromJson(const nlohmann::json &object);

    // The mastery strip: "📊 题库 N 词 · 新词 N · 薄弱 N · 学习中 N · 已掌握 N".
    QString summaryLine() const;
    // Diagnostics: "MasteryStats(total: N, avgTotal: 0.000)".
    QString toString() const;

    bool operator==(const MasteryStats &other) const = default;
};
