// An await with a timeout: a token that is cancelled when its parent is cancelled or when the
// time is up, whichever comes first. Pass token() to any await; afterwards expired() tells a
// timeout from a cancellation:
//
//   Deadline deadline(8s, token);
//   auto ready = co_await readySignal.wait(deadline.token());
//   if (!ready && deadline.expired()) { /* timed out */ }
//
// Lives on the thread that awaits. Destroying it cancels its token.
#pragma once

#include "core/Cancellation.h"

#include <QTimer>
#include <chrono>

namespace velnor {

class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout, const CancellationToken& parent = {});
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    CancellationToken token() const { return m_source.token(); }
    // True when the time ran out before the parent was cancelled.
    bool expired() const { return m_expired; }

private:
    CancellationSource m_source;
    QTimer m_timer;
    bool m_expired = false;
};

} // namespace velnor
