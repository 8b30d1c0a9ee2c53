#pragma once

#include <QString>

// How the recogniser's raw text becomes a result: pure functions.
namespace recognitiontext {

// Drops everything up to and including the first language tag ("<|en|>", "<zh>"), then trims.
// Text without a tag is returned unchanged.
QString stripLangTag(const QString &text);
// Collapses runs of white space (Unicode spaces included) to one space and trims.
QString cleanResult(const QString &text);
// True for text without a single ASCII letter, digit, underscore or CJK ideograph.
bool isLowQuality(const QString &text);

} // namespace recognitiontext
