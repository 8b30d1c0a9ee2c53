/*
 * Keeps the message twice: as standard what() text and as a QString for display.
 */
#include "services/app_exception.h"

AppException::AppException(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

QString AppException::toString() const
{
    return QStringLiteral("Exception: ") + m_message;
}
