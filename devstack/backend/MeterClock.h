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

private:
    double m_scale;
    qint64 m_startMs;
};

} // namespace velnor::devstack
