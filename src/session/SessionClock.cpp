/*
 * Keeps the two timers of an open session. startTicking replaces any running QTimer, whose
 * timeouts call the tick hook. startHeartbeat replaces the heartbeat task, a loop in beat. The
 * loop sleeps, asks openSession for the id, sends a heartbeat and hands each reply to metered.
 * Failed beats in a row are counted, and any success resets the count. Reaching the configured
 * maximum calls connectionLost. A force-ended reply calls endedByBackend. Either one ends the
 * loop.
 */
#include "session/SessionClock.h"

#include "core/LogCategories.h"
#include "core/Sleep.h"

namespace velnor {

SessionClock::SessionClock(std::shared_ptr<SessionServiceProtocol> service, SessionClockHooks hooks,
                           SessionManagerOptions options, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_hooks(std::move(hooks))
    , m_options(options)
{}

SessionClock::~SessionClock() = default;

void SessionClock::startTicking()
{
    // The old timer is destroyed first, so two timers never tick the display together.
    stopTicking();
    m_ticker = std::make_unique<QTimer>();
    m_ticker->setInterval(m_options.displayTimerInterval);
    // A seconds display must not drift the way a coarse timer may.
    m_ticker->setTimerType(Qt::PreciseTimer);
    connect(m_ticker.get(), &QTimer::timeout, this, [this] { m_hooks.tick(); });
    m_ticker->start();
}

void SessionClock::stopTicking()
{
    m_ticker.reset();
}

void SessionClock::startHeartbeat()
{
    // The old handle is dropped before the new loop starts.
    m_heartbeat.reset();
    m_heartbeat = TaskHandle::start([this](CancellationToken token) { return beat(std::move(token)); });
}

void SessionClock::stopHeartbeat()
{
    m_heartbeat.reset();
}

QCoro::Task<> SessionClock::beat(CancellationToken token)
{
    // The loop can outlive the clock. It holds its own reference to the service and a copy of the
    // options, and checks the guard after every wait.
    const QPointer<SessionClock> guard(this);
    const std::shared_ptr<SessionServiceProtocol> service = m_service;
    const SessionManagerOptions options = m_options;
    int failures = 0;
    for (;;) {
        if (token.isCancelled()) {
            co_return;
        }
        // A cancelled or interrupted sleep returns false and ends the loop, as does a destroyed
        // clock.
        const bool slept = co_await sleepFor(options.heartbeatInterval, token);
        if (!slept || !guard) {
            co_return;
        }

        // Once the session is no longer recording or paused, the hook gives none and the loop
        // stops.
        const std::optional<QString> sessionId = m_hooks.openSession();
        if (!sessionId) {
            co_return;
        }

        // A reply that comes back after the session was ended (the heartbeat cancelled) is about a
        // session that is gone: it is not acted on.
        auto reply = co_await service->heartbeat(*sessionId);
        if (!guard || token.isCancelled()) {
            co_return;
        }

        if (reply) {
            // Only failures in a row count; one good reply starts the count again.
            failures = 0;
            m_hooks.metered(*reply);
            qCInfo(lcSessionManager, "Heartbeat OK: active=%llds remaining=%lldmin forceEnded=%s",
                   static_cast<long long>(reply->activeSeconds),
                   static_cast<long long>(reply->remainingQuotaMinutes),
                   reply->forceEnded ? "true" : "false");
            if (reply->forceEnded) {
                qCCritical(lcSessionManager, "Server force-ended session!");
                // The hook is awaited before the loop returns, so the end runs inside this
                // heartbeat task.
                co_await m_hooks.endedByBackend(token);
                co_return;
            }
            continue;
        }

        ++failures;
        qCCritical(lcSessionManager, "Heartbeat FAILED (%d/%d): %s", failures, options.maxHeartbeatFailures,
                   qUtf8Printable(reply.error().description()));
        // With a maximum of 3, the first and second failures keep beating and the third calls
        // connectionLost.
        if (failures < options.maxHeartbeatFailures) {
            continue;
        }
        qCCritical(lcSessionManager, "Heartbeat failed %d times — ending session", failures);
        co_await m_hooks.connectionLost();
        co_return;
    }
}

} // namespace velnor
