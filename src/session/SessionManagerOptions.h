// The timings of a listening session. The defaults are the product's; tests shorten them.
#pragma once

#include <chrono>

namespace velnor {

struct SessionManagerOptions {
    // Pause between two heartbeats.
    std::chrono::milliseconds heartbeatInterval{std::chrono::seconds(30)};
    // Tick of the elapsed-time display.
    std::chrono::milliseconds displayTimerInterval{std::chrono::seconds(1)};
    // How long the user sees why the server ended the session before it is closed here.
    std::chrono::milliseconds forcedEndDelay{std::chrono::seconds(2)};
    // Consecutive heartbeat failures that end the session.
    int maxHeartbeatFailures = 3;
};

} // namespace velnor
