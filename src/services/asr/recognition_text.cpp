#include "services/asr/recognition_text.h"

#include <QRegularExpression>

namespace {

// The recogniser's text is filtered with ECMAScript semantics: \s there covers the Unicode
// spaces too (the ideographic space above all, common in Chinese text), while \w stays ASCII.
// PCRE's \s without Unicode properties is ASCII only, so the class is spelled out.
const QString kSpace = QStringLiteral(
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]");

const QRegularExpression &langTagPattern()
{
    static const QRegularExpression re(kSpace + QStringLiteral("*<\\|?([A-Za-z0-9_]+)\\|?>"));
    return re;
}

const QRegularExpression &spaceRunPattern()
{
    static const QRegularExpression re(kSpace + QStringLiteral("+"));
    return re;
}

const QRegularExpression &meaningfulCharPattern()
{
    static const QRegularExpression re(QStringLiteral("[a-zA-Z0-9_\\x{4E00}-\\x{9FFF}]"));
    return re;
}

// Trimming with the same notion of white space as the patterns above.
QString trimSpace(const QString &s)
{
    static const QRegularExpression edges(QStringLiteral("^%1+|%1+$").arg(kSpace));
    QString out = s;
    return out.remove(edges);
}

} // namespace

namespace recognitiontext {

QString stripLangTag(const QString &text)
{
    const QRegularExpressionMatch m = langTagPattern().match(text);
    if (!m.hasMatch())
        return text;
    return trimSpace(text.mid(m.capturedEnd()));
}

QString cleanResult(const QString &text)
{
    QString out = text;
    out.replace(spaceRunPattern(), QStringLiteral(" "));
    return trimSpace(out);
}

bool isLowQuality(const QString &text)
{
    return text.isEmpty() || !meaningfulCharPattern().match(text).hasMatch();
}

} // namespace recognitiontext
