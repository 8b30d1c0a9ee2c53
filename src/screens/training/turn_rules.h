#pragma once

#include <QString>

// The text rules of the conversation, pure functions checked case by case by the tests.
namespace turnrules {

// English when the ASCII letters are strictly more than one third of the UTF-16 length.
bool isLikelyEnglish(const QString &text);
// True when the text has no ASCII letter or digit, no underscore and no CJK ideograph
// (U+4E00..U+9FFF): punctuation, symbols or other scripts only.
bool isAsrLowQuality(const QString &text);
// The rating band of a proximity score already clamped to 0..1.
QString bandText(double score);
// "体积未知" below one byte, else prefix + whole MB (halves away from zero) + " MB".
QString sizeText(qint64 bytes, const QString &prefix);
// The model download question's content for the pending byte counts.
QString modelDownloadText(qint64 asrBytes, qint64 ttsBytes);

} // namespace turnrules
