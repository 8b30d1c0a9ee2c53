#pragma once

#include "answer_rater.h"
#include "question_bank.h"

#include "protocol/practice_direction.h"

#include <QString>

// The tutor's built-in replies: short and friendly, in simplified Chinese. `turn` picks one of a
// few wordings so that consecutive replies do not read the same.
namespace tutorphrases {

QString greeting(const QString &bankName, qint64 wordCount, int turn);
QString feedback(const Rating &rating, const BankWord &word, PracticeDirection direction, int turn);
QString question(const BankWord &word, PracticeDirection direction, bool first, int turn);
QString didNotHear();
QString emptyBank();

} // namespace tutorphrases
