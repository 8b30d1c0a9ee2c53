#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One word of a bank: the English form, its part of speech, its Chinese meanings (the first is
// the main one), English forms that count as the word itself (inflections, other spellings) and
// near words (English synonyms and Chinese near meanings) that count as close but not right.
struct BankWord {
    qint64 id = 0; // position in the bank, from 1
    QString en;
    QString partOfSpeech;
    QStringList zh;
    QStringList variants;
    QStringList near;
};

// A bundled question bank, read from a data file: "#" lines are comments, every other non-empty
// line is "en | part of speech | meanings (；) | variants (,) | near words (,)".
class QuestionBank
{
public:
    qint64 id = 0;
    QString name;
    QString sourceFile;
    QList<BankWord> words;

    // Throws std::runtime_error naming the line when a line has no English form or no meaning.
    static QuestionBank parse(qint64 id, const QString &name, const QString &sourceFile, const QString &text);
    const BankWord *word(qint64 wordId) const;
};

// The banks the server offers, in list order; the first is every learner's starting bank.
class BankCatalog
{
public:
    // The three bundled banks (everyday words, CET-4 core, travel) from the compiled-in resources.
    static BankCatalog bundled();

    const QList<QuestionBank> &banks() const { return m_banks; }
    const QuestionBank *bank(qint64 id) const;
    qint64 defaultBankId() const { return m_banks.isEmpty() ? 0 : m_banks.first().id; }
    void add(QuestionBank bank) { m_banks.append(std::move(bank)); }

private:
    QList<QuestionBank> m_banks;
};
