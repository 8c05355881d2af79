#include "session/SessionManager.h"

#include "core/Deadline.h"
#include "core/LogCategories.h"
#include "core/Sleep.h"
#include "speech/STTService.h"

#include <cmath>

namespace velnor {
namespace {

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Why a start failed: the error as a developer reads it, its user-facing description, and whether
// the backend refused for want of time.
struct StartFailure {
    QString debugText;
    QString description;
    bool transcriptionFailed = false;
    bool quotaExhausted = false;
};

QString kindName(BackendError::Kind kind)
{
    switch (kind) {
    case BackendError::Kind::Network:
        return QStringLiteral("network");
    case BackendError::Kind::Timeout:
        return QStringLiteral("timeout");
    case BackendError::Kind::Cancelled:
        return QStringLiteral("cancelled");
    case BackendError::Kind::Http:
        return QStringLiteral("http");
    case BackendError::Kind::Decoding:
        return QStringLiteral("decoding");
    case BackendError::Kind::SessionMissing:
        return QStringLiteral("sessionMissing");
    case BackendError::Kind::InvalidToken:
        return QStringLiteral("invalidToken");
    case BackendError::Kind::Storage:
        return QStringLiteral("storage");
    case BackendError::Kind::UnsafeHeader:
        return QStringLiteral("unsafeHeader");
    }
    return {};
}

QString kindName(STTError::Kind kind)
{
    switch (kind) {
    case STTError::Kind::connectionFailed:
        return QStringLiteral("connectionFailed");
    case STTError::Kind::unsupportedProvider:
        return QStringLiteral("unsupportedProvider");
    case STTError::Kind::captureError:
        return QStringLiteral("captureError");
    case STTError::Kind::invalidConfig:
        return QStringLiteral("invalidConfig");
    case STTError::Kind::micPermissionDenied:
        return QStringLiteral("micPermissionDenied");
    case STTError::Kind::screenCapturePermissionDenied:
        return QStringLiteral("screenCapturePermissionDenied");
    case STTError::Kind::connectionTimeout:
        return QStringLiteral("connectionTimeout");
    case STTError::Kind::disconnected:
        return QStringLiteral("disconnected");
    case STTError::Kind::noInputDevice:
        return QStringLiteral("noInputDevice");
    }
    return {};
}

// The backend says so with the status 402, or with the error code "quota_exhausted" (in any case)
// in its reply.
bool isQuotaExhausted(const BackendError& error)
{
    if (error.kind() != BackendError::Kind::Http) {
        return false;
    }
    return error.statusCode() == 402 ||
           QString::fromUtf8(error.body()).contains(QLatin1String("quota_exhausted"), Qt::CaseInsensitive);
}

StartFailure startFailure(const BackendError& error)
{
    QString kind = kindName(error.kind());
    if (error.statusCode() != 0) {
        kind += QStringLiteral("(%1)").arg(error.statusCode());
    }
    return {QStringLiteral("BackendError.%1: %2").arg(kind, error.description()), error.description(), false,
            isQuotaExhausted(error)};
}

StartFailure startFailure(const STTError& error)
{
    return {QStringLiteral("STTError.%1: %2").arg(kindName(error.kind()), error.description()),
            error.description(), true};
}

// A time limit in whole milliseconds; negative or not-a-number limits are no time at all.
std::chrono::milliseconds limitFromSeconds(double seconds)
{
    constexpr double kLongest = 24.0 * 3600.0;
    if (!(seconds > 0)) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(std::llround(std::min(seconds, kLongest) * 1000.0));
}

} // namespace

std::unique_ptr<QSettings> SessionManager::userSettings()
{
    return std::make_unique<QSettings>(QStringLiteral("Velnor"), QStringLiteral("Velnor"));
}

SessionManager::SessionManager(STTService* sttService, std::shared_ptr<SessionServiceProtocol> sessionService,
                               std::shared_ptr<BillingServiceProtocol> billingService,
                               std::unique_ptr<QSettings> settings, SessionManagerOptions options,
                               QObject* parent)
    : QObject(parent)
    , m_sttService(sttService)
    , m_sessionService(std::move(sessionService))
    , m_billingService(std::move(billingService))
    , m_settings(std::move(settings))
    , m_options(options)
{
    // A value that is not a whole number is treated as never stored.
    const QVariant stored = m_settings->value(kRemainingMinutesKey);
    if (stored.isValid()) {
        bool ok = false;
        const qint64 minutes = stored.toLongLong(&ok);
        if (ok) {
            m_remainingMinutes = minutes;
        }
    }
}

SessionManager::~SessionManager() = default;

// ---- start

QCoro::Task<> SessionManager::startSession()
{
    QPointer<SessionManager> guard(this);

    qCInfo(lcSessionManager, "startSession() called — state=%s, isStarting=%s, isEnding=%s",
           qUtf8Printable(toString(m_state)), boolText(m_isStarting), boolText(m_isEnding));
    if (m_state != RecordingState::idle || m_isStarting || m_isEnding) {
        qCCritical(lcSessionManager, "startSession() SKIPPED — guard failed");
        co_return;
    }

    setStarting(true);
    m_forcedEndPending = false;
    setLastEndReason(EndReason::none);
    if (m_sttService) {
        m_sttService->preWarm();
    }
    qCInfo(lcSessionManager, "Calling session-start Edge Function...");

    std::optional<StartFailure> failure;
    std::optional<qint64> startMinutes;
    const std::shared_ptr<SessionServiceProtocol> service = m_sessionService;
    auto started = co_await service->startSession();
    if (!guard) {
        co_return;
    }
    if (!started) {
        failure = startFailure(started.error());
    } else {
        const StartSessionResponse& reply = *started;
        startMinutes = reply.remainingQuotaMinutes;
        setSessionId(reply.sessionId);
        setRemainingMinutes(reply.remainingQuotaMinutes);
        storeRemainingMinutes(reply.remainingQuotaMinutes);
        storePendingEndSession(reply.sessionId);

        qCInfo(lcSessionManager, "Session created: %s, remaining=%lldmin", qUtf8Printable(reply.sessionId),
               static_cast<long long>(reply.remainingQuotaMinutes));
        qCInfo(lcSessionManager, "Starting STT...");

        QPointer<STTService> stt = m_sttService;
        Expected<void, STTError> sttStarted =
            unexpected(STTError::captureError(QStringLiteral("No transcription service")));
        if (stt) {
            sttStarted = co_await stt->start(reply.sessionId);
        }
        if (!guard) {
            co_return;
        }
        if (!sttStarted) {
            failure = startFailure(sttStarted.error());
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
        if (*startMinutes >= 1 && *startMinutes <= 9) {
            setPendingAlert(
                UserFacingAlert::make(QStringLiteral("Low Time Balance"),
                                      QStringLiteral("You have about %1 minutes left.").arg(*startMinutes)));
        }

        startDisplayTimer();
        startHeartbeat();
        qCInfo(lcSessionManager, "Session started successfully, state -> recording");
        setStarting(false);
        co_return;
    }

    qCCritical(lcSessionManager, "startSession FAILED: %s", qUtf8Printable(failure->debugText));
    qCCritical(lcSessionManager, "Failed to start session: %s", qUtf8Printable(failure->description));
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
        removePendingEndSession();
    }

    setPendingAlert(UserFacingAlert::make(
        QStringLiteral("Unable to Start"),
        failure->quotaExhausted
            ? QStringLiteral("Your time balance is insufficient. Please upgrade or wait for renewal.")
            : QStringLiteral("Error: ") + failure->description));
    setStarting(false);
}

// ---- display timer and heartbeat

void SessionManager::startDisplayTimer()
{
    stopDisplayTimer();
    m_displayTimer = std::make_unique<QTimer>();
    m_displayTimer->setInterval(m_options.displayTimerInterval);
    // A seconds display must not drift the way a coarse timer may.
    m_displayTimer->setTimerType(Qt::PreciseTimer);
    connect(m_displayTimer.get(), &QTimer::timeout, this, [guard = QPointer(this)] {
        if (guard) {
            guard->setActiveSeconds(guard->m_activeSeconds + 1);
        }
    });
    m_displayTimer->start();
}

void SessionManager::stopDisplayTimer()
{
    m_displayTimer.reset();
}

void SessionManager::startHeartbeat()
{
    m_heartbeatTask.reset();
    m_heartbeatTask = TaskHandle::start([guard = QPointer(this), service = m_sessionService,
                                         options = m_options](CancellationToken token) -> QCoro::Task<> {
        int failures = 0;
        for (;;) {
            if (token.isCancelled()) {
                co_return;
            }
            const bool slept = co_await sleepFor(options.heartbeatInterval, token);
            if (!slept || !guard) {
                co_return;
            }

            const std::optional<QString> sessionId = guard->m_sessionId;
            const RecordingState state = guard->m_state;
            if (!sessionId || (state != RecordingState::recording && state != RecordingState::paused)) {
                co_return;
            }

            // A reply that comes back after the session was ended (the task cancelled) is about a
            // session that is gone: it is not acted on.
            auto reply = co_await service->heartbeat(*sessionId);
            if (!guard || token.isCancelled()) {
                co_return;
            }

            if (reply) {
                failures = 0;
                guard->setActiveSeconds(reply->activeSeconds);
                guard->setRemainingMinutes(reply->remainingQuotaMinutes);
                guard->storeRemainingMinutes(reply->remainingQuotaMinutes);
                qCInfo(lcSessionManager, "Heartbeat OK: active=%llds remaining=%lldmin forceEnded=%s",
                       static_cast<long long>(reply->activeSeconds),
                       static_cast<long long>(reply->remainingQuotaMinutes), boolText(reply->forceEnded));
                if (reply->forceEnded) {
                    qCCritical(lcSessionManager, "Server force-ended session!");
                    co_await guard->forceEndSession(token);
                    co_return;
                }
                continue;
            }

            ++failures;
            qCCritical(lcSessionManager, "Heartbeat FAILED (%d/%d): %s", failures,
                       options.maxHeartbeatFailures, qUtf8Printable(reply.error().description()));
            if (failures < options.maxHeartbeatFailures) {
                continue;
            }
            qCCritical(lcSessionManager, "Heartbeat failed %d times — ending session", failures);
            guard->setPendingAlert(UserFacingAlert::make(QStringLiteral("Session Ended"),
                                                         QStringLiteral("Lost connection to the server.")));
            co_await guard->endSession(EndReason::connectionLost);
            co_return;
        }
    });
}

// ---- ending

QCoro::Task<> SessionManager::forceEndSession(CancellationToken token)
{
    QPointer<SessionManager> guard(this);

    if (m_state != RecordingState::recording && m_state != RecordingState::paused) {
        co_return;
    }

    qCCritical(lcSessionManager, "Force ending session due to quota exhaustion...");
    m_forcedEndPending = true;
    setPendingAlert(UserFacingAlert::make(QStringLiteral("Session Ended"),
                                          QStringLiteral("Your time quota has been exhausted.")));

    // An interrupted wait goes on at once.
    co_await sleepFor(m_options.forcedEndDelay, token);
    if (!guard) {
        co_return;
    }
    co_await endSession(EndReason::quotaExhausted);
}

QCoro::Task<> SessionManager::handleServerDisconnect()
{
    if (m_state != RecordingState::recording && m_state != RecordingState::paused) {
        co_return;
    }

    qCCritical(lcSessionManager, "Relay disconnected — ending session");
    setPendingAlert(UserFacingAlert::make(QStringLiteral("Session Ended"),
                                          QStringLiteral("The session was ended by the server.")));
    co_await endSession(EndReason::endedByRelay);
}

QCoro::Task<> SessionManager::endSession(EndReason reason)
{
    QPointer<SessionManager> guard(this);

    if (m_isEnding) {
        co_return;
    }
    setEnding(true);

    // Known before the state says idle, so that whoever watches the state can ask why.
    setLastEndReason(m_forcedEndPending ? EndReason::quotaExhausted : reason);
    m_forcedEndPending = false;
    const std::optional<QString> sessionId = m_sessionId;
    setState(RecordingState::idle);
    setSessionId(std::nullopt);

    // This may run inside the heartbeat task itself: cancelling it only stops its next wait, the
    // session-end call below still goes out.
    stopDisplayTimer();
    m_heartbeatTask.reset();
    if (m_sttService) {
        m_sttService->clearOnServerDisconnect();
        m_sttService->stop();
    }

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
        setRemainingMinutes(ended->remainingQuotaMinutes);
        storeRemainingMinutes(ended->remainingQuotaMinutes);
        removePendingEndSession();
    } else {
        // The identifier stays stored for the next recovery.
        qCCritical(lcSessionManager, "End session FAILED: %s", qUtf8Printable(ended.error().description()));
    }

