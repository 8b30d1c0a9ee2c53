#pragma once

#include <QString>

#include <stdexcept>

// A failed transfer attempt. message() is the text shown to the learner; text() is its
// "Exception: " form.
class ModelDownloadException : public std::runtime_error
{
public:
    explicit ModelDownloadException(const QString &message);
    const QString &message() const { return m_message; }
    QString text() const { return QStringLiteral("Exception: ") + m_message; }

private:
    QString m_message;
};
