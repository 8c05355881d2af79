// A sleep that a token can end early.
#pragma once

#include "core/Cancellation.h"
#include "core/Resumer.h"

#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>

namespace velnor {

class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::milliseconds duration, CancellationToken token);
    // Copying is for awaiters not yet awaited (some callers take awaitables by value).
    SleepAwaiter(const SleepAwaiter& other)
        : m_duration(other.m_duration)
        , m_token(other.m_token)
    {}
    SleepAwaiter(SleepAwaiter&&) noexcept = default;

    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> handle);
    // True when the whole duration passed, false when the token was cancelled first.
    bool await_resume();

private:
    std::chrono::milliseconds m_duration;
    CancellationToken m_token;
    std::unique_ptr<QTimer> m_timer;
    bool m_elapsed = false;
    CancellationRegistration m_registration;
};

// co_await sleepFor(30s, token): true when the time passed, false when cancelled.
inline SleepAwaiter sleepFor(std::chrono::milliseconds duration, CancellationToken token = {})
{
    return SleepAwaiter(duration, std::move(token));
}

} // namespace velnor
