/*
 * Keeps the signed-in session of the hosted backend's auth service as JSON in AuthLocalStorage
 * under one key. currentSession reads it on every call and reuses the last parse while the bytes
 * are unchanged. session() returns the stored session, or refreshes it when it expires within the
 * margin. refreshSession lets one refresh run at a time through m_flight, which other calls join
 * or wait out, while requestRefresh retries retryable failures with a doubling delay within a
 * budget. m_generation grows on every commit, sign-out and forced removal, so a refresh that ends
 * after such a change leaves the store alone. A timer drives autoRefreshTick, and m_lifetime's
 * token, replaced by cancelPendingRequests, cancels the requests in flight.
 */
#include "account/SupabaseAuth.h"

#include "account/JsonReader.h"
#include "core/Sleep.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace velnor {
namespace {

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A task nobody awaits; the refresh it runs shares its outcome with whoever asks meanwhile.
QCoro::Task<> refreshInBackground(QPointer<SupabaseAuth> auth, QString refreshToken)
{
    // The refresh starts only through an object that is still alive; its result is dropped,
    // because refreshSession stores it or signs out by itself.
    if (auth) {
        (void)co_await auth->refreshSession(std::move(refreshToken));
    }
}

} // namespace

SupabaseAuth::SupabaseAuth(BackendEndpoint endpoint, std::shared_ptr<AuthLocalStorage> storage,
                           AuthOptions options, QObject* parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
    , m_storage(std::move(storage))
    , m_options(std::move(options))
    , m_autoRefreshTimer(this)
{
    // The timer is a child of this object, so it stops when the object is destroyed.
    m_autoRefreshTimer.setInterval(m_options.autoRefreshTick);
    connect(&m_autoRefreshTimer, &QTimer::timeout, this, &SupabaseAuth::autoRefreshTick);
    // Without autoRefreshToken the timer is never started, and autoRefreshTick runs only if
    // someone calls it.
    if (m_options.autoRefreshToken) {
        // The first look comes as soon as the event loop runs (the object may still be moved to
        // the main thread before that), then one every tick.
        QTimer::singleShot(0, this, [this] {
            m_autoRefreshTimer.start();
            autoRefreshTick();
        });
    }
}

SupabaseAuth::~SupabaseAuth() = default;

void SupabaseAuth::cancelPendingRequests()
{
    // Each call holds the token it started with: cancelled now, while calls from here on get a new one.
    m_lifetime.cancel();
    // Tokens already handed out stay cancelled; only calls made after this point use the new
    // source.
    m_lifetime = CancellationSource();
}

std::optional<AuthSession> SupabaseAuth::currentSession() const
{
    // A storage read error is treated the same as no stored session.
    auto bytes = m_storage->retrieve(m_options.storageKey);
    if (!bytes || !bytes->has_value()) {
        return std::nullopt;
    }
    // Every request asks for the token: the same stored bytes are parsed only once.
    {
        std::lock_guard lock(m_parsedLock);
        // The cache is used only when the stored bytes are identical, so any new store leads to a
        // fresh parse.
        if (m_parsed && m_parsedBytes == **bytes) {
            return m_parsed;
        }
    }
    // Parsing happens outside the lock, and the lock is taken again only to record the result.
    auto session = AuthSession::fromStoredJson(**bytes);
    if (session) {
        std::lock_guard lock(m_parsedLock);
        m_parsedBytes = **bytes;
        m_parsed = session;
    } else {
        // Something unusable is stored: it can never sign anyone in, so it goes.
        (void)m_storage->remove(m_options.storageKey);
    }
    return session;
}

QString SupabaseAuth::currentAccessToken() const
{
    const auto session = currentSession();
    return session ? session->accessToken : QString();
}

QCoro::Task<QString> SupabaseAuth::accessToken()
{
    // Any failure, including having no session, gives an empty string.
    const Result result = co_await session();
    co_return result ? result->accessToken : QString();
}

Expected<void, BackendError> SupabaseAuth::commit(const AuthSession& session, Event event)
{
    // The generation grows even when the store fails, so a refresh already running will not store
    // over this change. The event is emitted only after a successful store.
    ++m_generation;
    auto stored = m_storage->store(m_options.storageKey, session.toStoredJson());
    if (!stored) {
        return unexpected(BackendError::storage(stored.error()));
    }
    Q_EMIT authStateChanged(event);
    return {};
}

QCoro::Task<Expected<AuthSession, BackendError>> SupabaseAuth::session()
{
    const auto stored = currentSession();
    if (!stored) {
        co_return unexpected(BackendError::sessionMissing());
    }
    // A session that does not expire within expiryMargin seconds, as AuthSession::expiresWithin
    // judges it, is returned as stored. Otherwise it is refreshed with its own refresh token.
    if (!stored->expiresWithin(m_options.expiryMargin.count(), nowSeconds())) {
        co_return *stored;
    }
    co_return co_await refreshSession(stored->refreshToken);
}

QCoro::Task<Expected<AuthSession, BackendError>> SupabaseAuth::setSession(QString accessToken,
                                                                          QString refreshToken)
{
    // After each co_await, self shows whether the object was destroyed meanwhile.
    QPointer<SupabaseAuth> self(this);
    const auto expiry = jwtExpiry(accessToken);
    if (!expiry) {
        co_return unexpected(BackendError::invalidToken(expiry.error()));
    }
    if (refreshToken.isEmpty()) {
        co_return unexpected(BackendError::invalidToken(QStringLiteral("no refresh token")));
    }
    // A refresh of an earlier session that is still in flight stores its result only if it finishes
    // before this session is committed; a rejected setSession leaves that refresh alone.
    const qint64 now = nowSeconds();
    AuthSession session;
    // An access token that has already expired cannot be checked, so the refresh token is used to
    // get a new pair. A live token is checked instead by fetching its user.
    if (*expiry <= now) {
        auto refreshed = co_await refreshSession(refreshToken);
        if (!self) {
            co_return unexpected(BackendError::cancelled());
        }
        if (!refreshed) {
            co_return refreshed;
        }
        session = *refreshed;
    } else {
        // The user request both proves the access token works and supplies the user that is stored
        // with it.
        auto user = co_await this->user(accessToken);
        if (!self) {
            co_return unexpected(BackendError::cancelled());
        }
        if (!user) {
            co_return unexpected(user.error());
        }
        session.accessToken = accessToken;
        session.tokenType = QStringLiteral("bearer");
        session.expiresAt = *expiry;
        // For example, an expiry of now + 3600 gives an expiresIn of 3600.
        session.expiresIn = *expiry - now;
        session.refreshToken = refreshToken;
        session.user = *user;
    }
    // A refreshed session may already have been stored by refreshSession as TokenRefreshed. It is
    // stored again here as SignedIn, which also bumps the generation.
    if (auto stored = commit(session, Event::SignedIn); !stored) {
        co_return unexpected(stored.error());
    }
    co_return session;
}

QCoro::Task<Expected<AuthUser, BackendError>> SupabaseAuth::user(QString accessToken)
{
    // The request uses the given access token as bearer and is cancelled by cancelPendingRequests.
    auto reply =
        co_await sendBackendRequest(m_endpoint, "GET", m_endpoint.url(QStringLiteral("/auth/v1/user")),
                                    accessToken, std::nullopt, m_lifetime.token());
    if (!reply) {
        co_return unexpected(reply.error());
    }
    // A status outside 2xx becomes an apiReply error carrying the status and the body.
    if (!reply->isSuccess()) {
        co_return unexpected(BackendError::apiReply(reply->statusCode, reply->body));
    }
    auto object = JsonReader::parseObject(reply->body);
    if (!object) {
        co_return unexpected(BackendError::decoding(object.error()));
    }
    auto user = AuthUser::fromJson(*object);
    if (!user) {
        co_return unexpected(BackendError::decoding(user.error()));
    }
    co_return *user;
}

QCoro::Task<Expected<AuthSession, BackendError>> SupabaseAuth::requestRefresh(QString refreshToken)
{
    QPointer<SupabaseAuth> self(this);
    // Copies are taken before the first co_await. The loop keeps the token it started with, which
    // cancelPendingRequests cancels, even after m_lifetime is replaced.
    const BackendEndpoint endpoint = m_endpoint;
    const CancellationToken lifetime = m_lifetime.token();
    const auto firstDelay = m_options.refreshRetryFirstDelay;
    const auto budget = m_options.refreshRetryBudget;

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    const QUrl url = endpoint.url(QStringLiteral("/auth/v1/token"), query);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), refreshToken}})
                                .toJson(QJsonDocument::Compact);

    QElapsedTimer started;
    started.start();
    auto delay = firstDelay;
    while (true) {
        // The bearer is the public key, because this call carries no user access token.
        auto reply = co_await sendBackendRequest(endpoint, "POST", url, endpoint.anonKey, body, lifetime);
        if (!self) {
            co_return unexpected(BackendError::cancelled());
        }
        BackendError error;
        if (reply && reply->isSuccess()) {
            // A reply that cannot be decoded ends the loop without a retry.
            auto session = AuthSession::fromTokenReply(reply->body, nowSeconds());
            if (!session) {
                co_return unexpected(BackendError::decoding(session.error()));
            }
            co_return *session;
        }
        error = reply ? BackendError::apiReply(reply->statusCode, reply->body) : reply.error();
        // With a first delay of 500 ms and a budget of 5000 ms, failures are followed by waits of
        // 500, 1000 and 2000 ms. After the fourth attempt at about 3500 ms, 3500 + 4000 exceeds
        // 5000, so the error is returned.
        if (!error.isRetryable() || started.elapsed() + delay.count() > budget.count()) {
            co_return unexpected(error);
        }
        // A false from sleepFor means the wait was cut short, and the call ends as cancelled.
        const bool slept = co_await sleepFor(delay, lifetime);
        if (!self || !slept) {
            co_return unexpected(BackendError::cancelled());
        }
        delay *= 2;
    }
}

