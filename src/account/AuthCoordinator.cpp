#include "account/AuthCoordinator.h"

#include "account/CallbackURL.h"
#include "account/SupabaseClient.h"
#include "core/LogCategories.h"
#include "platform/BrowserLauncher.h"

#include <QUrlQuery>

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
            if (event == SupabaseAuth::Event::SignedOut && !m_signingOut && m_authState.isAuthenticated()) {
                qCInfo(lcAuth, "Signed out: the stored sign-in is no longer accepted");
                setAuthState(AuthState::unauthenticated());
            }
        });
    }
}

void AuthCoordinator::setAuthState(AuthState state)
{
    if (state == m_authState) {
        return;
    }
    m_authState = std::move(state);
    Q_EMIT authStateChanged(m_authState);
}

QCoro::Task<> AuthCoordinator::checkSession()
{
    QPointer<AuthCoordinator> self(this);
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

std::optional<QUrl> AuthCoordinator::loginPageURL(const QString& siteURL)
{
    QUrl url(siteURL, QUrl::StrictMode);
    if (siteURL.isEmpty() || !url.isValid() || url.isRelative()) {
        return std::nullopt;
    }
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/login"));
    url.setFragment({});
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("from"), QStringLiteral("app"));
    url.setQuery(query);
    return url;
}

void AuthCoordinator::startLogin()
{
    const auto url = loginPageURL(m_siteURL);
    if (!url) {
        qCCritical(lcAuth, "Invalid site URL for login: %s", qUtf8Printable(m_siteURL));
        setAuthState(AuthState::failed(QStringLiteral("Could not open your browser for login.")));
        return;
    }
    if (m_browser && m_browser->openUrl(*url)) {
        qCInfo(lcAuth, "Opened browser for login: %s", qUtf8Printable(url->toString()));
        return;
    }
    setAuthState(AuthState::failed(QStringLiteral("Could not open your browser for login.")));
}

QCoro::Task<> AuthCoordinator::handleCallback(QUrl url)
{
    QPointer<AuthCoordinator> self(this);
    // The URL carries the tokens: only a redacted form of it is logged.
    qCInfo(lcAuth, "Received callback URL: %s", qUtf8Printable(redactedCallbackURL(url)));

    const QHash<QString, QString> params = parseCallbackFragment(url.fragment(QUrl::FullyEncoded));
    const auto accessToken = params.constFind(QStringLiteral("access_token"));
    const auto refreshToken = params.constFind(QStringLiteral("refresh_token"));
    if (accessToken == params.constEnd() || refreshToken == params.constEnd()) {
        qCCritical(lcAuth, "Missing tokens in callback URL");
        setAuthState(AuthState::failed(QStringLiteral("Login failed: missing authentication tokens.")));
        co_return;
    }
    if (!m_client) {
        co_return;
    }

    Expected<AuthSession, BackendError> session =
        co_await m_client->auth()->setSession(*accessToken, *refreshToken);
    if (!self) {
        co_return;
    }
    if (session) {
        if (!m_client) {
            co_return;
        }
        session = co_await m_client->auth()->session();
        if (!self) {
            co_return;
        }
    }
    if (!session) {
        const QString description = session.error().description();
        qCCritical(lcAuth, "Failed to set session from callback: %s", qUtf8Printable(description));
        setAuthState(AuthState::failed(QStringLiteral("Login failed: ") + description));
        co_return;
    }
    const QString email = session->user.email.value_or(QStringLiteral("unknown"));
    setAuthState(AuthState::authenticated(*session));
    qCInfo(lcAuth, "Session set from callback, user: %s", qUtf8Printable(email));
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
    setAuthState(AuthState::unauthenticated());
}

} // namespace velnor
