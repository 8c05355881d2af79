// A timer that calls back at a fixed interval until stopped: the clock of the controller's polls. An
// interface, so that a test can tick it by hand; QtRepeatingTimer is the event loop's.
#pragma once

#include <chrono>
#include <functional>

namespace velnor {

class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;

    // Calls tick every interval on the thread that started it, replacing an earlier schedule.
    virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

} // namespace velnor
