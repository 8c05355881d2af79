// A value that is set once and awaited: "the relay said ready", "the task finished". The first
// set() wins; later ones are ignored. Any number of coroutines may await it, each with its own
// token; they resume with the value, or with std::nullopt when their token is cancelled first.
//
// Threading: set() from any thread; wait() on a thread with an event loop.
#pragma once

#include "core/Cancellation.h"
#include "core/Resumer.h"

#include <algorithm>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velnor {

template <typename T> class OneShot {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        std::vector<std::shared_ptr<detail::Resumer>> waiters;
    };

public:
    class WaitAwaiter {
    public:
        WaitAwaiter(std::shared_ptr<State> state, CancellationToken token)
            : m_state(std::move(state))
            , m_token(std::move(token))
        {}
        // Copying is for awaiters not yet awaited (some callers take awaitables by value).
        WaitAwaiter(const WaitAwaiter& other)
            : m_state(other.m_state)
            , m_token(other.m_token)
        {}
        WaitAwaiter(WaitAwaiter&&) noexcept = default;

        bool await_ready()
        {
            if (m_token.isCancelled()) {
                return true;
            }
            std::lock_guard lock(m_state->mutex);
            return m_state->value.has_value();
        }

        bool await_suspend(std::coroutine_handle<> handle)
        {
            m_resumer = detail::Resumer::create(handle);
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->value) {
                    return false;
                }
                m_state->waiters.push_back(m_resumer);
            }
            m_registration = m_token.onCancel([resumer = m_resumer] { resumer->fire(); });
            return true;
        }

        std::optional<T> await_resume()
        {
            m_registration.reset();
            std::lock_guard lock(m_state->mutex);
            if (m_resumer) {
                std::erase(m_state->waiters, m_resumer);
            }
            if (m_token.isCancelled()) {
                return std::nullopt;
            }
            return m_state->value;
        }

    private:
        std::shared_ptr<State> m_state;
        CancellationToken m_token;
        std::shared_ptr<detail::Resumer> m_resumer;
        CancellationRegistration m_registration;
    };

    OneShot()
        : m_state(std::make_shared<State>())
    {}

    // Returns false when a value was already set (the new one is dropped).
    bool set(T value) const
    {
        std::vector<std::shared_ptr<detail::Resumer>> toWake;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->value) {
                return false;
            }
            m_state->value = std::move(value);
            toWake.swap(m_state->waiters);
        }
        for (const auto& resumer : toWake) {
            resumer->fire();
        }
        return true;
    }

    bool isSet() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->value.has_value();
    }

    std::optional<T> value() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }

    WaitAwaiter wait(CancellationToken token = {}) const { return WaitAwaiter(m_state, std::move(token)); }

private:
    std::shared_ptr<State> m_state;
};

} // namespace velnor
