#pragma once

#include <QObject>

namespace socketstate {
Q_NAMESPACE
// The practice connection's state, in this order.
enum class SocketState { disconnected, connecting, connected, error };
Q_ENUM_NS(SocketState)
} // namespace socketstate

using SocketState = socketstate::SocketState;
