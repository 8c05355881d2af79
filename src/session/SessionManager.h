// The state machine of a metered listening session: opens the backend session and starts the
// transcription for it, pauses, resumes and ends both, tells the user why a session stopped, and
// closes a backend session left open by an earlier run. SessionClock keeps time for an open session,
// SessionStore keeps what outlives a run, and SessionAlerts words what the user is told. Main thread
// only.
#pragma once

#include "core/Cancellation.h"
#include "core/UserFacingAlert.h"
#include "session/BillingServiceProtocol.h"
#include "session/RecordingState.h"
#include "session/SessionClock.h"
#include "session/SessionManagerOptions.h"
#include "session/SessionServiceProtocol.h"
#include "session/SessionStore.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace velnor {

class STTService;

class SessionManager : public QObject {
    Q_OBJECT
    /// idle, recording or paused.
    Q_PROPERTY(velnor::recording::RecordingState state READ state NOTIFY stateChanged FINAL)
    /// Active seconds of the current (or last) session, shown as a timer (a number, as QML counts).
    Q_PROPERTY(double activeSeconds READ activeSecondsShown NOTIFY activeSecondsChanged FINAL)
    /// The backend session's identifier (text), or null.
    Q_PROPERTY(QVariant sessionId READ sessionIdValue NOTIFY sessionIdChanged FINAL)
    /// The last known remaining quota in minutes (integer), or null.
    Q_PROPERTY(QVariant remainingMinutes READ remainingMinutesValue NOTIFY remainingMinutesChanged FINAL)
    /// The UserFacingAlert to show next, or null.
    Q_PROPERTY(QVariant pendingAlert READ pendingAlertValue NOTIFY pendingAlertChanged FINAL)
    /// The last billing status read (BillingStatusResponse), or null.
    Q_PROPERTY(QVariant billingStatus READ billingStatusValue NOTIFY billingStatusChanged FINAL)
    /// Whether the account is on the paid plan.
    Q_PROPERTY(bool isPro READ isPro NOTIFY isProChanged FINAL)
    // A start is under way (from the press until recording or failure).
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged FINAL)
    // An end is under way.
    Q_PROPERTY(bool isEnding READ isEnding NOTIFY isEndingChanged FINAL)
    /// Why the last session ended (none until one has ended, and again once a new one starts).
    Q_PROPERTY(EndReason lastEndReason READ lastEndReason NOTIFY lastEndReasonChanged FINAL)

public:
    using UserFacingAlert = velnor::UserFacingAlert;

    enum class EndReason {
        none,           // no session has ended since the last start
        stoppedByUser,  // the user stopped it (or the app did, on its way out)
        endedByRelay,   // the speech relay ended the connection
        quotaExhausted, // the backend ended it: no time left
        connectionLost, // the backend stopped answering the heartbeat
    };
    Q_ENUM(EndReason)

    static inline const QString kPendingEndSessionKey = SessionStore::kPendingEndSessionKey;
    static inline const QString kRemainingMinutesKey = SessionStore::kRemainingMinutesKey;

    // The user's settings store: organisation and application "Velnor".
    static std::unique_ptr<QSettings> userSettings() { return SessionStore::userSettings(); }

    // Reads the last known remaining minutes from the settings.
    SessionManager(STTService* sttService, std::shared_ptr<SessionServiceProtocol> sessionService,
                   std::shared_ptr<BillingServiceProtocol> billingService,
                   std::unique_ptr<QSettings> settings = userSettings(), SessionManagerOptions options = {},
                   QObject* parent = nullptr);
    ~SessionManager() override;

    RecordingState state() const { return m_state; }
    qint64 activeSeconds() const { return m_activeSeconds; }
    double activeSecondsShown() const { return double(m_activeSeconds); }
    const std::optional<QString>& sessionId() const { return m_sessionId; }
    std::optional<qint64> remainingMinutes() const { return m_remainingMinutes; }
    const std::optional<UserFacingAlert>& pendingAlert() const { return m_pendingAlert; }
    const std::optional<BillingStatusResponse>& billingStatus() const { return m_billingStatus; }
    bool isPro() const { return m_billingStatus && m_billingStatus->planId == QLatin1String("pro"); }
    EndReason lastEndReason() const { return m_lastEndReason; }
    // The session ended for a reason the user did not choose.
    bool wasEndedByServer() const
    {
        return m_lastEndReason != EndReason::none && m_lastEndReason != EndReason::stoppedByUser;
    }
    bool isStarting() const { return m_isStarting; }
    bool isEnding() const { return m_isEnding; }

    // Opens a backend session and starts the transcription for it. Never fails to the caller: a
    // failure becomes the pending alert.
    QCoro::Task<> startSession();
    // Return at once; the backend is told in the background.
    Q_INVOKABLE void pauseSession();
    Q_INVOKABLE void resumeSession();
    // Ends the session if one is running.
    QCoro::Task<> stopSession();
    // The same, but returns after at most timeoutSeconds; the backend call may then still be under
    // way, and the session is left for the next launch's recovery if it never completes.
    QCoro::Task<> stopSession(double timeoutSeconds);
    // Closes a backend session that an earlier run left open; tried once.
    QCoro::Task<> recoverOrphanedSession();
    // Reads the plan and the remaining minutes.
    QCoro::Task<> refreshBillingStatus();

    // For the views' buttons: start the operations above without waiting for them.
    Q_INVOKABLE void requestStart();
    Q_INVOKABLE void requestStop();
    Q_INVOKABLE void requestBillingRefresh();
    // The user has seen the alert.
    Q_INVOKABLE void dismissPendingAlert();

