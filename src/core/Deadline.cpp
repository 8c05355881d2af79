/*
 * Arms a single-shot precise timer that cancels a source chained to the parent token, and records
 * when the time ran out.
 */
#include "core/Deadline.h"

namespace velnor {

Deadline::Deadline(std::chrono::milliseconds timeout, const CancellationToken& parent)
    : m_source(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // When the parent was cancelled first, m_expired stays false.
        if (!m_source.isCancelled()) {
            m_expired = true;
            m_source.cancel();
        }
    });
    m_timer.start(std::max(timeout, std::chrono::milliseconds(0)));
}

} // namespace velnor
