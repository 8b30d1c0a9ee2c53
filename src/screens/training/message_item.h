#pragma once

#include "protocol/practice_direction.h"

#include <QString>
#include <QStringList>

#include <optional>

// One row of the conversation. Immutable: a row is replaced, never edited.
struct MessageItem
{
    enum class Type { text, thinking, user, system, pending, proximity, wordCard };

    Type type = Type::text;
    QString text;
    // proximity: the rating 0..1.
    std::optional<double> score;
    // proximity: the rating band's text.
    QString bandText;
    // proximity: the question that was rated (none without a current question).
    std::optional<PracticeDirection> answerDirection;
    QString answerEn;
    QStringList answerZh;
    // wordCard: the question shown.
    std::optional<PracticeDirection> cardDirection;
    QString cardEn;
    QStringList cardZh;

    static MessageItem ofText(Type type, const QString &text)
    {
        MessageItem item;
        item.type = type;
        item.text = text;
        return item;
    }
    // "text", "thinking", "user", "system", "pending", "proximity", "wordCard".
    static QString typeName(Type type);
};
