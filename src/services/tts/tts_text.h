#pragma once

#include <QString>
#include <QStringList>

// How the offline synthesiser prepares a reply: pure functions.
namespace ttstext {

// Cuts a reply into the sentences the worker renders one by one: at Chinese and ASCII sentence
// marks other than the full stop, and at line breaks. Each piece is cleaned with stripForTts;
// pieces that clean down to nothing are dropped.
QStringList splitSentences(const QString &text);

// Removes Markdown images, link targets (the link text stays), emoji and markup characters, and
// collapses white space.
QString stripForTts(const QString &text);

// The speech rate the worker is asked for: 0.5 to 2.0.
double clampRate(double rate);

} // namespace ttstext
