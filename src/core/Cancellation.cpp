/*
 * Keeps the shared state behind cancellation sources, tokens and registrations. A source owns a
 * CancellationState and hands out tokens that share it; onCancel adds a callback under the mutex
 * and returns a registration that removes it when reset or destroyed. cancel runs each callback
 * once, outside the lock, on the cancelling thread, while the context overload queues the call to
 * the context object's thread. A source built from a parent token cascades the parent's cancel,
 * and destroying or overwriting a source cancels its state.
 */
#include "core/Cancellation.h"

#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace velnor {
namespace detail {

struct CancellationState {
    std::mutex mutex;
    std::atomic<bool> cancelled{false};
    // Ids start at 1 because 0 marks a registration with nothing to remove.
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;

    // Returns 0 when the callback ran at once because the state was already cancelled.
    std::uint64_t add(std::function<void()> fn)
    {
        {
            std::lock_guard lock(mutex);
            // Testing the flag under the same lock that cancel() swaps under means a callback
            // either joins the swapped list or runs below, never neither.
            if (!cancelled.load(std::memory_order_relaxed)) {
                const std::uint64_t id = nextId++;
                callbacks.emplace_back(id, std::move(fn));
                return id;
            }
        }
        // Runs outside the lock because std::mutex is not recursive and the callback may register
        // or cancel on this state.
        fn();
        return 0;
    }

    void remove(std::uint64_t id)
    {
        std::lock_guard lock(mutex);
        std::erase_if(callbacks, [id](const auto& entry) { return entry.first == id; });
    }

    void cancel()
    {
        std::vector<std::pair<std::uint64_t, std::function<void()>>> toRun;
        {
            std::lock_guard lock(mutex);
            // exchange lets only the first cancel run the callbacks; later calls return at once.
            if (cancelled.exchange(true, std::memory_order_acq_rel)) {
                return;
            }
            toRun.swap(callbacks);
        }
        // Callbacks run unlocked, so one may call remove; that finds nothing, since the list was
        // swapped out.
        for (auto& [id, fn] : toRun) {
            fn();
        }
    }
};

} // namespace detail

// ---- CancellationRegistration

CancellationRegistration::CancellationRegistration(std::weak_ptr<detail::CancellationState> state,
                                                   std::uint64_t id, std::shared_ptr<std::atomic<bool>> alive)
    : m_state(std::move(state))
    , m_id(id)
    , m_alive(std::move(alive))
{}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_id(std::exchange(other.m_id, 0))
    , m_alive(std::move(other.m_alive))
{}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
        m_alive = std::move(other.m_alive);
    }
    return *this;
}

void CancellationRegistration::reset()
{
    if (m_alive) {
        // Cleared before removal so a call already queued by the context overload sees false and
        // skips fn.
        m_alive->store(false, std::memory_order_release);
        m_alive.reset();
    }
    // Moved-from, default and already-run registrations carry id 0 and skip removal; the lock
    // fails once the state's owners are gone.
    if (m_id != 0) {
        if (auto state = m_state.lock()) {
            state->remove(m_id);
        }
        m_id = 0;
    }
    m_state.reset();
}

// ---- CancellationToken

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state)
    : m_state(std::move(state))
{}

bool CancellationToken::isCancelled() const
{
    return m_state && m_state->cancelled.load(std::memory_order_acquire);
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> fn) const
{
    // A default token never cancels, so nothing is stored and the registration is empty.
    if (!m_state) {
        return {};
    }
    const std::uint64_t id = m_state->add(std::move(fn));
    return CancellationRegistration(m_state, id, nullptr);
}

CancellationRegistration CancellationToken::onCancel(QObject* context, std::function<void()> fn) const
{
    if (!m_state || !context) {
        return {};
    }
    auto alive = std::make_shared<std::atomic<bool>>(true);
    QPointer<QObject> guard(context);
    // alive is checked both before queuing and inside the queued call, since reset() can land
    // between posting and delivery.
    const std::uint64_t id = m_state->add([guard, alive, fn = std::move(fn)] {
        if (!alive->load(std::memory_order_acquire)) {
            return;
        }
        QObject* target = guard.data();
        if (!target) {
            return;
        }
        QMetaObject::invokeMethod(
            target,
            [alive, fn] {
                if (alive->load(std::memory_order_acquire)) {
                    fn();
                }
            },
            Qt::QueuedConnection);
    });
    return CancellationRegistration(m_state, id, std::move(alive));
}

// ---- CancellationSource

CancellationSource::CancellationSource()
    : m_state(std::make_shared<detail::CancellationState>())
{}

CancellationSource::CancellationSource(const CancellationToken& parent)
    : CancellationSource()
{
    std::weak_ptr<detail::CancellationState> weak = m_state;
    // Captures a weak pointer so the parent's callback list does not keep this source's state
    // alive.
    m_parentLink = parent.onCancel([weak] {
        if (auto state = weak.lock()) {
            state->cancel();
        }
    });
}

CancellationSource::~CancellationSource()
{
    // Unlinks from the parent first, then cancels, so tokens outliving the source read as
    // cancelled and their callbacks run.
    m_parentLink.reset();
    if (m_state) {
        m_state->cancel();
    }
}

CancellationSource::CancellationSource(CancellationSource&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_parentLink(std::move(other.m_parentLink))
{}

CancellationSource& CancellationSource::operator=(CancellationSource&& other) noexcept
{
    // Overwriting a source cancels its old state just as destroying it does.
    if (this != &other) {
        m_parentLink.reset();
        if (m_state) {
            m_state->cancel();
        }
        m_state = std::move(other.m_state);
        m_parentLink = std::move(other.m_parentLink);
    }
    return *this;
}

CancellationToken CancellationSource::token() const
{
    return CancellationToken(m_state);
}

void CancellationSource::cancel()
{
    if (m_state) {
        m_state->cancel();
    }
}

bool CancellationSource::isCancelled() const
{
    return m_state && m_state->cancelled.load(std::memory_order_acquire);
}

} // namespace velnor
