#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// One result, many waiters: the single awaitable for "one start, many callers" and for any
// one-shot event a coroutine waits for (a worker's answer, a handshake, playback finished).
// Only the first complete() counts; waiters that arrive later get the value at once.
//
// How waiters resume is the owner's choice:
// - Resume::immediately resumes them inside complete(), so the waiter runs before whatever the
//   completing code does next (a handshake handled before the socket delivers its first frame);
// - Resume::fromEventLoop queues them on the context object's thread, so the completing code
//   finishes its own steps first. Once the context object is destroyed nothing resumes into it.
//
// The owner keeps the completion alive while coroutines wait on it (a member, or a shared_ptr
// held by the waiting frame). Await a named awaiter (auto done = c.wait(); co_await done;): GCC 12
// may copy or destroy temporary awaiters more than once. Main thread only.
template<typename T = void>
class Completion
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    enum class Resume { immediately, fromEventLoop };

    explicit Completion(QObject *context, Resume resume = Resume::fromEventLoop)
        : m_context(context), m_resume(resume)
    {
    }
    // Resumes its waiters inside complete(); needs no context object.
    Completion() : m_resume(Resume::immediately) {}
    Completion(const Completion &) = delete;
    Completion &operator=(const Completion &) = delete;

    bool isCompleted() const { return m_value.has_value(); }
    const Stored &value() const { return *m_value; }

    template<typename... Args>
    void complete(Args &&...args)
    {
        if (m_value)
            return;
        m_value.emplace(std::forward<Args>(args)...);
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(m_waiters);
        for (std::coroutine_handle<> waiter : waiters) {
            if (m_resume == Resume::immediately)
                waiter.resume();
            else if (m_context)
                QMetaObject::invokeMethod(m_context.data(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    struct Awaiter
    {
        Completion *completion;
        bool await_ready() const noexcept { return completion->isCompleted(); }
        void await_suspend(std::coroutine_handle<> waiter) { completion->m_waiters.push_back(waiter); }
        auto await_resume() const
        {
            if constexpr (!std::is_void_v<T>)
                return *completion->m_value;
        }
    };
    Awaiter wait() { return Awaiter{this}; }

private:
    QPointer<QObject> m_context;
    Resume m_resume;
    std::optional<Stored> m_value;
    std::vector<std::coroutine_handle<>> m_waiters;
};