QCoro::Task<Expected<AuthSession, BackendError>> SupabaseAuth::refreshSession(QString refreshToken)
{
    QPointer<SupabaseAuth> self(this);
    const CancellationToken lifetime = m_lifetime.token();
    // An empty argument means refreshing whatever is stored, which is read again on each pass,
    // since a finished flight may have replaced it.
    const bool useStored = refreshToken.isEmpty();

    // Refresh tokens are single use: join a refresh of the same token, wait for one of another.
    QString token;
    while (true) {
        token = refreshToken;
        if (useStored) {
            const auto stored = currentSession();
            if (!stored) {
                co_return unexpected(BackendError::sessionMissing());
            }
            token = stored->refreshToken;
        }
        // With no flight running, this call becomes the one that runs the refresh.
        if (!m_flight) {
            break;
        }
        const std::shared_ptr<RefreshFlight> flight = m_flight;
        // Waiting uses this call's lifetime token; no outcome means it was cancelled.
        const auto outcome = co_await flight->result.wait(lifetime);
        if (!self || !outcome) {
            co_return unexpected(BackendError::cancelled());
        }
        // Refresh tokens are single use, so a flight for the same token shares its result. A
        // flight for another token is waited out, and then the loop reads again.
        if (flight->refreshToken == token) {
            co_return *outcome;
        }
    }

    auto flight = std::make_shared<RefreshFlight>();
    flight->refreshToken = token;
    m_flight = flight;
    // The generation is kept so that a commit or sign-out during the request can be detected.
    const quint64 generation = m_generation;

    Result result = co_await requestRefresh(token);
    if (!self) {
        // Waiters are released with cancelled before returning, while m_flight belongs to the
        // destroyed object and is left alone.
        flight->result.set(unexpected(BackendError::cancelled()));
        co_return unexpected(BackendError::cancelled());
    }
    // The flight is cleared before anything is stored or emitted, so handlers of authStateChanged
    // see no refresh running.
    m_flight.reset();

    if (m_generation != generation) {
        // The session was replaced or removed while the refresh ran; what is stored now stands.
        if (result) {
            const auto stored = currentSession();
            // A success is replaced by whatever is stored now, or by sessionMissing; a failure is
            // returned as it is.
            result = stored ? Result(*stored) : Result(unexpected(BackendError::sessionMissing()));
        }
    } else if (result) {
        AuthSession session = *result;
        // A token reply without a user id keeps the stored user, but only if the stored session
        // holds this same refresh token.
        if (session.user.id.isEmpty()) {
            if (const auto stored = currentSession(); stored && stored->refreshToken == token) {
                session.user = stored->user;
            }
        }
        // The result becomes the committed session, or the storage error if the store failed.
        if (auto stored = commit(session, Event::TokenRefreshed); !stored) {
            result = unexpected(stored.error());
        } else {
            result = session;
        }
    } else if (result.error().isClientRejection()) {
        // The server refuses this refresh token for good: whoever it belonged to is signed out.
        if (const auto stored = currentSession(); stored && stored->refreshToken == token) {
            // The sign-out only happens if the stored session still holds the rejected token. The
            // generation bump stops other refreshes in flight from storing.
            ++m_generation;
            (void)m_storage->remove(m_options.storageKey);
            Q_EMIT authStateChanged(Event::SignedOut);
        }
    }
    // Every waiter of this flight gets the final result, including a result that was replaced
    // above.
    flight->result.set(result);
    co_return result;
}

