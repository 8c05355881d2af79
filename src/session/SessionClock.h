// Keeps time for an open listening session: the elapsed-time display ticks while it records, and a
// heartbeat tells the backend every 30 seconds that the session is in use, takes back the backend's
// count of active seconds and remaining minutes, and counts the beats that fail. Main thread only.
#pragma once

#include "core/Cancellation.h"
#include "core/TaskHandle.h"
#include "session/SessionManagerOptions.h"
#include "session/SessionResponses.h"
#include "session/SessionServiceProtocol.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace velnor {

// What the clock reads from its session and tells it. The two ends run inside the heartbeat, which
// waits for them.
struct SessionClockHooks {
    // The identifier of the session while it is open (recording or paused); none ends the heartbeat.
    std::function<std::optional<QString>()> openSession;
    // One tick of the elapsed-time display.
    std::function<void()> tick;
    // The backend answered a heartbeat.
    std::function<void(const HeartbeatResponse&)> metered;
    // The backend has ended the session (its time is used up). The token is the heartbeat's: it is
    // cancelled when the heartbeat stops.
    std::function<QCoro::Task<>(CancellationToken)> endedByBackend;
    // Too many heartbeats failed in a row.
    std::function<QCoro::Task<>()> connectionLost;
};

class SessionClock : public QObject {
    Q_OBJECT

public:
    SessionClock(std::shared_ptr<SessionServiceProtocol> service, SessionClockHooks hooks,
                 SessionManagerOptions options, QObject* parent = nullptr);
    ~SessionClock() override;

    // The ticks of the elapsed-time display; starting them again starts the second anew.
    void startTicking();
    void stopTicking();
    // The heartbeat; starting it again replaces the running one.
    void startHeartbeat();
    void stopHeartbeat();

private:
    QCoro::Task<> beat(CancellationToken token);

    std::shared_ptr<SessionServiceProtocol> m_service;
    SessionClockHooks m_hooks;
    const SessionManagerOptions m_options;
    std::unique_ptr<QTimer> m_ticker;
    std::optional<TaskHandle> m_heartbeat;
};

} // namespace velnor
