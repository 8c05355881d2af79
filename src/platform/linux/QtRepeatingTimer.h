// RepeatingTimer on the event loop's QTimer.
#pragma once

#include "platform/RepeatingTimer.h"

#include <QTimer>

namespace velnor {

class QtRepeatingTimer final : public RepeatingTimer {
public:
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override;
    void stop() override;
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace velnor
