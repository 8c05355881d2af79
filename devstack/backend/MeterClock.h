// The clock metering runs on: wall-clock time, optionally running faster (demos of quota ends).
#pragma once

#include <QtGlobal>

namespace velnor::devstack {

class MeterClock {
public:
    virtual ~MeterClock() = default;
    // Metered milliseconds since the epoch.
    virtual qint64 nowMs() const = 0;
};

// Starts at the wall clock and runs scale times as fast.
class ScaledClock final : public MeterClock {
public:
    explicit ScaledClock(double scale);
    qint64 nowMs() const override;
    // Goes on from meterMs when the clock reads earlier: a faster clock of an earlier run got ahead
    // of the wall clock, and what it metered must not end before it began.
    void continueFrom(qint64 meterMs);

private:
    double m_scale;
    qint64 m_realStartMs;
    qint64 m_meterStartMs;
};

} // namespace velnor::devstack
