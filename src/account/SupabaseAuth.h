// The sign-in part of the hosted-backend client: sets, stores, refreshes and ends the signed-in
// user's session, and keeps it fresh while the app runs. The session is kept in an AuthLocalStorage
// so that the next run finds it.
//
// Threading: lives on the main thread; currentSession() and currentAccessToken() may be called from
// any thread (they read the storage, which has its own lock). Refresh tokens are single use, so at
// most one refresh is in flight at a time; callers asking meanwhile share its outcome.
#pragma once

#include "account/AuthLocalStorage.h"
#include "account/AuthSession.h"
#include "account/BackendError.h"
#include "account/BackendHttp.h"
#include "core/Cancellation.h"
#include "core/OneShot.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>

namespace velnor {

struct AuthOptions {
    // Renew the access token before it expires: every tick, refresh when it expires within the
    // threshold.
    bool autoRefreshToken = true;
    std::chrono::milliseconds autoRefreshTick{30000};
    std::chrono::seconds autoRefreshThreshold{90};
    // session() refreshes a token that expires within this margin.
    std::chrono::seconds expiryMargin{30};
    // Refresh retries network failures and 502/503/504 with a doubling delay from the first one,
    // for as long as the whole attempt stays within the budget.
    std::chrono::milliseconds refreshRetryFirstDelay{200};
    std::chrono::milliseconds refreshRetryBudget{30000};
    // The storage key of the session.
    QString storageKey = QStringLiteral("supabase.auth.token");
};

class SupabaseAuth : public QObject {
    Q_OBJECT

public:
    enum class Event { SignedIn, SignedOut, TokenRefreshed };
    Q_ENUM(Event)

    SupabaseAuth(BackendEndpoint endpoint, std::shared_ptr<AuthLocalStorage> storage, AuthOptions options,
                 QObject* parent = nullptr);
    ~SupabaseAuth() override;

    // Makes these tokens the stored session: an expired access token is refreshed first, a valid
    // one is checked with the backend (GET /auth/v1/user).
    QCoro::Task<Expected<AuthSession, BackendError>> setSession(QString accessToken, QString refreshToken);

    // The stored session, refreshed when it has expired or is about to; fails when nobody is signed
    // in or the session cannot be made valid.
    QCoro::Task<Expected<AuthSession, BackendError>> session();

    // Ends every call in flight (and its retries) with BackendError::cancelled(); later calls run as usual.
    void cancelPendingRequests();

    // The stored session as it is, without any network call; none when nothing usable is stored.
    // Thread-safe.
    std::optional<AuthSession> currentSession() const;
    // The stored session's access token, or an empty text. Thread-safe, no network call.
    QString currentAccessToken() const;
    // The current session's access token (refreshed when needed), or an empty text when nobody is
    // signed in or the session cannot be made valid.
    QCoro::Task<QString> accessToken();

    // Exchanges the refresh token (the stored one when none is given) for a new session and stores
    // it. A refresh token the server rejects signs the user out locally.
    QCoro::Task<Expected<AuthSession, BackendError>> refreshSession(QString refreshToken = {});

    // Ends the sign-in on the backend for all devices (POST /auth/v1/logout?scope=global). The
    // stored session is removed first, so it is gone even when the call fails.
    QCoro::Task<Expected<void, BackendError>> signOut();

    // The user an access token belongs to (GET /auth/v1/user).
    QCoro::Task<Expected<AuthUser, BackendError>> user(QString accessToken);

    bool isRefreshing() const { return static_cast<bool>(m_flight); }

Q_SIGNALS:
    void authStateChanged(velnor::SupabaseAuth::Event event);

private:
    using Result = Expected<AuthSession, BackendError>;
    struct RefreshFlight {
        QString refreshToken;
        OneShot<Result> result;
    };

    // One refresh call with its retries; stores nothing.
    QCoro::Task<Result> requestRefresh(QString refreshToken);
    // Stores a new session and tells the listeners; the error text of a failed store.
    Expected<void, BackendError> commit(const AuthSession& session, Event event);
    void autoRefreshTick();

    BackendEndpoint m_endpoint;
    std::shared_ptr<AuthLocalStorage> m_storage;
    AuthOptions m_options;
    CancellationSource m_lifetime;
    QTimer m_autoRefreshTimer;
    std::shared_ptr<RefreshFlight> m_flight;
    // Changes whenever the stored session is replaced or removed; a refresh that started before
    // such a change does not store its result.
    quint64 m_generation = 0;
    // The stored session as last parsed, with the bytes it was parsed from.
    mutable std::mutex m_parsedLock;
    mutable QByteArray m_parsedBytes;
    mutable std::optional<AuthSession> m_parsed;
};

} // namespace velnor
