#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// The one way tests run a task: to its end on a nested event loop, keeping its value or its
// exception so a test can look at either (QCoro::waitFor loses an exception and never returns
// when the task throws).
namespace testrun {

struct Done
{
};

template<typename T>
struct Outcome
{
    std::optional<std::conditional_t<std::is_void_v<T>, Done, T>> value;
    std::exception_ptr error;
    bool timedOut = false;

    bool failed() const { return bool(error) || timedOut; }
    // "" on success, "<timeout>", or the failure's message (see describe).
    QString errorText() const;
};

// The message of a failure: the learner-facing message of our own exception types ("<empty error>"
// when a socket error carries none), what() of any other std::exception.
QString describe(std::exception_ptr error);

namespace detail {
template<typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out, std::shared_ptr<bool> done)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = Done{};
        } else {
            out->value = co_await std::move(task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    *done = true;
}
} // namespace detail

// Waits without limit by default; with a timeoutMs it gives up then: the outcome is timedOut and
// the task is left running.
template<typename T>
Outcome<T> run(QCoro::Task<T> task, int timeoutMs = -1)
{
    auto out = std::make_shared<Outcome<T>>();
    auto done = std::make_shared<bool>(false);
    detail::capture(std::move(task), out, done);
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs));
    while (!*done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!*done)
        out->timedOut = true;
    return *out;
}

template<typename T>
QString Outcome<T>::errorText() const
{
    if (timedOut)
        return QStringLiteral("<timeout>");
    return error ? describe(error) : QString();
}

// Runs a task and returns its failure text: "" on success, else as errorText.
inline QString finishTask(QCoro::Task<> task, int timeoutMs = 20000)
{
    return run(std::move(task), timeoutMs).errorText();
}

} // namespace testrun

using testrun::finishTask;
