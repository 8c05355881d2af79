// Owns the user's sign-in state: restores a stored sign-in at launch, opens the web site's sign-in
// page in the browser, takes the tokens from the callback URL the site sends back, and signs out.
// A sign-in link from the desktop is taken only when it answers a sign-in started here; any other
// asks the user first. Main thread only.
#pragma once

#include "account/AuthState.h"
#include "account/CallbackURL.h"
#include "core/UserFacingAlert.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <functional>
#include <optional>

namespace velnor {

class BrowserLauncher;
class SupabaseClient;

class AuthCoordinator : public QObject {
    Q_OBJECT
    // The current sign-in state; starts as checking.
    Q_PROPERTY(velnor::AuthState authState READ authState NOTIFY authStateChanged FINAL)
    /// Why a sign-in link was refused (a UserFacingAlert), or null.
    Q_PROPERTY(QVariant linkAlert READ linkAlertValue NOTIFY linkAlertChanged FINAL)
    /// A sign-in link waiting for the user's yes, as {linkEmail, currentEmail} (empty when unknown or
    /// signed out), or null.
    Q_PROPERTY(QVariant accountSwitch READ accountSwitchValue NOTIFY accountSwitchChanged FINAL)

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // How long a sign-in started here waits for its link.
    static constexpr std::chrono::minutes kPendingSignInLifetime{10};
    static constexpr qsizetype kMaxPendingSignIns = 8;

    // siteURL is the web site's base URL; browser opens the sign-in page.
    AuthCoordinator(SupabaseClient* client, BrowserLauncher* browser, QString siteURL,
                    QObject* parent = nullptr);

    const AuthState& authState() const { return m_authState; }

    // Restores a stored sign-in: authenticated with a valid or refreshed session, else
    // unauthenticated. Writes no log line.
    QCoro::Task<> checkSession();
    // Whether a metered session is open: a link that would switch accounts is refused meanwhile.
    void setSessionOpenCheck(std::function<bool()> isSessionOpen);
    void setClock(Clock clock);

    // Opens the sign-in page (site URL + "/login?from=app&state=...") in the default browser, with a
    // fresh one-time state that the site sends back in the link.
    void startLogin();
    // Signs in with the tokens of a callback URL's fragment: a link the user handed over themselves.
    QCoro::Task<> handleCallback(QUrl url);
    // A link from the desktop's link handler, which any web page or message can open: taken when its
    // state answers a sign-in started here (or, without a state, while one is pending); refused when
    // its state is unknown, used or expired; otherwise the user is asked (accountSwitch), unless a
    // session is open, which refuses it. A refused link changes nothing but linkAlert.
    QCoro::Task<> handleLinkFromDesktop(QUrl url);
    // Signs out everywhere; unauthenticated whatever the backend says.
    QCoro::Task<> signOut();

    // For the views: the sign-in page in the browser, and signing out in the background.
    Q_INVOKABLE void login() { startLogin(); }
    Q_INVOKABLE void requestSignOut() { signOut(); }

    const std::optional<UserFacingAlert>& linkAlert() const { return m_linkAlert; }
    Q_INVOKABLE void dismissLinkAlert();
    bool isAskingToSwitch() const { return m_switch.has_value(); }
    // The user's answer to accountSwitch: yes signs in with the link (unless a session opened
    // meanwhile), no drops it.
    Q_INVOKABLE void confirmAccountSwitch();
    Q_INVOKABLE void declineAccountSwitch();

    // The sign-in page for a site URL, with the state when one is given; none when the site URL is
    // not an absolute URL.
    static std::optional<QUrl> loginPageURL(const QString& siteURL, const QString& state = {});

Q_SIGNALS:
    void authStateChanged(const velnor::AuthState& state);
    void linkAlertChanged();
    void accountSwitchChanged();

private:
    struct PendingSignIn {
        QString state;
        std::chrono::steady_clock::time_point expires;
    };
    struct AccountSwitch {
        CallbackTokens tokens;
        QString linkEmail;
        QString currentEmail;
    };

    void setAuthState(AuthState state);
    static void logReceived(const QUrl& url);
    QCoro::Task<> signInWith(CallbackTokens tokens);
    // A link the user asked for that cannot be used: a failed sign-in, unless one holds already.
    void failSignIn(const QString& message);
    void refuseLink(const QString& logLine, const QString& message);
    void setLinkAlert(std::optional<UserFacingAlert> alert);
    void dropExpiredSignIns();
    // Takes the pending sign-in with this state (and forgets the others: one sign-in is answered).
    bool takePendingSignIn(const QString& state);
    bool takeAnyPendingSignIn();
    bool isSessionOpen() const { return m_isSessionOpen && m_isSessionOpen(); }
    QVariant linkAlertValue() const;
    QVariant accountSwitchValue() const;

    QPointer<SupabaseClient> m_client;
    BrowserLauncher* m_browser = nullptr;
    QString m_siteURL;
    AuthState m_authState = AuthState::checking();
    // While signOut() runs, the client's own signed-out notice is not a second sign-out.
    bool m_signingOut = false;
    std::function<bool()> m_isSessionOpen;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    QList<PendingSignIn> m_pending;
    std::optional<UserFacingAlert> m_linkAlert;
    std::optional<AccountSwitch> m_switch;
};

} // namespace velnor
