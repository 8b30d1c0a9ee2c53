#pragma once

#include "question_bank.h"

#include "protocol/practice_direction.h"

#include <QString>

// How close a learner's answer came, by fixed rules, checked in this order (the first that
// applies decides):
//
//   exact          1.0   the English word (zh2en) or a Chinese meaning (en2zh), ignoring case,
//                        spaces and punctuation; for en2zh also all meanings given together
//   form           0.9   zh2en: a listed variant, or the word with only an inflection ending
//                        (-s, -es, -ies, -ed, -d, -ing) or an article/"to" in front;
//                        en2zh: a meaning with only a particle (的/地/得/了/着/过) added or dropped
//   spelling       0.85 / 0.8   zh2en: one edit away (words of 4+ letters), two edits away (7+)
//   one meaning    0.7   en2zh: several guesses of which one is a meaning
//   near           0.6   a near word of the bank data (an English synonym for zh2en, a Chinese
//                        near meaning for en2zh), or a part of a meaning of 2+ characters
//   related        0.3   zh2en: the same first four letters; en2zh: shares a character with a
//                        meaning
//   unrelated      0.0   anything else, and an empty answer
struct Rating {
    enum class Rule { exact, form, spelling, oneMeaning, nearWord, related, unrelated };
    double proximity = 0;
    Rule rule = Rule::unrelated;
};

namespace answerrater {

Rating rate(const BankWord &word, PracticeDirection direction, const QString &answer);

// Lower-case, punctuation (ASCII and full-width) and surrounding spaces removed, inner runs of
// spaces made one.
QString normalize(const QString &text);
// Levenshtein distance, stopping early once it exceeds limit (then limit + 1).
int editDistance(const QString &a, const QString &b, int limit);

} // namespace answerrater
