// Explicit cooperative cancellation. A CancellationSource owns the right to cancel; its tokens are
// handed to the work it may stop. Every awaitable of velnor/core takes a token and wakes when it
// is cancelled; other waits (a network reply, a socket) register a callback that aborts them.
//
// Threading: cancel() and isCancelled() may be called from any thread. Callbacks registered with
// onCancel(fn) run synchronously in the cancelling thread; those registered with a context object
// run later on the context's thread.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace velnor {

namespace detail {
struct CancellationState;
}

// Keeps a cancellation callback registered; destroying it (or reset()) unregisters the callback.
class [[nodiscard]] CancellationRegistration {
public:
    CancellationRegistration() = default;
    ~CancellationRegistration();
    CancellationRegistration(CancellationRegistration&& other) noexcept;
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id,
                             std::shared_ptr<std::atomic<bool>> alive);

    std::weak_ptr<detail::CancellationState> m_state;
    std::uint64_t m_id = 0;
    std::shared_ptr<std::atomic<bool>> m_alive;
};

// A cheap, copyable view of a source. A default-constructed token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;

    bool isCancelled() const;
    bool canBeCancelled() const { return static_cast<bool>(m_state); }

    // Runs fn once when cancelled, in the cancelling thread, or at once when already cancelled.
    // fn must be quick, thread-safe and must not destroy the token's source.
    CancellationRegistration onCancel(std::function<void()> fn) const;

    // Runs fn once when cancelled, later, on context's thread through its event loop; not at all
    // when context is destroyed or the registration is dropped first. Use it to abort what an
    // await is waiting for: token.onCancel(reply, [reply] { reply->abort(); }).
    CancellationRegistration onCancel(QObject* context, std::function<void()> fn) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state);

    std::shared_ptr<detail::CancellationState> m_state;
};

// Owns the right to cancel. Destroying a source cancels it: work bound to an object stops with it.
// A source made from a parent token is cancelled with the parent as well.
class CancellationSource {
public:
    CancellationSource();
    explicit CancellationSource(const CancellationToken& parent);
    ~CancellationSource();
    CancellationSource(CancellationSource&& other) noexcept;
    CancellationSource& operator=(CancellationSource&& other) noexcept;
    CancellationSource(const CancellationSource&) = delete;
    CancellationSource& operator=(const CancellationSource&) = delete;

    CancellationToken token() const;
    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<detail::CancellationState> m_state;
    CancellationRegistration m_parentLink;
};

} // namespace velnor
