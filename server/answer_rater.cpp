/*
 * Rates a learner's answer against a bank word by trying rules from strongest to weakest and
 * returning the first one that matches. rate picks the English rules for zh2en and the Chinese
 * rules otherwise. Both normalize the answer first, so case, punctuation and spacing never decide
 * a rating. The English rules compare forms without an article, inflection endings and bounded
 * edit distance. The Chinese rules compare meanings, split guesses and meanings with particles
 * stripped, then fall back to shared characters. No state is kept between calls; the word lists
 * and regular expressions are function-local statics built once.
 */
#include "answer_rater.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace answerrater {

// Spaces, hyphens and underscores only set a pending separator, which is written before the next
// kept character. Leading and trailing separators therefore vanish and runs collapse: "
// Ice-cream!! " gives "ice cream". Other punctuation and symbols are dropped without splitting the
// word.
QString normalize(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (QChar c : text) {
        if (c.isSpace() || c == QLatin1Char('-') || c == QLatin1Char('_')) {
            // Stays false while nothing has been kept yet, so no space can start the result.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (c.isPunct() || c.isSymbol())
            continue;
        if (pendingSpace) {
            out += QLatin1Char(' ');
            pendingSpace = false;
        }
        out += c.toLower();
    }
    return out;
}

// Two-row dynamic programming over b. A length difference above limit already forces a distance
// above limit, so that case returns limit + 1 at once.
int editDistance(const QString &a, const QString &b, int limit)
{
    if (std::abs(a.size() - b.size()) > limit)
        return limit + 1;
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        prev[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        // A row's minimum never falls in later rows, so once it exceeds limit the distance must
        // too. For example, "abc" against "xyz" with limit 1 has row minima 1 and then 2, so it
        // returns 2 after two rows.
        int rowMin = cur[0];
        for (int j = 1; j <= b.size(); ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
            rowMin = std::min(rowMin, cur[j]);
        }
        if (rowMin > limit)
            return limit + 1;
        std::swap(prev, cur);
    }
    // Caps a distance that went past limit only in the last row.
    return std::min(prev[b.size()], limit + 1);
}

namespace {

bool hasLatin(const QString &s)
{
    // Only ASCII letters count, so an accented or non-Latin synonym is not treated as English.
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80 && c.isLetter(); });
}

bool hasHan(const QString &s)
{
    // Checks one CJK range; a character outside it never counts as Han here.
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF; });
}

// The word without an article or "to" in front.
QString withoutArticle(const QString &s)
{
    // Each entry carries its trailing space, so "tomato" keeps its "to". At most one prefix is
    // removed.
    static const QStringList articles = {QStringLiteral("a "), QStringLiteral("an "), QStringLiteral("the "),
                                         QStringLiteral("to ")};
    for (const QString &a : articles)
        if (s.startsWith(a))
            return s.mid(a.size());
    return s;
}

// True when answer is the word with only an inflection ending added or taken away.
bool sameStem(const QString &answer, const QString &word)
{
    static const QStringList endings = {QStringLiteral("s"), QStringLiteral("es"), QStringLiteral("ed"),
                                        QStringLiteral("d"), QStringLiteral("ing"), QStringLiteral("er"),
                                        QStringLiteral("est")};
    for (const QString &e : endings) {
        // Works in both directions: answer "walked" for "walk", or answer "box" for "boxes".
        if (answer == word + e || word == answer + e)
            return true;
    }
    // carry -> carries / carried, happy -> happier
    if (word.endsWith(QLatin1Char('y')) && word.size() > 2) {
        const QString stem = word.left(word.size() - 1);
        for (const char *e : {"ies", "ied", "ier", "iest"})
            if (answer == stem + QLatin1String(e))
                return true;
    }
    // make -> making, e-dropping
    if (word.endsWith(QLatin1Char('e')) && answer == word.left(word.size() - 1) + QStringLiteral("ing"))
        return true;
    // stop -> stopped / stopping (doubled consonant)
    if (!word.isEmpty() && (answer == word + word.back() + QStringLiteral("ed")
                            || answer == word + word.back() + QStringLiteral("ing")))
        return true;
    return false;
}

QString stripParticles(const QString &s)
{
    // tail removes a whole trailing run of particles; head removes one leading prefix, with "一个"
    // listed before "一" so the longer form wins.
    static const QRegularExpression tail(QStringLiteral("[的地得了着过]+$"));
    static const QRegularExpression head(QStringLiteral("^(一个|一种|一只|一|很|去|在)"));
    QString t = s;
    t.remove(tail);
    t.remove(head);
    return t;
}

