#pragma once

#include <memory>

// The one "still alive after a wait" guard. An object that runs coroutines keeps a Lifetime
// member; each coroutine takes a guard before it waits and checks it after every co_await:
//
//     const AliveGuard alive = m_lifetime.guard();
//     co_await something;
//     if (!alive)
//         co_return; // the object is gone or disposed: touch nothing of it
//
// The guard reads false once the owner is destroyed or has called end() (dispose, a screen that
// closes). Unlike a flag in the object, it never reads freed memory. Main thread only.
class AliveGuard
{
public:
    AliveGuard() = default;
    explicit operator bool() const { return !m_token.expired(); }

private:
    friend class Lifetime;
    explicit AliveGuard(std::weak_ptr<const void> token) : m_token(std::move(token)) {}
    std::weak_ptr<const void> m_token;
};

class Lifetime
{
public:
    Lifetime() = default;
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

    AliveGuard guard() const { return AliveGuard(m_token); }
    bool isEnded() const { return !m_token; }
    // Every guard taken so far, and every later one, reads false.
    void end() { m_token.reset(); }

private:
    std::shared_ptr<const void> m_token = std::make_shared<char>();
};
