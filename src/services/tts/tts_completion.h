#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <optional>
#include <vector>

// A one-shot result that coroutines can wait for, completed from elsewhere on the main loop (a
// worker reply, a playback-complete event, a stop). Waiters are resumed from the event loop, not
// from inside complete(), so the code that completes it finishes its own steps first. The
// resumptions go through the context object: once the owner is destroyed, nothing resumes into it.
template<typename T>
class TtsCompletion
{
public:
    explicit TtsCompletion(QObject *context) : _context(context) {}
    TtsCompletion(const TtsCompletion &) = delete;
    TtsCompletion &operator=(const TtsCompletion &) = delete;

    bool isCompleted() const { return _value.has_value(); }
    const T &value() const { return *_value; }

    // Only the first completion counts.
    void complete(T value)
    {
        if (_value)
            return;
        _value.emplace(std::move(value));
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(_waiters);
        for (std::coroutine_handle<> h : waiters) {
            if (_context)
                QMetaObject::invokeMethod(_context.data(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }

    struct Awaiter
    {
        TtsCompletion *completion;
        bool await_ready() const noexcept { return completion->isCompleted(); }
        void await_suspend(std::coroutine_handle<> h) { completion->_waiters.push_back(h); }
        T await_resume() const { return *completion->_value; }
    };
    // The caller keeps the completion alive (a shared_ptr in its frame) while it waits.
    Awaiter wait() { return Awaiter{this}; }

private:
    QPointer<QObject> _context;
    std::optional<T> _value;
    std::vector<std::coroutine_handle<>> _waiters;
};
