#pragma once

#include "question_bank.h"

#include "protocol/mastery_stats.h"
#include "protocol/practice_direction.h"

#include <QHash>
#include <QList>

// One word asked one way.
struct PracticeItem {
    qint64 wordId = 0;
    PracticeDirection direction;
    bool operator==(const PracticeItem &other) const
    {
        return wordId == other.wordId && direction == other.direction;
    }
};

inline size_t qHash(const PracticeItem &item, size_t seed = 0)
{
    return ::qHash(item.wordId * 2 + int(item.direction), seed);
}

// How well a learner knows one item: a score from 0 to 1 and how often it was answered.
struct Familiarity {
    double score = 0;
    int attempts = 0;
};

using FamiliarityMap = QHash<PracticeItem, Familiarity>;

// The learning rules: how a rating moves familiarity, how familiarity adds up to the mastery
// statistics of a bank, and which item to ask next.
namespace learning {

// Score limits of the word classes.
constexpr double weakBelow = 0.5;
constexpr double masteredFrom = 0.8;

// The first answer sets the score; later ones move it half-way towards the new rating.
Familiarity updated(Familiarity old, double proximity);

// Per word: "new" when neither direction was answered; "weak" when an answered direction scores
// below 0.5; "mastered" when both directions were answered and both score 0.8 or more;
// "learning" otherwise. The averages count an unanswered direction as 0.
MasteryStats masteryOf(const QuestionBank &bank, const FamiliarityMap &familiarity);

// The next item: the weakest answered item below 0.5, else the first unanswered item in bank
// order (English-to-Chinese before Chinese-to-English), else the lowest-scoring item; words in
// `recentWords` (the last few asked) are skipped while anything else is left.
PracticeItem nextItem(const QuestionBank &bank, const FamiliarityMap &familiarity,
                      const QList<qint64> &recentWords);

} // namespace learning
