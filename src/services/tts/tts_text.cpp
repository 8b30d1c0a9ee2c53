#include "services/tts/tts_text.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Compiled once, on first use, and shared. QRegularExpression is PCRE2 in UTF-16 mode, so the
// astral emoji ranges match whole code points (surrogate pairs), and with Unicode properties
// "\s" covers the ideographic space as well.
const QRegularExpression &sentenceSeparatorRe()
{
    static const QRegularExpression re(QStringLiteral("[。！？!?；;\\n]+"));
    return re;
}
const QRegularExpression &mdImageRe()
{
    static const QRegularExpression re(QStringLiteral("!\\[[^\\]]*\\]\\([^)]*\\)"));
    return re;
}
const QRegularExpression &mdLinkRe()
{
    static const QRegularExpression re(QStringLiteral("\\[([^\\]]*)\\]\\([^)]*\\)"));
    return re;
}
const QRegularExpression &emojiRe()
{
    static const QRegularExpression re(QStringLiteral(
        "[\\x{1F000}-\\x{1FAFF}\\x{2600}-\\x{27BF}\\x{2190}-\\x{21FF}\\x{2B00}-\\x{2BFF}"
        "\\x{2300}-\\x{23FF}\\x{2460}-\\x{24FF}\\x{25A0}-\\x{25FF}\\x{1F1E6}-\\x{1F1FF}\\x{FE0F}]"));
    return re;
}
const QRegularExpression &mdMarkupRe()
{
    static const QRegularExpression re(QStringLiteral("[`*_~>#]"));
    return re;
}
const QRegularExpression &whiteSpaceRe()
{
    static const QRegularExpression re(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

} // namespace

namespace ttstext {

QStringList splitSentences(const QString &text)
{
    // Markdown images and links go before cutting: the "!" of an image and a "?" in a link
    // target are not sentence ends, and cutting there would leave the pieces of the markup.
    QString unlinked = text;
    unlinked.remove(mdImageRe());
    unlinked.replace(mdLinkRe(), QStringLiteral("\\1"));
    QStringList out;
    for (const QString &piece : unlinked.split(sentenceSeparatorRe())) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QString clean = stripForTts(trimmed);
        if (!clean.isEmpty())
            out.append(clean);
    }
    return out;
}

QString stripForTts(const QString &text)
{
    QString out = text;
    out.remove(mdImageRe());
    out.replace(mdLinkRe(), QStringLiteral("\\1"));
    out.remove(emojiRe());
    out.remove(mdMarkupRe());
    out.replace(whiteSpaceRe(), QStringLiteral(" "));
    return out.trimmed();
}

double clampRate(double rate)
{
    return std::clamp(rate, 0.5, 2.0);
}

} // namespace ttstext
