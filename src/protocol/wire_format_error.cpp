/*
 * Builds the error text, e.g. member "id" and expected "a number" give "\"id\" is not a number".
 */
#include "protocol/wire_format_error.h"

WireFormatError::WireFormatError(const QString &member, const QString &expected)
    : std::runtime_error(QStringLiteral("\"%1\" is not %2").arg(member, expected).toStdString())
    , m_member(member)
{
}
