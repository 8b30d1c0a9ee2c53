#pragma once

#include <QString>

#include <stdexcept>

// A member of a server message that has another JSON type than the protocol allows. Readers
// throw it at the first such member, so the caller stops handling that message exactly there:
// whatever it applied before stays applied, the rest of the message is dropped.
class WireFormatError : public std::runtime_error
{
public:
    WireFormatError(const QString &member, const QString &expected);

    // The member name as it appears on the wire ("id", "上下文上限", …).
    QString member() const { return m_member; }

private:
    QString m_member;
};
