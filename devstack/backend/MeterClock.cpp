/*
 * Scales the wall time elapsed since construction by a fixed factor, starting from the wall-clock
 * reading taken at construction; continueFrom only ever moves the starting point forward, so
 * readings never go back.
 */
#include "backend/MeterClock.h"

#include <QDateTime>

namespace velnor::devstack {

ScaledClock::ScaledClock(double scale)
    : m_scale(scale)
    , m_realStartMs(QDateTime::currentMSecsSinceEpoch())
    , m_meterStartMs(m_realStartMs)
{}

qint64 ScaledClock::nowMs() const
{
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - m_realStartMs;
    // With scale 60, 2000 ms of real time after construction reads as the start plus 120000 ms.
    return m_meterStartMs + static_cast<qint64>(static_cast<double>(elapsed) * m_scale);
}

void ScaledClock::continueFrom(qint64 meterMs)
{
    const qint64 now = nowMs();
    // An earlier reading is left alone, so this can only push the clock ahead.
    if (meterMs > now) {
        m_meterStartMs += meterMs - now;
    }
}

} // namespace velnor::devstack