    setEnding(false);
}

// ---- pause and resume

void SessionManager::pauseSession()
{
    if (m_state != RecordingState::recording || !m_sessionId) {
        return;
    }

    const QString sessionId = *m_sessionId;
    qCInfo(lcSessionManager, "pauseSession() — sid=%s", qUtf8Printable(sessionId));
    setState(RecordingState::paused);
    stopDisplayTimer();
    if (m_sttService) {
        m_sttService->pauseForwarding();
    }

    [](QPointer<SessionManager> guard, std::shared_ptr<SessionServiceProtocol> service,
       QString sessionId) -> QCoro::Task<> {
        auto paused = co_await service->pauseSession(sessionId);
        if (!guard) {
            co_return;
        }
        if (paused) {
            guard->setActiveSeconds(paused->activeSeconds);
            qCInfo(lcSessionManager, "Pause OK: active=%llds", static_cast<long long>(paused->activeSeconds));
        } else {
            qCCritical(lcSessionManager, "Pause FAILED: %s", qUtf8Printable(paused.error().description()));
        }
    }(this, m_sessionService, sessionId);
}

void SessionManager::resumeSession()
{
    if (m_state != RecordingState::paused || !m_sessionId) {
        return;
    }

    const QString sessionId = *m_sessionId;
    qCInfo(lcSessionManager, "resumeSession() — sid=%s", qUtf8Printable(sessionId));
    setState(RecordingState::recording);
    startDisplayTimer();
    if (m_sttService) {
        m_sttService->resumeForwarding();
    }

    [](QPointer<SessionManager> guard, std::shared_ptr<SessionServiceProtocol> service,
       QString sessionId) -> QCoro::Task<> {
        auto resumed = co_await service->resumeSession(sessionId);
        if (!guard) {
            co_return;
        }
        if (resumed) {
            qCInfo(lcSessionManager, "Resume OK");
        } else {
            qCCritical(lcSessionManager, "Resume FAILED: %s", qUtf8Printable(resumed.error().description()));
        }
    }(this, m_sessionService, sessionId);
}

