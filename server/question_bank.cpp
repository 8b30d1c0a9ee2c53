/*
 * Turns the bundled word-list text into QuestionBank objects and gathers them into a BankCatalog.
 * parse() reads line by line, splits each line on '|' and numbers each accepted word from 1 in
 * file order. It throws at the first line that lacks an English form or a meaning. word() maps
 * those ids back to list positions.
 */
#include "question_bank.h"

#include <QFile>

#include <stdexcept>

namespace {

QStringList splitList(const QString &field, QChar separator)
{
    // Empty pieces are dropped, so "a,,b," gives [a, b] and an empty field gives an empty list.
    QStringList out;
    for (const QString &part : field.split(separator)) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

} // namespace

QuestionBank QuestionBank::parse(qint64 id, const QString &name, const QString &sourceFile, const QString &text)
{
    QuestionBank bank;
    bank.id = id;
    bank.name = name;
    bank.sourceFile = sourceFile;
    int lineNo = 0;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        // lineNo counts every line, blanks and comments included, so an error names the line as it
        // stands in the file.
        ++lineNo;
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Missing trailing fields read as empty through value(), so a line with only three fields
        // gives a word with no variants and no near words.
        const QStringList fields = line.split(QLatin1Char('|'));
        BankWord w;
        w.en = fields.value(0).trimmed();
        w.partOfSpeech = fields.value(1).trimmed();
        w.zh = splitList(fields.value(2), QChar(0xFF1B)); // "；"
        w.variants = splitList(fields.value(3), QLatin1Char(','));
        w.near = splitList(fields.value(4), QLatin1Char(','));
        if (w.en.isEmpty() || w.zh.isEmpty())
            throw std::runtime_error(QStringLiteral("%1:%2: a word needs an English form and a meaning")
                                         .arg(sourceFile)
                                         .arg(lineNo)
                                         .toStdString());
        // Ids follow the order of accepted lines; word() relies on this to index words[id - 1].
        w.id = bank.words.size() + 1;
        bank.words.append(w);
    }
    return bank;
}

const BankWord *QuestionBank::word(qint64 wordId) const
{
    // Id 0, negative ids and ids past the end all give null.
    if (wordId < 1 || wordId > words.size())
        return nullptr;
    return &words[wordId - 1];
}

BankCatalog BankCatalog::bundled()
{
    struct Source {
        qint64 id;
        const char *name;
        const char *file;
    };
    static const Source sources[] = {
        {1, "日常词汇", "everyday.txt"},
        {2, "四级核心词汇", "cet4.txt"},
        {3, "旅行英语", "travel.txt"},
    };
    BankCatalog catalog;
    // A resource that cannot be opened, or a bad line in one, throws. bundled() therefore returns
    // either every listed bank or nothing.
    for (const Source &s : sources) {
        QFile f(QStringLiteral(":/quillo-server/data/") + QLatin1String(s.file));
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error(std::string("bundled bank missing: ") + s.file);
        catalog.add(QuestionBank::parse(s.id, QString::fromUtf8(s.name), QLatin1String(s.file),
                                        QString::fromUtf8(f.readAll())));
    }
    return catalog;
}

const QuestionBank *BankCatalog::bank(qint64 id) const
{
    // Linear search; the first bank with a matching id wins.
    for (const QuestionBank &b : m_banks)
        if (b.id == id)
            return &b;
    return nullptr;
}
