// A metering clock the test moves by hand.
#pragma once

#include "backend/MeterClock.h"

#include <QDateTime>

namespace velnor::test {

class ManualClock final : public devstack::MeterClock {
public:
    qint64 nowMs() const override { return m_now; }
    void advance(qint64 ms) { m_now += ms; }

private:
    qint64 m_now = QDateTime::currentMSecsSinceEpoch();
};

} // namespace velnor::test
