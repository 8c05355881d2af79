/*
 * Waits on a single-shot timer that a token can end early. The timeout and the cancel callback
 * share one Resumer, so whichever fires first resumes the coroutine, and only a timeout win sets
 * the result.
 */
#include "core/Sleep.h"

namespace velnor {

SleepAwaiter::SleepAwaiter(std::chrono::milliseconds duration, CancellationToken token)
    : m_duration(duration)
    , m_token(std::move(token))
{}

bool SleepAwaiter::await_ready() const
{
    return m_token.isCancelled();
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    auto resumer = detail::Resumer::create(handle);
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this, resumer] {
        if (resumer->fire()) {
            m_elapsed = true;
        }
    });
    // A negative duration is clamped to zero, so the timer still fires from the event loop.
    m_timer->start(std::max(m_duration, std::chrono::milliseconds(0)));
    m_registration = m_token.onCancel([resumer] { resumer->fire(); });
}

bool SleepAwaiter::await_resume()
{
    m_registration.reset();
    m_timer.reset();
    return m_elapsed;
}

} // namespace velnor
