#pragma once

#include <QString>

#include <stdexcept>

// A failure whose message the learner is shown as it stands (the question bank client's errors,
// and the base of AuthException). Its text form is "Exception: " followed by the message.
class AppException : public std::runtime_error
{
public:
    explicit AppException(const QString &message);

    const QString &message() const { return m_message; }
    QString toString() const;

private:
    QString m_message;
};