QStringList splitGuesses(const QString &raw)
{
    // Splits on ASCII and full-width separators, on whitespace and on connective words. "或者" comes
    // before "或" so it is not cut in half.
    static const QRegularExpression sep(QStringLiteral("[,，、;；/／|]|\\s+|或者|或|还是|和"));
    QStringList out;
    for (const QString &p : raw.split(sep, Qt::SkipEmptyParts)) {
        const QString n = normalize(p);
        if (!n.isEmpty())
            out << n;
    }
    return out;
}

Rating make(double p, Rating::Rule r) { return Rating{p, r}; }

// The order of checks is the order of the rules in Rating; the first match returns.
Rating rateEnglish(const BankWord &word, const QString &raw)
{
    const QString full = normalize(raw);
    if (full.isEmpty())
        return {};
    if (full == normalize(word.en))
        return make(1.0, Rating::Rule::exact);
    const QString a = withoutArticle(full);
    const QString w = withoutArticle(normalize(word.en));
    if (a == w)
        return make(0.9, Rating::Rule::form);
    for (const QString &v : word.variants)
        if (withoutArticle(normalize(v)) == a)
            return make(0.9, Rating::Rule::form);
    if (sameStem(a, w))
        return make(0.9, Rating::Rule::form);
    // Spelling tolerance grows with the length of the word without its article: one edit from 4
    // letters, two edits from 7.
    if (w.size() >= 4 && editDistance(a, w, 1) <= 1)
        return make(0.85, Rating::Rule::spelling);
    if (w.size() >= 7 && editDistance(a, w, 2) <= 2)
        return make(0.8, Rating::Rule::spelling);
    for (const QString &n : word.near)
        if (hasLatin(n) && normalize(n) == a)
            return make(0.6, Rating::Rule::nearWord);
    // Needs both sides to have at least four characters, so short answers never count as related.
    if (w.size() >= 4 && a.size() >= 4 && a.left(4) == w.left(4))
        return make(0.3, Rating::Rule::related);
    return {};
}

Rating rateChinese(const BankWord &word, const QString &raw)
{
    const QString a = normalize(raw);
    if (a.isEmpty())
        return {};
    QStringList meanings;
    for (const QString &m : word.zh)
        meanings << normalize(m);
    // One answer equal to any normalized meaning is exact.
    if (meanings.contains(a))
        return make(1.0, Rating::Rule::exact);
    const QStringList guesses = splitGuesses(raw);
    // Several guesses that are all meanings also count as exact; a single guess has already been
    // checked above.
    if (guesses.size() > 1 && std::all_of(guesses.begin(), guesses.end(),
                                          [&](const QString &g) { return meanings.contains(g); }))
        return make(1.0, Rating::Rule::exact);
    const QString bare = stripParticles(a);
    for (const QString &m : meanings)
        if (!bare.isEmpty() && stripParticles(m) == bare)
            return make(0.9, Rating::Rule::form);
    // Only offered with more than one guess; one matching guess among wrong ones rates 0.7.
    if (guesses.size() > 1)
        for (const QString &g : guesses)
            if (meanings.contains(g) || (!stripParticles(g).isEmpty()
                                         && std::any_of(meanings.begin(), meanings.end(), [&](const QString &m) {
                                                return stripParticles(m) == stripParticles(g);
                                            })))
                return make(0.7, Rating::Rule::oneMeaning);
    for (const QString &n : word.near)
        if (hasHan(n) && (normalize(n) == a || stripParticles(normalize(n)) == bare))
            return make(0.6, Rating::Rule::nearWord);
    for (const QString &m : meanings) {
        const QString core = stripParticles(m);
        // A meaning core and an answer of two or more characters, one inside the other, rate as
        // near.
        if (bare.size() >= 2 && core.size() >= 2 && (core.contains(bare) || bare.contains(core)))
            return make(0.6, Rating::Rule::nearWord);
    }
    // Collects the Han characters of all stripped meanings so that a single shared character can
    // be found.
    QSet<QChar> chars;
    for (const QString &m : meanings)
        for (QChar c : stripParticles(m))
            if (hasHan(QString(c)))
                chars.insert(c);
    for (QChar c : bare)
        if (chars.contains(c))
            return make(0.3, Rating::Rule::related);
    return {};
}

} // namespace

Rating rate(const BankWord &word, PracticeDirection direction, const QString &answer)
{
    // Any direction other than zh2en is rated by the Chinese rules.
    return direction == PracticeDirection::zh2en ? rateEnglish(word, answer) : rateChinese(word, answer);
}

} // namespace answerrater
