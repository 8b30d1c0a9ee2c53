/*
 * Builds the tutor's fixed replies from string templates. pick chooses a wording by turn, while
 * the rating rule, practice direction and first-question flag choose the template. The blanks are
 * filled with a BankWord's English form and its joined meanings.
 */
#include "tutor_phrases.h"

namespace tutorphrases {

namespace {

QString pick(const QStringList &options, int turn)
{
    // The double modulo keeps the index in range for negative turns: with 3 options, turn -1 gives
    // ((-1 % 3) + 3) % 3 = 2. Every call here passes two or three options, so the size is never
    // zero.
    return options.at(((turn % options.size()) + options.size()) % options.size());
}

QString meanings(const BankWord &w)
{
    // Every meaning is joined with the ideographic enumeration comma into one string.
    return w.zh.join(QStringLiteral("、"));
}

QString pair(const BankWord &w)
{
    return QStringLiteral("「%1」= %2").arg(w.en, meanings(w));
}

} // namespace

QString greeting(const QString &bankName, qint64 wordCount, int turn)
{
    return pick({QStringLiteral("我们开始吧！今天练习「%1」，共 %2 个词。"),
                 QStringLiteral("好的，新一轮开始！题库是「%1」，共 %2 个词。")},
                turn)
        .arg(bankName)
        .arg(wordCount);
}

QString feedback(const Rating &rating, const BankWord &w, PracticeDirection direction, int turn)
{
    switch (rating.rule) {
    case Rating::Rule::exact:
        return pick({QStringLiteral("完全正确！%1。"), QStringLiteral("太棒了，答对了！%1。"),
                     QStringLiteral("对啦！%1。")},
                    turn)
            .arg(pair(w));
    case Rating::Rule::form:
        // In zh2en the English form is the standard answer; otherwise the first entry of zh is
        // shown as the standard wording.
        return direction == PracticeDirection::zh2en
            ? QStringLiteral("意思对了，注意词形：标准答案是「%1」。").arg(w.en)
            : QStringLiteral("意思对了！标准说法是「%1」。").arg(w.zh.first());
    case Rating::Rule::spelling:
        return QStringLiteral("很接近！拼写稍有出入，正确拼写是「%1」。").arg(w.en);
    case Rating::Rule::oneMeaning:
        return QStringLiteral("其中有一个说对了：%1。").arg(pair(w));
    case Rating::Rule::nearWord:
        return QStringLiteral("意思接近，不过我们要的是：%1。").arg(pair(w));
    case Rating::Rule::related:
        return QStringLiteral("方向对了，但还差一些。答案是：%1。").arg(pair(w));
    // unrelated leaves the switch and reaches the shared wrong-answer wording below, as would any
    // rule value not listed.
    case Rating::Rule::unrelated:
        break;
    }
    return pick({QStringLiteral("这次不对哦。%1，记住它吧。"), QStringLiteral("没关系，再记一下：%1。")}, turn)
        .arg(pair(w));
}

QString question(const BankWord &w, PracticeDirection direction, bool first, int turn)
{
    // The first question always gets the same lead; later ones alternate between two leads by turn
    // parity.
    const QString lead = first ? QStringLiteral("第一个：") : pick({QStringLiteral("下一个："), QStringLiteral("继续：")}, turn);
    if (direction == PracticeDirection::zh2en)
        return lead + QStringLiteral("「%1」用英语怎么说？").arg(meanings(w));
    return lead + QStringLiteral("「%1」是什么意思？").arg(w.en);
}

QString didNotHear()
{
    return QStringLiteral("我没有听清，请再说一次。");
}

QString emptyBank()
{
    return QStringLiteral("这个题库还没有单词，请换一个题库。");
}

} // namespace tutorphrases
