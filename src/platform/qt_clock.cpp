/*
 * Implements Clock on QTimer. Each timer from createTimer forwards its QTimer's timeout to
 * ClockTimer::timeout, and Clock::system returns one process-wide QtClock.
 */
#include "platform/qt_clock.h"

#include <QTimer>

namespace {

class QtClockTimer : public ClockTimer
{
public:
    explicit QtClockTimer(QObject *parent)
        : ClockTimer(parent)
    {
        // PreciseTimer keeps millisecond accuracy instead of letting Qt coarsen the interval.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, &ClockTimer::timeout);
    }
    ~QtClockTimer() override { m_timer.stop(); }

    void setSingleShot(bool singleShot) override { m_timer.setSingleShot(singleShot); }
    void start(int intervalMs) override
    {
        // Restarting always measures the interval from now, even when the timer was running.
        m_timer.stop();
        m_timer.start(intervalMs);
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    int interval() const override { return m_timer.interval(); }

private:
    QTimer m_timer;
};

} // namespace

ClockTimer *QtClock::createTimer(QObject *parent)
{
    return new QtClockTimer(parent);
}

Clock *Clock::system()
{
    // A function-local static: it is created on the first call and lives until the process exits.
    static QtClock clock;
    return &clock;
}
