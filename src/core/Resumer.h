// Resumes one suspended coroutine exactly once, on the thread where it suspended, through that
// thread's event loop. Every wake-up source (a push, a timer, a cancellation) calls fire(); the
// first one wins. Resuming through the event loop means that whoever fires never runs the awaiting
// coroutine's code inside its own call (no re-entrancy into producers or into cancel()).
#pragma once

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <coroutine>
#include <memory>

namespace velnor::detail {

class Resumer {
public:
    explicit Resumer(std::coroutine_handle<> handle)
        : m_handle(handle)
        , m_dispatcher(QAbstractEventDispatcher::instance(QThread::currentThread()))
    {
        Q_ASSERT_X(m_dispatcher, "Resumer", "awaiting needs a thread with an event loop");
    }

    static std::shared_ptr<Resumer> create(std::coroutine_handle<> handle)
    {
        return std::make_shared<Resumer>(handle);
    }

    // Thread-safe. Returns false when another source already fired.
    bool fire()
    {
        if (m_fired.exchange(true, std::memory_order_acq_rel)) {
            return false;
        }
        QMetaObject::invokeMethod(
            m_dispatcher.data(), [handle = m_handle] { handle.resume(); }, Qt::QueuedConnection);
        return true;
    }

    bool hasFired() const { return m_fired.load(std::memory_order_acquire); }

private:
    std::coroutine_handle<> m_handle;
    QPointer<QAbstractEventDispatcher> m_dispatcher;
    std::atomic<bool> m_fired{false};
};

} // namespace velnor::detail
