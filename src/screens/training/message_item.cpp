/*
 * Maps each message kind to the name the conversation model's type role gives views for choosing a
 * delegate.
 */
#include "screens/training/message_item.h"

QString MessageItem::typeName(Type type)
{
    switch (type) {
    case Type::text:
        return QStringLiteral("text");
    case Type::thinking:
        return QStringLiteral("thinking");
    case Type::user:
        return QStringLiteral("user");
    case Type::system:
        return QStringLiteral("system");
    case Type::pending:
        return QStringLiteral("pending");
    case Type::proximity:
        return QStringLiteral("proximity");
    case Type::wordCard:
        return QStringLiteral("wordCard");
    }
    // Reached only by a value outside the enum, which gets an empty name.
    return QString();
}
