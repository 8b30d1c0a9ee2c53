/*
 * Simulated time for tests. Each timer that createTimer makes stores its own due time, measured
 * against the clock's m_now. advance() keeps picking the earliest active timer due by the target,
 * sets m_now to that time and emits its timeout. A handler that restarts its timer therefore
 * counts from the firing moment. Timers are held by QPointer, so a destroyed timer drops out on
 * the next pass.
 */
#include "manual_clock.h"

#include <limits>

class ManualClockTimer : public ClockTimer
{
public:
    ManualClockTimer(ManualClock *clock, QObject *parent)
        : ClockTimer(parent)
        , m_clock(clock)
    {
    }

    void setSingleShot(bool singleShot) override { m_singleShot = singleShot; }
    void start(int intervalMs) override
    {
        // A negative interval counts as zero, so start(-5) is due at the current time.
        m_interval = qMax(0, intervalMs);
        m_due = m_clock->m_now + m_interval;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    int interval() const override { return m_interval; }

    ManualClock *m_clock;
    bool m_singleShot = false;
    bool m_active = false;
    int m_interval = 0;
    qint64 m_due = 0;
};

ClockTimer *ManualClock::createTimer(QObject *parent)
{
    auto *timer = new ManualClockTimer(this, parent);
    m_timers.append(timer);
    return timer;
}

void ManualClock::advance(qint64 ms)
{
    const qint64 target = m_now + qMax<qint64>(0, ms);
    for (;;) {
        m_timers.removeIf([](const QPointer<ManualClockTimer> &t) { return t.isNull(); });
        ManualClockTimer *next = nullptr;
        for (const auto &t : m_timers) {
            // On a tie the timer found first in creation order fires first, because only a
            // strictly earlier due time replaces next.
            if (t->m_active && t->m_due <= target && (!next || t->m_due < next->m_due))
                next = t;
        }
        if (!next)
            break;
        m_now = next->m_due;
        if (next->m_singleShot)
            next->m_active = false;
        else
            next->m_due = m_now + qMax(1, next->m_interval);
        Q_EMIT next->timeout();
    }
    m_now = target;
}

qint64 ManualClock::msUntilNextTimeout() const
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (const auto &t : m_timers) {
        if (t && t->m_active)
            best = qMin(best, t->m_due - m_now);
    }
    return best == std::numeric_limits<qint64>::max() ? -1 : best;
}

int ManualClock::activeTimerCount() const
{
    int n = 0;
    for (const auto &t : m_timers)
        n += (t && t->m_active) ? 1 : 0;
    return n;
}
