/*
 * Builds a real SessionManager over an in-process backend that answers every session and billing
 * call from fields the test sets, and over a transcription service with both audio sources off.
 * Each helper first sets the backend value, then asks the manager to act, then pumps events with
 * QTest::qWaitFor until the manager's published state matches. It returns false on timeout. One
 * backend object fills both protocol slots and serves the helpers, so the call log and the canned
 * answers live in one place.
 */
#include "StandInSession.h"

#include "account/BackendError.h"
#include "config/STTConfig.h"
#include "session/BillingResponses.h"
#include "session/SessionResponses.h"
#include "speech/STTService.h"

#include <QCoro/QCoroTask>
#include <QSettings>
#include <QTest>
#include <chrono>

using namespace std::chrono_literals;

namespace velnor::test {

// No call awaits anything, so each answer depends only on the fields as they stand when the
// manager calls.
struct StandInSession::Backend : SessionServiceProtocol, BillingServiceProtocol {
    QStringList calls;
    qint64 activeSeconds = 0;
    // 120 until setBilling changes it; start, heartbeat and end all report this value.
    qint64 remainingMinutes = 120;
    bool failStart = false;
    BillingStatusResponse billing{};

    QCoro::Task<Expected<StartSessionResponse, BackendError>> startSession() override
    {
        calls.append(QStringLiteral("start"));
        // failStart turns starts into a network error; failStart() clears it again once its wait
        // is over.
        if (failStart)
            co_return unexpected(BackendError::network(QStringLiteral("Connection refused")));
        co_return StartSessionResponse{QStringLiteral("session-1"), QStringLiteral("2026-12-14T09:00:00Z"),
                                       remainingMinutes};
    }
    QCoro::Task<Expected<HeartbeatResponse, BackendError>> heartbeat(QString) override
    {
        // Heartbeats are left out of calls; each one reports activeSeconds, which is how record()
        // brings the manager's timer to the test's value.
        co_return HeartbeatResponse{activeSeconds, remainingMinutes, false};
    }
    QCoro::Task<Expected<PauseResponse, BackendError>> pauseSession(QString) override
    {
        calls.append(QStringLiteral("pause"));
        co_return PauseResponse{QStringLiteral("paused"), activeSeconds};
    }
    QCoro::Task<Expected<ResumeResponse, BackendError>> resumeSession(QString) override
    {
        calls.append(QStringLiteral("resume"));
        co_return ResumeResponse{QStringLiteral("active")};
    }
    QCoro::Task<Expected<EndSessionResponse, BackendError>> endSession(QString) override
    {
        calls.append(QStringLiteral("end"));
        co_return EndSessionResponse{QStringLiteral("ended"), activeSeconds, 1,
                                     QStringLiteral("2026-12-14T09:01:00Z"), remainingMinutes};
    }
    QCoro::Task<Expected<BillingStatusResponse, BackendError>> fetchBillingStatus() override
    {
        co_return billing;
    }
    QCoro::Task<Expected<std::optional<ReferralInfo>, BackendError>> fetchReferralInfo() override
    {
        co_return std::optional<ReferralInfo>();
    }
};

StandInSession::StandInSession(std::optional<qint64> storedMinutes)
    : m_backend(std::make_shared<Backend>())
{
    auto settings =
        std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("session.ini")), QSettings::IniFormat);
    if (storedMinutes)
        settings->setValue(SessionManager::kRemainingMinutesKey, *storedMinutes);
    // Without audio sources the transcription service starts and stops without a sound server or a relay.
    STTConfig config;
    config.enableMic = false;
    config.enableSpeaker = false;
    config.proxyURL = QUrl(QStringLiteral("ws://127.0.0.1:9/stt"));
    m_stt = std::make_unique<STTService>(config, nullptr, [] { return QStringLiteral("token"); });
    SessionManagerOptions options;
    // The heartbeat brings the timer to what the test set; the display never ticks by itself.
    options.heartbeatInterval = 20ms;
    options.displayTimerInterval = 1h;
    m_manager =
        std::make_unique<SessionManager>(m_stt.get(), m_backend, m_backend, std::move(settings), options);
}

StandInSession::~StandInSession()
{
    // The manager goes first, since it holds a raw pointer to the transcription service.
    m_manager.reset();
    // The transcription service's background teardown finishes before it goes.
    QCoro::waitFor(m_stt->teardownFinished());
}

QStringList StandInSession::calls() const
{
    return m_backend->calls;
}

void StandInSession::clearCalls()
{
    m_backend->calls.clear();
}

bool StandInSession::record(qint64 activeSeconds)
{
    m_backend->activeSeconds = activeSeconds;
    // From idle a start is requested, from paused a resume; when already recording, only
    // activeSeconds changes, and the next heartbeat carries it over.
    if (m_manager->state() == RecordingState::idle)
        m_manager->requestStart();
    else if (m_manager->state() == RecordingState::paused)
        m_manager->resumeSession();
    // Waits for recording, no start in flight and the timer at the target: record(42) returns true
    // once a heartbeat has reported 42.
    return QTest::qWaitFor([this, activeSeconds] {
        return m_manager->state() == RecordingState::recording && !m_manager->isStarting() &&
               m_manager->activeSeconds() == activeSeconds;
    });
}

bool StandInSession::pause(qint64 activeSeconds)
{
    // When not yet recording, it records first at the same activeSeconds, and a failure there
    // returns false without pausing.
    if (m_manager->state() != RecordingState::recording && !record(activeSeconds))
        return false;
    // Set again because the answer to the pause reports the time the paused manager shows.
    m_backend->activeSeconds = activeSeconds;
    m_manager->pauseSession();
    return QTest::qWaitFor([this, activeSeconds] {
        return m_manager->state() == RecordingState::paused && m_manager->activeSeconds() == activeSeconds;
    });
}

bool StandInSession::stop()
{
    m_manager->requestStop();
    // Idle alone is not enough: the wait also requires that no end call is still in progress.
    return QTest::qWaitFor(
        [this] { return m_manager->state() == RecordingState::idle && !m_manager->isEnding(); });
}

bool StandInSession::failStart()
{
    m_backend->failStart = true;
    m_manager->requestStart();
    const bool alerted =
        QTest::qWaitFor([this] { return !m_manager->isStarting() && m_manager->pendingAlert().has_value(); });
    // Cleared whether or not the alert came, so later starts succeed.
    m_backend->failStart = false;
    return alerted;
}

bool StandInSession::setBilling(bool pro, bool hasPaymentProvider, qint64 remainingMinutes)
{
    m_backend->billing.planId = pro ? QStringLiteral("pro") : QStringLiteral("free");
    m_backend->billing.planName = pro ? QStringLiteral("Pro") : QStringLiteral("Free");
    m_backend->billing.hasPaymentProvider = hasPaymentProvider;
    m_backend->billing.remainingMinutes = remainingMinutes;
    // waitFor has no timeout; the backend answers without waiting.
    QCoro::waitFor(m_manager->refreshBillingStatus());
    // True only when a status is held and the remaining minutes it carried have become the
    // manager's.
    return m_manager->billingStatus().has_value() && m_manager->remainingMinutes() == remainingMinutes;
}

} // namespace velnor::test
