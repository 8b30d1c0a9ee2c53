#pragma once

#include "platform/clock.h"

// The real clock: each ClockTimer wraps a QTimer on the creating thread's event loop.
class QtClock : public Clock
{
public:
    ClockTimer *createTimer(QObject *parent) override;
};
