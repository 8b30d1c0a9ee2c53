/*
 * Maps a direction to and from its wire text and its card label; fromWire compares against wire(),
 * so the two cannot drift apart.
 */
#include "protocol/practice_direction.h"

PracticeDirection PracticeDirection::fromWire(const std::optional<QString> &text)
{
    for (Value v : {en2zh, zh2en}) {
        if (text && *text == PracticeDirection(v).wire())
            return v;
    }
    return en2zh;
}

QString PracticeDirection::wire() const
{
    return m_value == zh2en ? QStringLiteral("zh2en") : QStringLiteral("en2zh");
}

QString PracticeDirection::label() const
{
    return m_value == zh2en ? QStringLiteral("看中识英") : QStringLiteral("看英识中");
}
