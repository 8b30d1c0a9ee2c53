#pragma once

#include <QString>

#include <stdexcept>

// A failed practice connection (handshake refused, network unreachable, TLS not trusted). Its
// message is the socket's error text; its text form is "Exception: " followed by it.
class TrainingSocketError : public std::runtime_error
{
public:
    explicit TrainingSocketError(const QString &message);

    QString message() const { return m_message; }
    QString toString() const { return QStringLiteral("Exception: ") + m_message; }

private:
    QString m_message;
};
