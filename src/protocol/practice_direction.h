#pragma once

#include <QString>

#include <optional>

// Which way a word is asked. Each value carries its wire string; unknown wire text means en2zh.
class PracticeDirection
{
public:
    enum Value { en2zh, zh2en };

    constexpr PracticeDirection(Value value = en2zh) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // The first direction whose wire string equals text exactly; anything else gives en2zh.
    static PracticeDirection fromWire(const std::optional<QString> &text);
    // "en2zh" / "zh2en".
    QString wire() const;
    // The label the question card shows: "看英识中" / "看中识英".
    QString label() const;

private:
    Value m_value;
};
