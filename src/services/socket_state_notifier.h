#pragma once

#include "services/socket_state.h"

#include <QObject>
#include <QPointer>

class TrainingSocketService;

// The connection state as an observable value for the connection dot: it starts with the
// service's state and follows stateChanged, notifying only on a change.
class SocketStateNotifier : public QObject
{
    Q_OBJECT
    // The practice connection's current state.
    Q_PROPERTY(socketstate::SocketState value READ value NOTIFY valueChanged)
public:
    explicit SocketStateNotifier(TrainingSocketService *service, QObject *parent = nullptr);

    SocketState value() const { return m_value; }

Q_SIGNALS:
    void valueChanged(SocketState value);

private:
    void setValue(SocketState value);

    SocketState m_value;
};