Q_SIGNALS:
    void stateChanged();
    void activeSecondsChanged();
    void sessionIdChanged();
    void remainingMinutesChanged();
    void pendingAlertChanged();
    void billingStatusChanged();
    void isProChanged();
    void isStartingChanged();
    void isEndingChanged();
    void lastEndReasonChanged();

private:
    void setStarting(bool starting);
    void setEnding(bool ending);
    // Pause and resume move between the two open states here at once, and tell the backend in the
    // background. Gives the session's identifier when the session was in the state from.
    std::optional<QString> switchOpenState(RecordingState from, RecordingState to, const char* caller);
    template <typename Reply>
    static QCoro::Task<>
    tellBackend(QPointer<SessionManager> guard, std::shared_ptr<SessionServiceProtocol> service,
                QCoro::Task<Expected<Reply, BackendError>> (SessionServiceProtocol::*call)(QString),
                QString sessionId, const char* name);
    void applyBackendReply(const PauseResponse& reply);
    void applyBackendReply(const ResumeResponse& reply);
    QCoro::Task<> endSession(EndReason reason);
    QCoro::Task<> forceEndSession(CancellationToken token);
    QCoro::Task<> loseConnection();
    QCoro::Task<> handleServerDisconnect();
    // The session's identifier while it is open: recording or paused.
    std::optional<QString> openSessionId() const;

    void setState(RecordingState state);
    void setActiveSeconds(qint64 seconds);
    void setSessionId(std::optional<QString> sessionId);
    void setRemainingMinutes(std::optional<qint64> minutes);
    void setPendingAlert(std::optional<UserFacingAlert> alert);
    void setBillingStatus(std::optional<BillingStatusResponse> status);
    void setLastEndReason(EndReason reason);
    // Shows the minutes and keeps them for the next run.
    void updateRemainingMinutes(qint64 minutes);

    QVariant sessionIdValue() const;
    QVariant remainingMinutesValue() const;
    QVariant pendingAlertValue() const;
    QVariant billingStatusValue() const;

    RecordingState m_state = RecordingState::idle;
    qint64 m_activeSeconds = 0;
    std::optional<QString> m_sessionId;
    std::optional<qint64> m_remainingMinutes;
    std::optional<UserFacingAlert> m_pendingAlert;
    std::optional<BillingStatusResponse> m_billingStatus;
    EndReason m_lastEndReason = EndReason::none;
    // Set when the backend has ended the session and only the delay before closing it is left: a
    // stop meanwhile does not make it the user's end.
    bool m_forcedEndPending = false;
    bool m_isStarting = false;
    bool m_isEnding = false;
    QPointer<STTService> m_sttService;
    std::shared_ptr<SessionServiceProtocol> m_sessionService;
    std::shared_ptr<BillingServiceProtocol> m_billingService;
    SessionStore m_store;
    const SessionManagerOptions m_options;
    std::unique_ptr<SessionClock> m_clock;
};

} // namespace velnor
