// Owns the user's sign-in state: restores a stored sign-in at launch, opens the web site's sign-in
// page in the browser, takes the tokens from the callback URL the site sends back, and signs out.
// Main thread only.
#pragma once

#include "account/AuthState.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

namespace velnor {

class BrowserLauncher;
class SupabaseClient;

class AuthCoordinator : public QObject {
    Q_OBJECT
    // The current sign-in state; starts as checking.
    Q_PROPERTY(velnor::AuthState authState READ authState NOTIFY authStateChanged FINAL)

public:
    // siteURL is the web site's base URL; browser opens the sign-in page.
    AuthCoordinator(SupabaseClient* client, BrowserLauncher* browser, QString siteURL,
                    QObject* parent = nullptr);

    const AuthState& authState() const { return m_authState; }

    // Restores a stored sign-in: authenticated with a valid or refreshed session, else
    // unauthenticated. Writes no log line.
    QCoro::Task<> checkSession();
    // Opens the sign-in page (site URL + "/login?from=app") in the default browser.
    void startLogin();
    // Signs in with the tokens of a callback URL's fragment.
    QCoro::Task<> handleCallback(QUrl url);
    // Signs out everywhere; unauthenticated whatever the backend says.
    QCoro::Task<> signOut();

    // For the views: the sign-in page in the browser, and signing out in the background.
    Q_INVOKABLE void login() { startLogin(); }
    Q_INVOKABLE void requestSignOut() { signOut(); }

    // The sign-in page for a site URL; none when the site URL is not an absolute URL.
    static std::optional<QUrl> loginPageURL(const QString& siteURL);

Q_SIGNALS:
    void authStateChanged(const velnor::AuthState& state);

private:
    void setAuthState(AuthState state);

    QPointer<SupabaseClient> m_client;
    BrowserLauncher* m_browser = nullptr;
    QString m_siteURL;
    AuthState m_authState = AuthState::checking();
    // While signOut() runs, the client's own signed-out notice is not a second sign-out.
    bool m_signingOut = false;
};

} // namespace velnor
