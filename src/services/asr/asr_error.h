#pragma once

#include <QMetaType>
#include <QString>

// A failure of the speech recogniser, delivered on its error stream rather than thrown: the
// screen shows it behind a fixed prefix, in the same text form as a thrown exception would have.
class AsrError
{
public:
    AsrError() = default;
    explicit AsrError(QString message) : m_message(std::move(message)) {}

    const QString &message() const { return m_message; }
    QString toString() const { return QStringLiteral("Exception: ") + m_message; }

private:
    QString m_message;
};

Q_DECLARE_METATYPE(AsrError)
