/*
 * Applies the learning rules to a table of familiarity per item. updated folds one rating into an
 * item's running score, masteryOf sorts each bank word by its two directions and averages the
 * scores, and nextItem picks what to ask. Nothing is kept here; callers pass in the map and store
 * any result.
 */
#include "learning.h"

#include <limits>
#include <optional>

namespace learning {

Familiarity updated(Familiarity old, double proximity)
{
    Familiarity f;
    f.attempts = old.attempts + 1;
    // Example: a first rating of 0.3 gives 0.3, then 1.0 gives 0.65, then 1.0 again gives 0.825.
    f.score = old.attempts == 0 ? proximity : (old.score + proximity) / 2.0;
    return f;
}

MasteryStats masteryOf(const QuestionBank &bank, const FamiliarityMap &familiarity)
{
    MasteryStats s;
    s.total = bank.words.size();
    double sumEn = 0, sumZh = 0;
    for (const BankWord &w : bank.words) {
        // value() yields a default Familiarity (score 0, no attempts) for a missing item, so
        // unanswered directions add 0 to the sums.
        const Familiarity en = familiarity.value({w.id, PracticeDirection::en2zh});
        const Familiarity zh = familiarity.value({w.id, PracticeDirection::zh2en});
        sumEn += en.score;
        sumZh += zh.score;
        // The order of checks matters: a word weak in one direction is weak even when the other
        // direction is mastered.
        if (en.attempts == 0 && zh.attempts == 0)
            ++s.newCount;
        else if ((en.attempts > 0 && en.score < weakBelow) || (zh.attempts > 0 && zh.score < weakBelow))
            ++s.weakCount;
        else if (en.attempts > 0 && zh.attempts > 0 && en.score >= masteredFrom && zh.score >= masteredFrom)
            ++s.masteredCount;
        else
            ++s.learningCount;
    }
    // An empty bank leaves the averages at their defaults instead of dividing by zero.
    if (s.total > 0) {
        s.avgEn2zh = sumEn / s.total;
        s.avgZh2en = sumZh / s.total;
        s.avgTotal = (s.avgEn2zh + s.avgZh2en) / 2.0;
    }
    return s;
}

PracticeItem nextItem(const QuestionBank &bank, const FamiliarityMap &familiarity, const QList<qint64> &recentWords)
{
    const PracticeDirection directions[] = {PracticeDirection::en2zh, PracticeDirection::zh2en};
    // The first pass skips recent words; the second pass runs only when the first found nothing
    // and allows them.
    for (const bool skipRecent : {true, false}) {
        std::optional<PracticeItem> weakest;
        double weakestScore = std::numeric_limits<double>::max();
        std::optional<PracticeItem> firstNew;
        std::optional<PracticeItem> lowest;
        double lowestScore = std::numeric_limits<double>::max();
        for (const BankWord &w : bank.words) {
            if (skipRecent && recentWords.contains(w.id))
                continue;
            for (PracticeDirection d : directions) {
                const PracticeItem item{w.id, d};
                const auto it = familiarity.constFind(item);
                // Unanswered items compete only for firstNew, the first in bank order, with en2zh
                // before zh2en for each word.
                if (it == familiarity.constEnd() || it->attempts == 0) {
                    if (!firstNew)
                        firstNew = item;
                    continue;
                }
                // The strict comparison keeps the earlier item on a tie.
                if (it->score < weakBelow && it->score < weakestScore) {
                    weakest = item;
                    weakestScore = it->score;
                }
                if (it->score < lowestScore) {
                    lowest = item;
                    lowestScore = it->score;
                }
            }
        }
        if (weakest)
            return *weakest;
        if (firstNew)
            return *firstNew;
        if (lowest)
            return *lowest;
    }
    // With an empty bank both passes find nothing, and this returns word id 0 asked en2zh.
    return PracticeItem{bank.words.isEmpty() ? 0 : bank.words.first().id, PracticeDirection::en2zh};
}

} // namespace learning
