#pragma once

#include <QObject>

// A timer made by a Clock. Periodic unless made single-shot; start() always restarts it, so a
// timer is never running twice.
class ClockTimer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setSingleShot(bool singleShot) = 0;
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual int interval() const = 0;

Q_SIGNALS:
    void timeout();
};

// The seam between protocol timing (heartbeats, back-off, stall limits) and real time. Services
// take a Clock so tests can drive 15-second and 30-second paths with ManualClock in milliseconds;
// the application uses Clock::system(), which runs on Qt timers.
class Clock
{
public:
    virtual ~Clock() = default;
    // A new stopped timer owned by parent.
    virtual ClockTimer *createTimer(QObject *parent) = 0;

    // The process-wide clock on Qt timers.
    static Clock *system();
};
