/*
 * Holds a copy of a TrainingSocketService's state, taken at construction and updated through
 * stateChanged.
 */
#include "services/socket_state_notifier.h"

#include "services/training_socket_service.h"

SocketStateNotifier::SocketStateNotifier(TrainingSocketService *service, QObject *parent)
    : QObject(parent)
    , m_value(service->state())
{
    QObject::connect(service, &TrainingSocketService::stateChanged, this, &SocketStateNotifier::setValue);
}

void SocketStateNotifier::setValue(SocketState value)
{
    // Repeated states are dropped, so valueChanged signals only real changes.
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT valueChanged(value);
}
