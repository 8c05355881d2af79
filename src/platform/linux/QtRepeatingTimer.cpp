/*
 * Runs a tick callback repeatedly on a QTimer; start and stop first drop earlier connections, so
 * only the latest callback fires.
 */
#include "platform/linux/QtRepeatingTimer.h"

namespace velnor {

void QtRepeatingTimer::start(std::chrono::milliseconds interval, std::function<void()> tick)
{
    m_timer.disconnect();
    QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
    m_timer.start(interval);
}

void QtRepeatingTimer::stop()
{
    m_timer.stop();
    m_timer.disconnect();
}

} // namespace velnor
