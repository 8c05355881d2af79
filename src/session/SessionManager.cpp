/*
 * Runs the lifecycle of a metered listening session and publishes its values to the views.
 * startSession opens a backend session and stores its id as pending end, then starts
 * transcription; on a failure it undoes both and posts an alert. While the session is open, the
 * SessionClock ticks and beats through the hooks set in the constructor. Each end, by user,
 * backend, relay or lost heartbeats, goes through endSession, which m_isEnding keeps to one at a
 * time. Pause and resume switch the state at once and tell the backend afterwards. The stored
 * pending id lets recoverOrphanedSession close a session left open.
 */
#include "session/SessionManager.h"

#include "core/Deadline.h"
#include "core/LogCategories.h"
#include "core/Sleep.h"
#include "core/TaskHandle.h"
#include "session/SessionAlerts.h"
#include "speech/STTService.h"

#include <cmath>

namespace velnor {
namespace {

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// A time limit in whole milliseconds; negative or not-a-number limits are no time at all.
std::chrono::milliseconds limitFromSeconds(double seconds)
{
    // The limit is capped at one day. For example, 1.5 gives 1500 ms and 100000 gives 86400000 ms,
    // while NaN fails the comparison below and gives 0.
    constexpr double kLongest = 24.0 * 3600.0;
    if (!(seconds > 0)) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(std::llround(std::min(seconds, kLongest) * 1000.0));
}

} // namespace

SessionManager::SessionManager(STTService* sttService, std::shared_ptr<SessionServiceProtocol> sessionService,
                               std::shared_ptr<BillingServiceProtocol> billingService,
                               std::unique_ptr<QSettings> settings, SessionManagerOptions options,
                               QObject* parent)
    : QObject(parent)
    , m_sttService(sttService)
    , m_sessionService(std::move(sessionService))
    , m_billingService(std::move(billingService))
    , m_store(std::move(settings))
    , m_options(options)
{
    // The last stored balance is shown before any backend reply arrives.
    m_remainingMinutes = m_store.remainingMinutes();

    SessionClockHooks hooks;
    hooks.openSession = [this] { return openSessionId(); };
    // Each tick adds one local second. Every heartbeat reply then overwrites the count with the
    // backend's own, so the display cannot drift far.
    hooks.tick = [this] { setActiveSeconds(m_activeSeconds + 1); };
    hooks.metered = [this](const HeartbeatResponse& reply) {
        setActiveSeconds(reply.activeSeconds);
        updateRemainingMinutes(reply.remainingQuotaMinutes);
    };
    hooks.endedByBackend = [this](CancellationToken token) { return forceEndSession(std::move(token)); };
    hooks.connectionLost = [this] { return loseConnection(); };
    // The clock shares the same session service object.
    m_clock = std::make_unique<SessionClock>(m_sessionService, std::move(hooks), m_options);
}

SessionManager::~SessionManager() = default;

// ---- start

QCoro::Task<> SessionManager::startSession()
{
    QPointer<SessionManager> guard(this);

    qCInfo(lcSessionManager, "startSession() called — state=%s, isStarting=%s, isEnding=%s",
           qUtf8Printable(toString(m_state)), boolText(m_isStarting), boolText(m_isEnding));
    // This allows one start at a time, and none while an end is still running.
    if (m_state != RecordingState::idle || m_isStarting || m_isEnding) {
        qCCritical(lcSessionManager, "startSession() SKIPPED — guard failed");
        co_return;
    }

    setStarting(true);
    // This clears a flag an earlier forced end may have left, which would otherwise turn this
    // session's end reason into quotaExhausted.
    m_forcedEndPending = false;
    setLastEndReason(EndReason::none);
    if (m_sttService) {
        m_sttService->preWarm();
    }
    qCInfo(lcSessionManager, "Calling session-start Edge Function...");

    std::optional<StartFailure> failure;
    std::optional<qint64> startMinutes;
    const std::shared_ptr<SessionServiceProtocol> service = m_sessionService;
    // After every wait the guard is checked, since the manager may have been destroyed meanwhile.
    auto started = co_await service->startSession();
    if (!guard) {
        co_return;
    }
    if (!started) {
        failure = StartFailure::from(started.error());
    } else {
        const StartSessionResponse& reply = *started;
        startMinutes = reply.remainingQuotaMinutes;
        setSessionId(reply.sessionId);
        updateRemainingMinutes(reply.remainingQuotaMinutes);
        // The id is stored before transcription starts, so a crash in between leaves a session
        // that recoverOrphanedSession can still close.
        m_store.storePendingEndSession(reply.sessionId);

        qCInfo(lcSessionManager, "Session created: %s, remaining=%lldmin", qUtf8Printable(reply.sessionId),
               static_cast<long long>(reply.remainingQuotaMinutes));
        qCInfo(lcSessionManager, "Starting STT...");

        QPointer<STTService> stt = m_sttService;
        // With no transcription service, the start fails as a transcription failure carrying this
        // error.
        Expected<void, STTError> sttStarted =
            unexpected(STTError::captureError(QStringLiteral("No transcription service")));
        if (stt) {
            sttStarted = co_await stt->start(reply.sessionId);
        }
        if (!guard) {
            co_return;
        }
        if (!sttStarted) {
            failure = StartFailure::from(sttStarted.error());
        }
    }

    if (!failure) {
        // The relay may end the session; that is handled in a task of its own, never inside the
        // transcription service's own event handling.
        if (m_sttService) {
            m_sttService->setOnServerDisconnect([guard] {
                if (!guard) {
                    return;
                }
                QMetaObject::invokeMethod(
                    guard.data(),
                    [guard] {
                        if (guard) {
                            guard->handleServerDisconnect();
                        }
                    },
                    Qt::QueuedConnection);
            });
        }

        setState(RecordingState::recording);
        setActiveSeconds(0);
        // startMinutes is always set here, because no failure means the backend start succeeded.
        if (auto lowBalance = SessionAlerts::lowTimeBalance(*startMinutes)) {
            setPendingAlert(std::move(lowBalance));
        }

        m_clock->startTicking();
        // Both clocks start only after the state says recording, since the heartbeat asks
        // openSession for the id.
        m_clock->startHeartbeat();
        qCInfo(lcSessionManager, "Session started successfully, state -> recording");
        setStarting(false);
        co_return;
    }

    qCCritical(lcSessionManager, "startSession FAILED: %s", qUtf8Printable(failure->debugText));
    qCCritical(lcSessionManager, "Failed to start session: %s", qUtf8Printable(failure->description));
    // The id is kept before it is cleared, for the compensating end below.
    const std::optional<QString> openedSession = m_sessionId;
    setState(RecordingState::idle);
    setSessionId(std::nullopt);
    if (m_sttService) {
        m_sttService->cancelPreWarm();
        // A transcription service that failed to start keeps its error state, in which it refuses
        // (and reports as done) every later start; bring it back to idle for the next session.
        if (failure->transcriptionFailed) {
            m_sttService->stop();
        }
    }

    // The backend session was opened for nothing; close it, whatever the outcome.
    if (openedSession) {
        qCCritical(lcSessionManager, "Compensating session end for %s", qUtf8Printable(*openedSession));
        auto ended = co_await service->endSession(*openedSession);
        Q_UNUSED(ended);
        if (!guard) {
            co_return;
        }
        // The pending id is removed even when that end call failed.
        m_store.removePendingEndSession();
    }

    // The alert comes last, after the cleanup and the compensating end.
    setPendingAlert(SessionAlerts::unableToStart(*failure));
    setStarting(false);
}

// ---- ending

QCoro::Task<> SessionManager::forceEndSession(CancellationToken token)
{
    QPointer<SessionManager> guard(this);

    if (m_state != RecordingState::recording && m_state != RecordingState::paused) {
        co_return;
    }

    qCCritical(lcSessionManager, "Force ending session due to quota exhaustion...");
    // The flag makes the end reason quotaExhausted even if another end, such as a user stop, gets
    // in during the delay.
    m_forcedEndPending = true;
    setPendingAlert(SessionAlerts::quotaExhausted());

    // An interrupted wait goes on at once.
    co_await sleepFor(m_options.forcedEndDelay, token);
    if (!guard) {
        co_return;
    }
    // If the session already ended during the delay, this second call finds no id. It still stops
    // the clocks and transcription again, and records quotaExhausted as the reason.
    co_await endSession(EndReason::quotaExhausted);
}

QCoro::Task<> SessionManager::loseConnection()
{
    // There is no state check here; the clock calls this only while openSession still gives an id.
    setPendingAlert(SessionAlerts::connectionLost());
    co_await endSession(EndReason::connectionLost);
}

QCoro::Task<> SessionManager::handleServerDisconnect()
{
    if (m_state != RecordingState::recording && m_state != RecordingState::paused) {
        co_return;
    }

    qCCritical(lcSessionManager, "Relay disconnected — ending session");
    setPendingAlert(SessionAlerts::endedByServer());
    co_await endSession(EndReason::endedByRelay);
}

QCoro::Task<> SessionManager::endSession(EndReason reason)
{
    QPointer<SessionManager> guard(this);

    // An end already under way makes any later call return at once.
    if (m_isEnding) {
        co_return;
    }
    setEnding(true);

    // Known before the state says idle, so that whoever watches the state can ask why.
    setLastEndReason(m_forcedEndPending ? EndReason::quotaExhausted : reason);
    m_forcedEndPending = false;
    const std::optional<QString> sessionId = m_sessionId;
    // State and id are cleared before any wait, so openSession gives none and the heartbeat loop
    // cannot beat for this session again.
    setState(RecordingState::idle);
    setSessionId(std::nullopt);

    // This may run inside the heartbeat task itself: cancelling it only stops its next wait, the
    // session-end call below still goes out.
    m_clock->stopTicking();
    m_clock->stopHeartbeat();
    if (m_sttService) {
        m_sttService->clearOnServerDisconnect();
        m_sttService->stop();
    }

    // With no id there is nothing to tell the backend.
    if (!sessionId) {
        setEnding(false);
        co_return;
    }

    qCInfo(lcSessionManager, "Ending session %s...", qUtf8Printable(*sessionId));
    const std::shared_ptr<SessionServiceProtocol> service = m_sessionService;
    auto ended = co_await service->endSession(*sessionId);
    if (!guard) {
        co_return;
    }

    if (ended) {
        qCInfo(lcSessionManager, "Session ended: active=%llds used_delta=%lldmin remaining=%lldmin",
               static_cast<long long>(ended->activeSeconds), static_cast<long long>(ended->usedMinutesDelta),
               static_cast<long long>(ended->remainingQuotaMinutes));
        updateRemainingMinutes(ended->remainingQuotaMinutes);
        // The pending id is removed only when the backend confirms the end.
        m_store.removePendingEndSession();
    } else {
        // The identifier stays stored for the next recovery.
        qCCritical(lcSessionManager, "End session FAILED: %s", qUtf8Printable(ended.error().description()));
    }

    setEnding(false);
}

// ---- pause and resume

void SessionManager::pauseSession()
{
    // This returns none, and nothing is stopped, unless the session is recording and has an id.
    // Pausing while already paused does nothing.
    const std::optional<QString> sessionId =
        switchOpenState(RecordingState::recording, RecordingState::paused, "pauseSession");
    if (!sessionId) {
        return;
    }
    m_clock->stopTicking();
    if (m_sttService) {
        m_sttService->pauseForwarding();
    }
    // The backend call is not awaited; this returns as soon as the state has switched. The manager
    // is passed as a QPointer, so a late reply after destruction is dropped.
    tellBackend(this, m_sessionService, &SessionServiceProtocol::pauseSession, *sessionId, "Pause");
}

void SessionManager::resumeSession()
{
    const std::optional<QString> sessionId =
        switchOpenState(RecordingState::paused, RecordingState::recording, "resumeSession");
    if (!sessionId) {
        return;
    }
    m_clock->startTicking();
    if (m_sttService) {
        m_sttService->resumeForwarding();
    }
    tellBackend(this, m_sessionService, &SessionServiceProtocol::resumeSession, *sessionId, "Resume");
}

std::optional<QString> SessionManager::switchOpenState(RecordingState from, RecordingState to,
                                                       const char* caller)
{
    // The state switches only from the expected state, and only when an id exists.
    if (m_state != from || !m_sessionId) {
        return std::nullopt;
    }
    const QString sessionId = *m_sessionId;
    qCInfo(lcSessionManager, "%s() — sid=%s", caller, qUtf8Printable(sessionId));
    setState(to);
    return sessionId;
}

// The backend's reply is only logged (a pause's count of active seconds is shown too): the session
// has paused or resumed here whatever it says.
template <typename Reply>
QCoro::Task<> SessionManager::tellBackend(
    QPointer<SessionManager> guard, std::shared_ptr<SessionServiceProtocol> service,
    QCoro::Task<Expected<Reply, BackendError>> (SessionServiceProtocol::*call)(QString), QString sessionId,
    const char* name)
{
    // This calls the chosen member of the service, through its own reference, so the service
    // outlives the call.
    auto reply = co_await (service.get()->*call)(sessionId);
    if (!guard) {
        co_return;
    }
    if (reply) {
        // The overload follows the reply type: a pause reply sets the active seconds, and a resume
        // reply is only logged.
        guard->applyBackendReply(*reply);
    } else {
        qCCritical(lcSessionManager, "%s FAILED: %s", name, qUtf8Printable(reply.error().description()));
    }
}

void SessionManager::applyBackendReply(const PauseResponse& reply)
{
    setActiveSeconds(reply.activeSeconds);
    qCInfo(lcSessionManager, "Pause OK: active=%llds", static_cast<long long>(reply.activeSeconds));
}

void SessionManager::applyBackendReply(const ResumeResponse&)
{
    qCInfo(lcSessionManager, "Resume OK");
}

// ---- stop

QCoro::Task<> SessionManager::stopSession()
{
    // Stopping works only from an open session, and not while an end is already running.
    if (m_state != RecordingState::recording && m_state != RecordingState::paused) {
        co_return;
    }
    if (m_isEnding) {
        co_return;
    }
    qCInfo(lcSessionManager, "Stopping session...");
    co_await endSession(EndReason::stoppedByUser);
}

QCoro::Task<> SessionManager::stopSession(double timeoutSeconds)
{
    if (m_state != RecordingState::recording && m_state != RecordingState::paused) {
        co_return;
    }

    qCInfo(lcSessionManager, "Stopping session with timeout: %fs", timeoutSeconds);

    // The stop and the time limit side by side; whichever ends first ends the wait. A stop that
    // loses goes on in the background: its session-end call may still complete.
    Deadline limit(limitFromSeconds(timeoutSeconds));
    // The task holds only a QPointer, so a manager destroyed before it runs is skipped. The task's
    // own token is not used.
    TaskHandle stop = TaskHandle::start([guard = QPointer(this)](CancellationToken) -> QCoro::Task<> {
        if (guard) {
            co_await guard->stopSession();
        }
    });
    // Returns when the stop task finishes or the limit's token ends the wait, so with a limit of 2
    // seconds a 5-second end call is left running.
    co_await stop.finished(limit.token());
}

// ---- recovery and billing

QCoro::Task<> SessionManager::recoverOrphanedSession()
{
    QPointer<SessionManager> guard(this);

    // Recovery runs only while nothing is starting, open or ending, so it can never close the
    // session in use.
    if (m_state != RecordingState::idle || m_isStarting || m_isEnding) {
        co_return;
    }

    const QString sessionId = m_store.pendingEndSession();
    // An empty stored id means nothing was left open.
    if (sessionId.isEmpty()) {
        qCDebug(lcSessionManager, "No pending session to recover");
        co_return;
    }

    qCInfo(lcSessionManager, "Recovering orphaned session: %s", qUtf8Printable(sessionId));
    const std::shared_ptr<SessionServiceProtocol> service = m_sessionService;
    auto ended = co_await service->endSession(sessionId);
    if (!guard) {
        co_return;
    }

    if (ended) {
        qCInfo(lcSessionManager, "Orphaned session ended successfully");
    } else {
        qCCritical(lcSessionManager, "Failed to recover orphaned session: %s",
                   qUtf8Printable(ended.error().description()));
    }

    // Tried once. A session started while this ran has stored its own identifier by now; that
    // one must stay.
    if (m_store.pendingEndSession() == sessionId) {
        // This is the recovered id, so it is removed whether the end call succeeded or not.
        m_store.removePendingEndSession();
    }
}

QCoro::Task<> SessionManager::refreshBillingStatus()
{
    QPointer<SessionManager> guard(this);
    const std::shared_ptr<BillingServiceProtocol> service = m_billingService;
    auto status = co_await service->fetchBillingStatus();
    if (!guard) {
        co_return;
    }
    if (!status) {
        qCCritical(lcSessionManager, "Failed to refresh billing status: %s",
                   qUtf8Printable(status.error().description()));
        co_return;
    }
    // The minutes are read before the status is handed over. They are then published and stored
    // like a heartbeat's balance.
    const qint64 minutes = status->remainingMinutes;
    setBillingStatus(*status);
    updateRemainingMinutes(minutes);
}

// ---- actions of the views

void SessionManager::requestStart()
{
    // The task is started and not awaited; its own guards still refuse overlapping starts and
    // stops.
    startSession();
}

void SessionManager::requestStop()
{
    stopSession();
}

void SessionManager::requestBillingRefresh()
{
    refreshBillingStatus();
}

void SessionManager::dismissPendingAlert()
{
    setPendingAlert(std::nullopt);
}

// ---- published values and the store

void SessionManager::setState(RecordingState state)
{
    // Each setter emits only on a real change, so setting the same value twice notifies the views
    // once.
    if (m_state == state) {
        return;
    }
    m_state = state;
    Q_EMIT stateChanged();
}

void SessionManager::setActiveSeconds(qint64 seconds)
{
    if (m_activeSeconds == seconds) {
        return;
    }
    m_activeSeconds = seconds;
    Q_EMIT activeSecondsChanged();
}

void SessionManager::setSessionId(std::optional<QString> sessionId)
{
    if (m_sessionId == sessionId) {
        return;
    }
    m_sessionId = std::move(sessionId);
    Q_EMIT sessionIdChanged();
}

void SessionManager::setRemainingMinutes(std::optional<qint64> minutes)
{
    if (m_remainingMinutes == minutes) {
        return;
    }
    m_remainingMinutes = minutes;
    Q_EMIT remainingMinutesChanged();
}

void SessionManager::setPendingAlert(std::optional<UserFacingAlert> alert)
{
    if (m_pendingAlert == alert) {
        return;
    }
    m_pendingAlert = std::move(alert);
    Q_EMIT pendingAlertChanged();
}

void SessionManager::setBillingStatus(std::optional<BillingStatusResponse> status)
{
    if (m_billingStatus == status) {
        return;
    }
    // isProChanged is emitted only when isPro's answer differs after the swap, not on every status
    // change.
    const bool wasPro = isPro();
    m_billingStatus = std::move(status);
    Q_EMIT billingStatusChanged();
    if (isPro() != wasPro) {
        Q_EMIT isProChanged();
    }
}

void SessionManager::setLastEndReason(EndReason reason)
{
    if (m_lastEndReason == reason) {
        return;
    }
    m_lastEndReason = reason;
    Q_EMIT lastEndReasonChanged();
}

// The balance is both published and persisted, which is what the constructor reads on the next
// run.
void SessionManager::updateRemainingMinutes(qint64 minutes)
{
    setRemainingMinutes(minutes);
    m_store.storeRemainingMinutes(minutes);
}

std::optional<QString> SessionManager::openSessionId() const
{
    // The id is given only while recording or paused; any other state ends the heartbeat through
    // this hook.
    if (m_state != RecordingState::recording && m_state != RecordingState::paused) {
        return std::nullopt;
    }
    return m_sessionId;
}

QVariant SessionManager::sessionIdValue() const
{
    // When there is no value, the views get an invalid QVariant.
    return m_sessionId ? QVariant(*m_sessionId) : QVariant();
}

QVariant SessionManager::remainingMinutesValue() const
{
    return m_remainingMinutes ? QVariant(*m_remainingMinutes) : QVariant();
}

QVariant SessionManager::pendingAlertValue() const
{
    return m_pendingAlert ? QVariant::fromValue(*m_pendingAlert) : QVariant();
}

void SessionManager::setStarting(bool starting)
{
    if (m_isStarting == starting)
        return;
    m_isStarting = starting;
    Q_EMIT isStartingChanged();
}

void SessionManager::setEnding(bool ending)
{
    if (m_isEnding == ending)
        return;
    m_isEnding = ending;
    Q_EMIT isEndingChanged();
}

QVariant SessionManager::billingStatusValue() const
{
    return m_billingStatus ? QVariant::fromValue(*m_billingStatus) : QVariant();
}

} // namespace velnor
