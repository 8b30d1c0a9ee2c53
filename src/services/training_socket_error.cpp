/*
 * Keeps the message as a QString and as the runtime_error's UTF-8 text.
 */
#include "services/training_socket_error.h"

TrainingSocketError::TrainingSocketError(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}
