#pragma once

#include "platform/clock.h"

#include <QList>
#include <QPointer>

class ManualClockTimer;

// A clock that stands still until told to move: advance() fires every due timer in time order
// (periodic timers as often as they fall due), so a test can cover minutes of protocol time in
// microseconds and know exactly which tick it is at. Timers fire on the calling thread, inside
// advance().
class ManualClock : public Clock
{
public:
    ClockTimer *createTimer(QObject *parent) override;

    // Milliseconds since the clock was made.
    qint64 now() const { return m_now; }
    // Moves time forward by ms, firing the timers that fall due on the way.
    void advance(qint64 ms);
    // Milliseconds until the earliest running timer fires, or -1 when none runs.
    qint64 msUntilNextTimeout() const;
    // How many timers are running.
    int activeTimerCount() const;

private:
    friend class ManualClockTimer;
    qint64 m_now = 0;
    QList<QPointer<ManualClockTimer>> m_timers;
};
