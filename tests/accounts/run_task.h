#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

// Runs a task to its end on a nested event loop and keeps its value or its exception, so tests can
// look at either (QCoro::waitFor would lose an exception and never return).
namespace testrun {

struct Done {};

template<typename T>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<T>, Done, T>> value;
    std::exception_ptr error;
    bool failed() const { return bool(error); }
};

template<typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T> &out, QEventLoop &loop, bool &done)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out.value = Done{};
        } else {
            out.value = co_await std::move(task);
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    done = true;
    loop.quit();
}

template<typename T>
Outcome<T> run(QCoro::Task<T> task)
{
    Outcome<T> out;
    QEventLoop loop;
    bool done = false;
    capture(std::move(task), out, loop, done);
    if (!done)
        loop.exec();
    return out;
}

} // namespace testrun