// ---- stop

QCoro::Task<> SessionManager::stopSession()
{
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
    TaskHandle stop = TaskHandle::start([guard = QPointer(this)](CancellationToken) -> QCoro::Task<> {
        if (guard) {
            co_await guard->stopSession();
        }
    });
    co_await stop.finished(limit.token());
}

// ---- recovery and billing

QCoro::Task<> SessionManager::recoverOrphanedSession()
{
    QPointer<SessionManager> guard(this);

    if (m_state != RecordingState::idle || m_isStarting || m_isEnding) {
        co_return;
    }

    const QString sessionId = m_settings->value(kPendingEndSessionKey).toString();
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
    if (m_settings->value(kPendingEndSessionKey).toString() == sessionId) {
        removePendingEndSession();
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
    const qint64 minutes = status->remainingMinutes;
    setBillingStatus(*status);
    setRemainingMinutes(minutes);
    storeRemainingMinutes(minutes);
}

// ---- actions of the views

void SessionManager::requestStart()
{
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

// The remaining minutes change with every heartbeat: QSettings writes them out when the event loop
// is next idle and when it is destroyed, which is soon enough for a figure the next heartbeat renews.
void SessionManager::storeRemainingMinutes(qint64 minutes)
{
    m_settings->setValue(kRemainingMinutesKey, minutes);
}

// A pending identifier reaches the file at once: it must survive a crash that follows, as the next
// start ends that session with it. It changes once per session, so the sync costs little.
void SessionManager::storePendingEndSession(const QString& sessionId)
{
    m_settings->setValue(kPendingEndSessionKey, sessionId);
    m_settings->sync();
}

void SessionManager::removePendingEndSession()
{
    m_settings->remove(kPendingEndSessionKey);
    m_settings->sync();
}

QVariant SessionManager::sessionIdValue() const
{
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
