#pragma once

#include "protocol/token_usage.h"

#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

// One server message of the practice session: a JSON object as it came off the wire. The
// accessors read its members with the protocol's type rules; each throws WireFormatError at a
// member of the wrong type, so the caller can stop handling the message at that point.
class PracticeMessage
{
public:
    PracticeMessage() = default;
    explicit PracticeMessage(nlohmann::json object);

    // Frames nested deeper than this are refused: nothing in the protocol comes close, and
    // copying or printing a hostile 100 000-level document would run the stack out.
    static constexpr int maxNesting = 64;

    // Decodes one text frame. None when it is not a JSON object (or nests too deep).
    static std::optional<PracticeMessage> decode(const QByteArray &utf8);
    static std::optional<PracticeMessage> decode(const QString &frame);

    // "type" as a text, or none when absent or not a string.
    std::optional<QString> type() const;
    // "text"; absent or null gives "".
    QString text() const;
    // The elements of "cards"; absent, null, not an array or empty gives none. Read each with
    // PracticeCard::read, in order.
    std::vector<nlohmann::json> cards() const;
    // Applies "usage" (if any) to usage; see TokenUsage::apply.
    void applyUsage(TokenUsage &usage) const;
    // "status" of the "session" object ("restored" / "new"), or none when either is absent.
    std::optional<QString> sessionStatus() const;

    const nlohmann::json &json() const { return m_object; }

private:
    nlohmann::json m_object = nlohmann::json::object();
};

Q_DECLARE_METATYPE(PracticeMessage)