QCoro::Task<Expected<void, BackendError>> SupabaseAuth::signOut()
{
    // The session is read before it is removed, so its access token can still go to the server
    // logout.
    const auto stored = currentSession();
    // The local sign-out comes first and SignedOut is emitted even if the removal failed, whatever
    // the server later answers.
    ++m_generation;
    auto removed = m_storage->remove(m_options.storageKey);
    Q_EMIT authStateChanged(Event::SignedOut);
    // With no session there is nothing to send to the server, so only the removal result counts.
    if (!stored) {
        if (!removed) {
            co_return unexpected(BackendError::storage(removed.error()));
        }
        co_return {};
    }

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("global"));
    // scope=global asks the server to end the session's tokens everywhere, not only this one.
    auto reply = co_await sendBackendRequest(m_endpoint, "POST",
                                             m_endpoint.url(QStringLiteral("/auth/v1/logout"), query),
                                             stored->accessToken, std::nullopt, m_lifetime.token());
    // A storage failure is reported before any network result.
    if (!removed) {
        co_return unexpected(BackendError::storage(removed.error()));
    }
    if (!reply) {
        co_return unexpected(reply.error());
    }
    // 401, 403 and 404 mean the session is already gone on the backend.
    const int status = reply->statusCode;
    // Any 2xx reply, or 401, 403 or 404, counts as a completed sign-out.
    if (!reply->isSuccess() && status != 401 && status != 403 && status != 404) {
        co_return unexpected(BackendError::apiReply(status, reply->body));
    }
    co_return {};
}

void SupabaseAuth::autoRefreshTick()
{
    // No tick starts a second refresh while one is running.
    if (m_flight) {
        return;
    }
    const auto stored = currentSession();
    // The tick uses autoRefreshThreshold, not expiryMargin, to decide whether the session is close
    // enough to expiry.
    if (!stored || !stored->expiresWithin(m_options.autoRefreshThreshold.count(), nowSeconds())) {
        return;
    }
    // The task is not awaited, and the tick returns at once.
    refreshInBackground(this, stored->refreshToken);
}

} // namespace velnor
