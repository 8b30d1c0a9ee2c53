// One fuzz input is one server text frame. It goes through the same steps as a frame that
// reaches the training screen: decode, read the type, then usage, session status, text and
// every card, stopping at the first member of the wrong type. A WireFormatError is the expected
// way to refuse; any other exception, crash, sanitizer report or hang is a finding.
#include "protocol/practice_models.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray frame(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<PracticeMessage> message = PracticeMessage::decode(QString::fromUtf8(frame));
    if (!message)
        return 0;
    const std::optional<QString> type = message->type();
    TokenUsage usage;
    try {
        message->applyUsage(usage);
        if (type == QStringLiteral("session")) {
            (void)message->sessionStatus();
            return 0;
        }
        (void)message->text();
        for (const nlohmann::json &card : message->cards()) {
            const std::optional<PracticeCard> c = PracticeCard::read(card);
            if (!c)
                continue;
            switch (c->kind) {
            case PracticeCard::Kind::question:
                (void)c->question.direction.wire();
                (void)c->question.direction.label();
                (void)c->question.zh.join(QLatin1Char(' '));
                break;
            case PracticeCard::Kind::proximity:
                if (!(c->proximity >= 0.0 && c->proximity <= 1.0))
                    __builtin_trap(); // clamping failed
                break;
            case PracticeCard::Kind::mastery:
                (void)c->mastery.summaryLine();
                (void)c->mastery.toString();
                break;
            }
        }
    } catch (const WireFormatError &) {
        // The message is abandoned at this member; that is the protocol's rule.
    }
    return 0;
}
