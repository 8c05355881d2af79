#include "backend/MeterClock.h"

#include <QDateTime>

namespace velnor::devstack {

ScaledClock::ScaledClock(double scale)
    : m_scale(scale)
    , m_startMs(QDateTime::currentMSecsSinceEpoch())
{}

qint64 ScaledClock::nowMs() const
{
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - m_startMs;
    return m_startMs + static_cast<qint64>(static_cast<double>(elapsed) * m_scale);
}

} // namespace velnor::devstack
