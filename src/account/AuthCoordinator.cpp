/*
 * Keeps the app's sign-in state and decides which sign-in links to act on. startLogin makes a
 * random one-time state, opens the browser on the site's login page with it, and records it as
 * pending with an expiry. A link then arrives through handleCallback or handleLinkFromDesktop. The
 * latter accepts a link only if it matches a pending state, or if any sign-in is pending for a
 * link without one; otherwise it refuses the link during a session or asks the user through
 * m_switch. Accepted tokens go through signInWith. Failures become a failed state or a link alert,
 * and every coroutine checks a QPointer after each co_await, since the object may be deleted while
 * it waits.
 */
#include "account/AuthCoordinator.h"

#include "account/CallbackURL.h"
#include "account/SupabaseClient.h"
#include "core/LogCategories.h"
#include "platform/BrowserLauncher.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <algorithm>

namespace velnor {

AuthCoordinator::AuthCoordinator(SupabaseClient* client, BrowserLauncher* browser, QString siteURL,
                                 QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_browser(browser)
    , m_siteURL(std::move(siteURL))
{
    // A refresh token the server refuses ends the sign-in inside the client (an automatic refresh
    // included): whoever watches the sign-in state must see the user signed out.
    if (m_client) {
        connect(m_client->auth(), &SupabaseAuth::authStateChanged, this, [this](SupabaseAuth::Event event) {
            // signOut raises m_signingOut and sets its own state; a SignedOut that arrives while
            // nobody is signed in changes nothing.
            if (event == SupabaseAuth::Event::SignedOut && !m_signingOut && m_authState.isAuthenticated()) {
                qCInfo(lcAuth, "Signed out: the stored sign-in is no longer accepted");
                setAuthState(AuthState::unauthenticated());
            }
        });
    }
}

void AuthCoordinator::setAuthState(AuthState state)
{
    // Equal states emit nothing, so repeated calls with the same state are quiet.
    if (state == m_authState) {
        return;
    }
    m_authState = std::move(state);
    Q_EMIT authStateChanged(m_authState);
}

QCoro::Task<> AuthCoordinator::checkSession()
{
    QPointer<AuthCoordinator> self(this);
    // Listeners see "checking" at once, before any network wait.
    setAuthState(AuthState::checking());
    if (!m_client) {
        setAuthState(AuthState::unauthenticated());
        co_return;
    }
    SupabaseAuth* auth = m_client->auth();

    auto current = co_await auth->session();
    if (!self) {
        co_return;
    }
    if (current) {
        setAuthState(AuthState::authenticated(*current));
        co_return;
    }
    // Given up on (the app is quitting): no second refresh, which nothing would cancel any more.
    if (current.error().kind() == BackendError::Kind::Cancelled) {
        // The state is left as it was, still "checking".
        co_return;
    }
    // m_client is tested again because the await may have taken long; with no stored session there
    // is nothing to refresh.
    if (!m_client || !m_client->auth()->currentSession()) {
        setAuthState(AuthState::unauthenticated());
        co_return;
    }
    auto refreshed = co_await m_client->auth()->refreshSession();
    if (!self) {
        co_return;
    }
    setAuthState(refreshed ? AuthState::authenticated(*refreshed) : AuthState::unauthenticated());
}

std::optional<QUrl> AuthCoordinator::loginPageURL(const QString& siteURL, const QString& state)
{
    QUrl url(siteURL, QUrl::StrictMode);
    // Strict parsing, plus the empty and relative checks, means only an absolute URL yields a
    // login page.
    if (siteURL.isEmpty() || !url.isValid() || url.isRelative()) {
        return std::nullopt;
    }
    QString path = url.path();
    // Trailing slashes go so that "/login" joins cleanly: a path of "/app//" becomes "/app/login",
    // and an empty path becomes "/login".
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    // Any fragment or query the site URL had is dropped; the query becomes from=app, plus the
    // state when one is given.
    url.setPath(path + QStringLiteral("/login"));
    url.setFragment({});
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("from"), QStringLiteral("app"));
    if (!state.isEmpty()) {
        query.addQueryItem(QStringLiteral("state"), state);
    }
    url.setQuery(query);
    return url;
}

void AuthCoordinator::setSessionOpenCheck(std::function<bool()> isSessionOpen)
{
    m_isSessionOpen = std::move(isSessionOpen);
}

void AuthCoordinator::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void AuthCoordinator::startLogin()
{
    // Unguessable, and good for one link: a page that makes the browser open a link of its own
    // cannot know it.
    QByteArray random(24, Qt::Uninitialized);
    // The 24 bytes are filled as six 32-bit words; base64url with no padding turns them into 32
    // characters, inside the 1 to 128 that the sign-in page's state check allows.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    const QString state =
        QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));

    const auto url = loginPageURL(m_siteURL, state);
    if (!url) {
        qCCritical(lcAuth, "Invalid site URL for login: %s", qUtf8Printable(m_siteURL));
        setAuthState(AuthState::failed(
            QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Could not open your browser for login."))));
        return;
    }
    // A sign-in is recorded as pending only when the browser actually opened, so a failed launch
    // leaves no state that a later link could match.
    if (m_browser && m_browser->openUrl(*url)) {
        // Expired entries go first, so the limit below counts only live sign-ins.
        dropExpiredSignIns();
        // A few sign-ins may be under way in several tabs; the oldest goes first.
        if (m_pending.size() >= kMaxPendingSignIns) {
            m_pending.removeFirst();
        }
        // The expiry comes from m_clock, which setClock can replace.
        m_pending.append({state, m_clock() + kPendingSignInLifetime});
        // The state stays out of the log: with it a link could be made to pass for this sign-in.
        qCInfo(lcAuth, "Opened browser for login: %s", qUtf8Printable(loginPageURL(m_siteURL)->toString()));
        return;
    }
    setAuthState(AuthState::failed(
        QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Could not open your browser for login."))));
}

void AuthCoordinator::logReceived(const QUrl& url)
{
    // The URL carries the tokens: only a redacted form of it is logged.
    qCInfo(lcAuth, "Received callback URL: %s", qUtf8Printable(redactedCallbackURL(url)));
}

QCoro::Task<> AuthCoordinator::handleCallback(QUrl url)
{
    logReceived(url);
    // This path signs in with any well-formed tokens and does not consult the pending sign-ins or
    // a state.
    const Expected<CallbackTokens, CallbackProblem> tokens = callbackTokens(url);
    if (!tokens) {
        if (tokens.error() == CallbackProblem::missingTokens) {
            qCCritical(lcAuth, "Missing tokens in callback URL");
            failSignIn(QStringLiteral(
                QT_TRANSLATE_NOOP("UserText", "Login failed: missing authentication tokens.")));
        } else {
            qCCritical(lcAuth, "Malformed tokens in callback URL");
            failSignIn(QStringLiteral(
                QT_TRANSLATE_NOOP("UserText", "Login failed: the sign-in link is malformed.")));
        }
        co_return;
    }
    co_await signInWith(*tokens);
}

QCoro::Task<> AuthCoordinator::handleLinkFromDesktop(QUrl url)
{
    logReceived(url);
    const Expected<CallbackTokens, CallbackProblem> tokens = callbackTokens(url);
    if (!tokens) {
        if (tokens.error() == CallbackProblem::missingTokens) {
            refuseLink(QStringLiteral("Missing tokens in callback URL"),
                       QStringLiteral(QT_TRANSLATE_NOOP(
                           "UserText", "The sign-in link holds no sign-in. Nothing was changed.")));
        } else {
            refuseLink(QStringLiteral("Malformed tokens in callback URL"),
                       QStringLiteral(QT_TRANSLATE_NOOP(
                           "UserText", "The sign-in link is malformed. Nothing was changed.")));
        }
        co_return;
    }
    // Checks run in a fixed order: a state must match a pending sign-in; without a state, any
    // pending sign-in is enough; otherwise the link is refused during a session or the user is
    // asked.
    if (tokens->state) {
        if (!takePendingSignIn(*tokens->state)) {
            refuseLink(QStringLiteral("Sign-in link refused: its state answers no sign-in started here "
                                      "(unknown, used or expired)"),
                       QStringLiteral(QT_TRANSLATE_NOOP(
                           "UserText", "This sign-in link does not answer a sign-in started from Velnor, "
                                       "or it was used or has expired. Nothing was changed. To sign in, "
                                       "press Log In.")));
            co_return;
        }
        co_await signInWith(*tokens);
        co_return;
    }
    // A site that does not send the state back: its link is taken while a sign-in started here waits.
    if (takeAnyPendingSignIn()) {
        co_await signInWith(*tokens);
        co_return;
    }
    if (isSessionOpen()) {
        refuseLink(QStringLiteral("Sign-in link refused: a session is open"),
                   QStringLiteral(QT_TRANSLATE_NOOP(
                       "UserText", "A sign-in link that Velnor did not ask for arrived during your session. "
                                   "It was refused and the session goes on. To sign in with another "
                                   "account, end the session and press Log In.")));
        co_return;
    }
    qCInfo(lcAuth, "Sign-in link not started here: asking before signing in");
    AccountSwitch ask;
    ask.tokens = *tokens;
    // linkEmail is read from the token without verifying it and is empty when it cannot be read;
    // it is only shown to the user.
    ask.linkEmail = unverifiedTokenEmail(tokens->accessToken).value_or(QString());
    ask.currentEmail = m_authState.isAuthenticated() ? m_authState.userEmail() : QString();
    // A new link that needs asking replaces any question still open.
    m_switch = std::move(ask);
    Q_EMIT accountSwitchChanged();
}

void AuthCoordinator::confirmAccountSwitch()
{
    if (!m_switch) {
        return;
    }
    // The tokens are copied out before m_switch is reset and the question is withdrawn.
    const CallbackTokens tokens = m_switch->tokens;
    m_switch.reset();
    Q_EMIT accountSwitchChanged();
    // Time has passed since the question, so whether a session is open is checked again here.
    if (isSessionOpen()) {
        refuseLink(QStringLiteral("Sign-in link refused: a session is open"),
                   QStringLiteral(QT_TRANSLATE_NOOP(
                       "UserText", "A session started before you answered: the sign-in link was refused and "
                                   "the session goes on.")));
        return;
    }
    qCInfo(lcAuth, "Sign-in link accepted by the user");
    // The task runs with this as its context; its result is not needed, as signInWith sets the
    // state or an alert itself.
    QCoro::connect(signInWith(tokens), this, [] {});
}

void AuthCoordinator::declineAccountSwitch()
{
    if (!m_switch) {
        return;
    }
    m_switch.reset();
    qCInfo(lcAuth, "Sign-in link declined by the user");
    Q_EMIT accountSwitchChanged();
}

QCoro::Task<> AuthCoordinator::signInWith(CallbackTokens tokens)
{
    QPointer<AuthCoordinator> self(this);
    if (!m_client) {
        co_return;
    }
    Expected<AuthSession, BackendError> session =
        co_await m_client->auth()->setSession(tokens.accessToken, tokens.refreshToken);
    if (!self) {
        co_return;
    }
    if (session) {
        if (!m_client) {
            co_return;
        }
        // After the tokens are accepted the session is read back, and that read replaces the
        // result, so a failure there also fails the sign-in.
        session = co_await m_client->auth()->session();
        if (!self) {
            co_return;
        }
    }
    if (!session) {
        const QString description = session.error().description();
        qCCritical(lcAuth, "Failed to set session from callback: %s", qUtf8Printable(description));
        failSignIn(QStringLiteral("Login failed: ") + description);
        co_return;
    }
    const QString email = session->user.email.value_or(QStringLiteral("unknown"));
    setAuthState(AuthState::authenticated(*session));
    qCInfo(lcAuth, "Session set from callback, user: %s", qUtf8Printable(email));
}

void AuthCoordinator::failSignIn(const QString& message)
{
    // The stored sign-in still holds and works: it stays, and so do the panels that show it.
    if (m_authState.isAuthenticated()) {
        // The alert says the earlier sign-in stays in place; the auth state does not change.
        setLinkAlert(UserFacingAlert::make(QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Sign-in Failed")),
                                           message + QStringLiteral(" You are still signed in as before.")));
        return;
    }
    setAuthState(AuthState::failed(message));
}

void AuthCoordinator::refuseLink(const QString& logLine, const QString& message)
{
    qCCritical(lcAuth).noquote() << logLine;
    setLinkAlert(UserFacingAlert::make(QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Sign-in Link Refused")),
                                       message));
}

void AuthCoordinator::setLinkAlert(std::optional<UserFacingAlert> alert)
{
    // Equal alerts emit nothing.
    if (alert == m_linkAlert) {
        return;
    }
    m_linkAlert = std::move(alert);
    Q_EMIT linkAlertChanged();
}

void AuthCoordinator::dismissLinkAlert()
{
    setLinkAlert(std::nullopt);
}

void AuthCoordinator::dropExpiredSignIns()
{
    const auto now = m_clock();
    // An entry whose expiry equals now already counts as expired.
    m_pending.removeIf([now](const PendingSignIn& pending) { return pending.expires <= now; });
}

bool AuthCoordinator::takePendingSignIn(const QString& state)
{
    dropExpiredSignIns();
    const bool found = std::any_of(m_pending.cbegin(), m_pending.cend(),
                                   [&state](const PendingSignIn& pending) { return pending.state == state; });
    if (found) {
        // One matching link uses up every pending sign-in, so a second link, even with another
        // tab's state, is then refused.
        m_pending.clear();
    }
    return found;
}

bool AuthCoordinator::takeAnyPendingSignIn()
{
    dropExpiredSignIns();
    const bool any = !m_pending.isEmpty();
    // Like a match, this clears all pending sign-ins whether or not any was there.
    m_pending.clear();
    return any;
}

QVariant AuthCoordinator::linkAlertValue() const
{
    return m_linkAlert ? QVariant::fromValue(*m_linkAlert) : QVariant();
}

QVariant AuthCoordinator::accountSwitchValue() const
{
    if (!m_switch) {
        return {};
    }
    // Only the two addresses are exposed; the tokens stay inside m_switch.
    return QVariantMap{{QStringLiteral("linkEmail"), m_switch->linkEmail},
                       {QStringLiteral("currentEmail"), m_switch->currentEmail}};
}

QCoro::Task<> AuthCoordinator::signOut()
{
    QPointer<AuthCoordinator> self(this);
    if (m_client) {
        m_signingOut = true;
        // The outcome does not matter: the user is signed out here either way.
        (void)co_await m_client->auth()->signOut();
    }
    if (!self) {
        co_return;
    }
    m_signingOut = false;
    // Without a client, signing out just sets the signed-out state.
    setAuthState(AuthState::unauthenticated());
}

} // namespace velnor
