// A single-consumer asynchronous stream with an unbounded buffer: producers push from any thread
// without blocking and never lose an element; the one consumer awaits the next element on its own
// thread. next() yields std::nullopt when the stream is finished and drained, or when the token
// passed to it is cancelled (an element that arrives meanwhile stays queued for a later next()).
//
// Threading: push(), finish() and the Writer may be used from any thread; next() from the
// consumer's thread only, one await at a time.
#pragma once

#include "core/Cancellation.h"
#include "core/Resumer.h"

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace velnor {

template <typename T> class AsyncStream {
    struct State {
        std::mutex mutex;
        std::deque<T> queue;
        bool finished = false;
        bool readerGone = false;
        std::shared_ptr<detail::Resumer> waiter;

        void push(T value)
        {
            std::shared_ptr<detail::Resumer> toWake;
            {
                std::lock_guard lock(mutex);
                if (finished || readerGone) {
                    return;
                }
                queue.push_back(std::move(value));
                toWake = std::move(waiter);
            }
            if (toWake) {
                toWake->fire();
            }
        }

        void finish()
        {
            std::shared_ptr<detail::Resumer> toWake;
            {
                std::lock_guard lock(mutex);
                finished = true;
                toWake = std::move(waiter);
            }
            if (toWake) {
                toWake->fire();
            }
        }
    };

public:
    // The producing end: copyable and thread-safe. Pushing after finish() or after the consumer's
    // stream is destroyed does nothing.
    class Writer {
    public:
        Writer() = default;
        void push(T value) const
        {
            if (m_state) {
                m_state->push(std::move(value));
            }
        }
        void finish() const
        {
            if (m_state) {
                m_state->finish();
            }
        }
        // False once the stream is finished or its consumer is gone: nobody will read what is pushed.
        bool isOpen() const
        {
            if (!m_state) {
                return false;
            }
            std::lock_guard lock(m_state->mutex);
            return !m_state->finished && !m_state->readerGone;
        }

    private:
        friend class AsyncStream;
        explicit Writer(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {}
        std::shared_ptr<State> m_state;
    };

    class NextAwaiter {
    public:
        NextAwaiter(std::shared_ptr<State> state, CancellationToken token)
            : m_state(std::move(state))
            , m_token(std::move(token))
        {}
        // Copying is for awaiters not yet awaited (some callers take awaitables by value).
        NextAwaiter(const NextAwaiter& other)
            : m_state(other.m_state)
            , m_token(other.m_token)
        {}
        NextAwaiter(NextAwaiter&&) noexcept = default;

        bool await_ready()
        {
            if (m_token.isCancelled()) {
                return true;
            }
            std::lock_guard lock(m_state->mutex);
            return !m_state->queue.empty() || m_state->finished;
        }

        bool await_suspend(std::coroutine_handle<> handle)
        {
            auto resumer = detail::Resumer::create(handle);
            {
                std::lock_guard lock(m_state->mutex);
                if (!m_state->queue.empty() || m_state->finished) {
                    return false;
                }
                Q_ASSERT_X(!m_state->waiter, "AsyncStream::next", "a stream has a single consumer");
                m_state->waiter = resumer;
            }
            m_registration = m_token.onCancel([resumer] { resumer->fire(); });
            return true;
        }

        std::optional<T> await_resume()
        {
            m_registration.reset();
            std::lock_guard lock(m_state->mutex);
            m_state->waiter.reset();
            if (m_token.isCancelled() || m_state->queue.empty()) {
                return std::nullopt;
            }
            T value = std::move(m_state->queue.front());
            m_state->queue.pop_front();
            return value;
        }

    private:
        std::shared_ptr<State> m_state;
        CancellationToken m_token;
        CancellationRegistration m_registration;
    };

    AsyncStream()
        : m_state(std::make_shared<State>())
    {}
    ~AsyncStream()
    {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            m_state->readerGone = true;
            m_state->queue.clear();
        }
    }
    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept
    {
        if (this != &other) {
            AsyncStream old(std::move(*this));
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;

    Writer writer() const { return Writer(m_state); }

    void push(T value) { m_state->push(std::move(value)); }
    void finish() { m_state->finish(); }

    // co_await stream.next(token): the next element, or std::nullopt when finished or cancelled.
    NextAwaiter next(CancellationToken token = {}) { return NextAwaiter(m_state, std::move(token)); }

    // The next element if one is queued, without waiting.
    std::optional<T> tryNext()
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->queue.empty()) {
            return std::nullopt;
        }
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }

    bool isFinished() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->finished && m_state->queue.empty();
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace velnor
