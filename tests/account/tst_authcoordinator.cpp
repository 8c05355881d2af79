// The sign-in state: restoring a stored sign-in, opening the sign-in page, the callback URL with
// its tokens, signing out, and that no token ever reaches the log.
#include "ClientFixture.h"
#include "LogCapture.h"
#include "account/AuthCoordinator.h"
#include "account/CallbackURL.h"
#include "platform/BrowserLauncher.h"
#include "session/SupabaseSessionService.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace velnor;
using namespace velnor::test;

namespace {

// The log category of the coordinator; tests read only its messages through LogCapture, so output
// from other categories does not change their counts.
const QString kAuth = QStringLiteral("com.velnor.app.Auth");

// Stands in for the system browser: it records every URL it is asked to open and answers with
// accepts, so tests can inspect the sign-in page and also act out a browser that will not open.
class FakeBrowser final : public BrowserLauncher {
public:
    // Set to false to make openUrl report failure.
    bool accepts = true;
    QList<QUrl> opened;

    // The URL is appended before the answer is returned, so a refused open is still recorded in
    // opened.
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return accepts;
    }
};

// Reduces each captured authStateChanged emission to its kind, so a sequence of transitions can be
// compared without the sessions they carry; it reads the first signal argument as an AuthState.
QList<AuthState::Kind> kinds(const QSignalSpy& spy)
{
    QList<AuthState::Kind> out;
    for (const auto& arguments : spy) {
        out << arguments[0].value<AuthState>().kind();
    }
    return out;
}

// Puts the tokens in the fragment after '#', where the coordinator looks for them;
// callbackWithoutBothTokensFails shows that the same tokens in the query are not accepted.
QUrl callbackURL(const FakeBackend::Tokens& tokens)
{
    return QUrl(
        QStringLiteral("velnor://auth#access_token=%1&refresh_token=%2&expires_in=3600&token_type=bearer")
            .arg(tokens.accessToken, tokens.refreshToken));
}

} // namespace

// Each test builds its own Fixture, so no sign-in, stored session or backend override carries over
// from one test to the next.
class TestAuthCoordinator : public QObject {
    Q_OBJECT

    struct Fixture : ClientFixture {
        // Declared before coordinator, so it is built first and destroyed last, and stays valid
        // for as long as the coordinator holds its address.
        FakeBrowser browser;
        AuthCoordinator coordinator;
        // The default site is a loopback address; invokableLoginAndSignOut expects the sign-in
        // page to be built from it.
        explicit Fixture(QString site = QStringLiteral("http://127.0.0.1:47801"))
            : coordinator(client.get(), &browser, std::move(site))
        {}
    };

private Q_SLOTS:
    void startsChecking()
    {
        Fixture f;
        // A new coordinator starts in Checking and makes no request before checkSession is called.
        QCOMPARE(f.coordinator.authState(), AuthState::checking());
        QVERIFY(f.backend.http().requests().isEmpty());
    }

    void checkSessionRestoresAStoredSignIn()
    {
        Fixture f;
        const AuthSession session = f.signIn();
        // Requests made by signIn are cleared, so the isEmpty check below counts only what
        // checkSession sends.
        f.backend.http().clearRequests();
        QSignalSpy states(&f.coordinator, &AuthCoordinator::authStateChanged);
        LogCapture log;
        awaitTask(f.coordinator.checkSession());
        QCOMPARE(f.coordinator.authState(), AuthState::authenticated(session));
        QVERIFY(f.backend.http().requests().isEmpty()); // a valid session needs no call
        // The state was already Checking, so checkSession emits only the move to Authenticated;
        // compare the second checkSession further down, which goes back through Checking.
        QCOMPARE(kinds(states), QList<AuthState::Kind>{AuthState::Kind::Authenticated});
        QVERIFY(log.messages(kAuth).isEmpty());
    }

    void checkSessionRefreshesAnExpiredSignIn()
    {
        Fixture f;
        AuthSession old = f.signIn();
        // Ten seconds in the past, stored under the key the client restores from, so checkSession
        // has to refresh instead of just reading the session.
        old.expiresAt = QDateTime::currentSecsSinceEpoch() - 10;
        QVERIFY(f.storage->store(QStringLiteral("supabase.auth.token"), old.toStoredJson()).hasValue());
        awaitTask(f.coordinator.checkSession());
        QVERIFY(f.coordinator.authState().isAuthenticated());
        // The refresh hands back a new refresh token, and the backend counts exactly one refresh.
        QVERIFY(f.coordinator.authState().session()->refreshToken != old.refreshToken);
        QCOMPARE(f.backend.refreshCount(), 1);
    }

    void checkSessionEndsSignedOutWhenNothingCanBeRestored_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("nothing stored") << false;
        QTest::newRow("refresh rejected") << true;
    }

    void checkSessionEndsSignedOutWhenNothingCanBeRestored()
    {
        QFETCH(bool, stored);
        Fixture f;
        if (stored) {
            AuthSession dead;
            dead.accessToken = QStringLiteral("a.b.c");
            dead.refreshToken = QStringLiteral("revoked");
            // One second after the epoch, long expired, so checkSession has to send the revoked
            // refresh token and is refused.
            dead.expiresAt = 1;
            QVERIFY(f.storage->store(QStringLiteral("supabase.auth.token"), dead.toStoredJson()).hasValue());
        }
        // The first call only settles the initial Checking state into Unauthenticated; the spy is
        // made after it, so it records the second call from Unauthenticated.
        awaitTask(f.coordinator.checkSession()); // from checking...
        QCOMPARE(f.coordinator.authState(), AuthState::unauthenticated());
        QSignalSpy states(&f.coordinator, &AuthCoordinator::authStateChanged);
        LogCapture log;
        awaitTask(f.coordinator.checkSession()); // ...and back through checking
        QCOMPARE(kinds(states),
                 (QList<AuthState::Kind>{AuthState::Kind::Checking, AuthState::Kind::Unauthenticated}));
        // Ending signed out here is ordinary, so the coordinator logs nothing about it.
        QVERIFY(log.messages(kAuth).isEmpty());
    }

    void startLoginOpensTheSignInPage_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("page");
        QTest::newRow("plain") << "http://127.0.0.1:47801"
                               << "http://127.0.0.1:47801/login?from=app";
        // The trailing slash is not doubled, an existing query is dropped, and an existing path is
        // kept with /login added to it.
        QTest::newRow("trailing slash") << "https://www.example.com/"
                                        << "https://www.example.com/login?from=app";
        QTest::newRow("query replaced") << "https://www.example.com/?ref=mail&x=1"
                                        << "https://www.example.com/login?from=app";
        QTest::newRow("with a path") << "https://example.com/app"
                                     << "https://example.com/app/login?from=app";
    }

    void startLoginOpensTheSignInPage()
    {
        QFETCH(QString, site);
        QFETCH(QString, page);
        Fixture f(site);
        LogCapture log;
        f.coordinator.startLogin();
        // Two calls, so the state values of two sign-ins can be compared with each other.
        f.coordinator.startLogin();
        QCOMPARE(f.browser.opened.size(), 2);
        // Each sign-in gets a one-time state of its own, unguessable, which never reaches the log.
        QStringList states;
        for (const QUrl& opened : f.browser.opened) {
            QUrlQuery query(opened);
            states << query.queryItemValue(QStringLiteral("state"));
            // Only the state item is removed; everything else must match the expected page
            // exactly.
            query.removeQueryItem(QStringLiteral("state"));
            QUrl bare = opened;
            bare.setQuery(query);
            QCOMPARE(bare, QUrl(page));
        }
        QVERIFY(states[0] != states[1]);
        for (const QString& state : states) {
            QCOMPARE(state.size(), 32);
            // The pattern allows only letters, digits, '-' and '_', so the value needs no
            // percent-encoding in the URL.
            QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(state).hasMatch());
        }
        // The logged page is the URL without its state, which confirms that the state is left out
        // of the log.
        QCOMPARE(log.messages(kAuth, QtInfoMsg),
                 QStringList({"Opened browser for login: " + page, "Opened browser for login: " + page}));
        // Opening the page does not change the state; only the callback does.
        QCOMPARE(f.coordinator.authState(), AuthState::checking());
    }

    void startLoginWithoutABrowser()
    {
        Fixture f;
        f.browser.accepts = false;
        f.coordinator.startLogin();
        QCOMPARE(f.coordinator.authState(),
                 AuthState::failed(QStringLiteral("Could not open your browser for login.")));

        // A site that does not parse never reaches the browser, yet it gives the same failure as a
        // refused open.
        Fixture broken(QStringLiteral("not a url"));
        broken.coordinator.startLogin();
        QVERIFY(broken.browser.opened.isEmpty());
        QCOMPARE(broken.coordinator.authState().failureMessage(),
                 QStringLiteral("Could not open your browser for login."));
    }

    void callbackSignsIn()
    {
        Fixture f;
        // The backend issues tokens without involving the coordinator; the sign-in happens only
        // through handleCallback.
        const auto tokens = f.backend.signIn(QStringLiteral("user-1"));
        LogCapture log;
        awaitTask(f.coordinator.handleCallback(callbackURL(tokens)));
        QVERIFY(f.coordinator.authState().isAuthenticated());
        QCOMPARE(f.coordinator.authState().session()->accessToken, tokens.accessToken);
        QCOMPARE(f.coordinator.authState().userEmail(), QStringLiteral("ada@example.com"));
        // The tokens also become the auth client's current session, not only the coordinator's
        // state.
        QCOMPARE(f.auth()->currentSession()->refreshToken, tokens.refreshToken);
        const QStringList lines = log.messages(kAuth, QtInfoMsg);
        QCOMPARE(lines.size(), 2);
        // Only the prefix is fixed because the redaction shows a length that depends on the
        // tokens; the token text itself must not appear.
        QVERIFY2(lines[0].startsWith(
                     QStringLiteral("Received callback URL: velnor://auth#[redacted: present (len=")),
                 qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("Session set from callback, user: ada@example.com"));
    }

    void callbackForAUserWithoutEmail()
    {
        Fixture f;
        // Every account here has an e-mail address; the backend's answer for one without comes
        // from the test.
        f.backend.setOverride([](const HttpRequest& request) -> std::optional<HttpResponse> {
            // Any other path returns nullopt and goes to the backend as usual, so only the user
            // lookup answers with a null e-mail.
            if (request.path != QLatin1String("/auth/v1/user")) {
                return std::nullopt;
            }
            return HttpResponse::json(200, R"({"id":"user-2","aud":"authenticated","email":null})");
        });
        LogCapture log;
        awaitTask(f.coordinator.handleCallback(callbackURL(f.backend.signIn(QStringLiteral("user-1")))));
        QVERIFY(f.coordinator.authState().isAuthenticated());
        // A user without an e-mail is logged as unknown instead of failing the sign-in.
        QVERIFY(log.contains(kAuth, QStringLiteral("Session set from callback, user: unknown")));
    }

    void callbackTokenValuesArePercentDecoded()
    {
        Fixture f;
        const auto tokens = f.backend.signIn(QStringLiteral("user-1"));
        awaitTask(f.coordinator.handleCallback(
            QUrl(QStringLiteral("velnor://auth#access_token=%1&refresh_token=ab%2Bcd+e%3D")
                     .arg(tokens.accessToken))));
        QVERIFY(f.coordinator.authState().isAuthenticated());
        QCOMPARE(f.auth()->currentSession()->refreshToken, QStringLiteral("ab+cd+e="));
    }

    void callbackWithoutBothTokensFails_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("no fragment") << "velnor://auth";
        QTest::newRow("tokens in the query") << "velnor://auth?access_token=aaa.bbb.ccc&refresh_token=rrr";
        QTest::newRow("access token only") << "velnor://auth#access_token=aaa.bbb.ccc";
        QTest::newRow("empty values") << "velnor://auth#access_token=&refresh_token=";
        // Keys are matched as written, without decoding (see fragmentParsing), so this key does
        // not count as access_token.
        QTest::newRow("encoded key") << "velnor://auth#access%74oken=aaa.bbb.ccc&refresh_token=rrr";
    }

    void callbackWithoutBothTokensFails()
    {
        QFETCH(QString, url);
        Fixture f;
        LogCapture log;
        awaitTask(f.coordinator.handleCallback(QUrl(url)));
        QCOMPARE(f.coordinator.authState(),
                 AuthState::failed(QStringLiteral("Login failed: missing authentication tokens.")));
        QCOMPARE(log.messages(kAuth, QtCriticalMsg), QStringList{"Missing tokens in callback URL"});
        // The link is refused before any request reaches the backend.
        QVERIFY(f.backend.http().requests().isEmpty());
        // None of the token values from the rows may show up in any line, including the critical
        // one.
        for (const QString& line : log.messages(kAuth)) {
            QVERIFY2(!line.contains(QStringLiteral("aaa.bbb.ccc")) && !line.contains(QStringLiteral("rrr")),
                     qPrintable(line));
        }
    }

    // Only the characters a token can have: anything else (a line break that would become a header
    // line of its own, above all) refuses the link before any request.
    void callbackWithMalformedTokensFails_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::newRow("CR LF in the access token")
            << "access_token=a.b.c%0D%0AX-Injected:%20yes&refresh_token=r";
        QTest::newRow("NUL in the refresh token") << "access_token=a.b.c&refresh_token=r%00x";
        QTest::newRow("space in the access token") << "access_token=a.b%20c&refresh_token=r";
        QTest::newRow("quote in the refresh token") << "access_token=a.b.c&refresh_token=r%22";
        // The state value is checked as well, not only the two tokens.
        QTest::newRow("state with a line break") << "access_token=a.b.c&refresh_token=r&state=s%0A";
    }
    void callbackWithMalformedTokensFails()
    {
        QFETCH(QString, fragment);
        Fixture f;
        LogCapture log;
        awaitTask(f.coordinator.handleCallback(QUrl(QStringLiteral("velnor://auth#") + fragment)));
        QCOMPARE(f.coordinator.authState(),
                 AuthState::failed(QStringLiteral("Login failed: the sign-in link is malformed.")));
        QCOMPARE(log.messages(kAuth, QtCriticalMsg), QStringList{"Malformed tokens in callback URL"});
        QVERIFY(f.backend.http().requests().isEmpty());
    }

    // Signed in, a link that cannot be used leaves the sign-in as it is (stored and shown) and says why.
    void aFailedLinkWhileSignedInKeepsTheSignIn_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("malformed") << "velnor://auth#access_token=a%0Ab&refresh_token=r";
        QTest::newRow("without tokens") << "velnor://auth#token_type=bearer";
        // Well-formed tokens that fail only at the backend, after the request has been sent.
        QTest::newRow("tokens the backend refuses") << "velnor://auth#access_token=a.b.c&refresh_token=r";
    }
    void aFailedLinkWhileSignedInKeepsTheSignIn()
    {
        QFETCH(QString, link);
        Fixture f;
        awaitTask(f.coordinator.handleCallback(callbackURL(f.backend.signIn(QStringLiteral("user-1")))));
        const AuthState before = f.coordinator.authState();
        QVERIFY(before.isAuthenticated());
        QSignalSpy states(&f.coordinator, &AuthCoordinator::authStateChanged);
        awaitTask(f.coordinator.handleCallback(QUrl(link)));
        // No emission at all: the shown state, the stored session and the client's session all
        // stay as they were, and only linkAlert reports the problem.
        QCOMPARE(states.count(), 0);
        QCOMPARE(f.coordinator.authState(), before);
        QCOMPARE(f.auth()->currentSession()->accessToken, before.session()->accessToken);
        QVERIFY(f.coordinator.linkAlert());
        QCOMPARE(f.coordinator.linkAlert()->title, QStringLiteral("Sign-in Failed"));
    }

    void callbackWithRejectedTokensFails()
    {
        Fixture f;
        auto tokens = f.backend.signIn(QStringLiteral("user-1"));
        // An access token that expired five seconds ago, paired with a refresh token the backend
        // never issued; the failure reason is the backend's refresh-token error.
        tokens.accessToken =
            f.backend.makeAccessToken(QStringLiteral("user-1"), QDateTime::currentSecsSinceEpoch() - 5);
        tokens.refreshToken = QStringLiteral("not-issued");
        LogCapture log;
        awaitTask(f.coordinator.handleCallback(callbackURL(tokens)));
        const QString reason = QStringLiteral("Invalid Refresh Token: Refresh Token Not Found");
        // The backend's reason is passed through unchanged, both into the failed state and into
        // the critical log line.
        QCOMPARE(f.coordinator.authState(), AuthState::failed(QStringLiteral("Login failed: ") + reason));
        QCOMPARE(log.messages(kAuth, QtCriticalMsg),
                 QStringList{"Failed to set session from callback: " + reason});
        QVERIFY(!f.auth()->currentSession());
    }

    void signOutEndsUnauthenticatedEvenWithoutNetwork()
    {
        Fixture f;
        awaitTask(f.coordinator.handleCallback(callbackURL(f.backend.signIn(QStringLiteral("user-1")))));
        QVERIFY(f.coordinator.authState().isAuthenticated());
        f.backend.setOverride(
            [](const HttpRequest&) -> std::optional<HttpResponse> { return HttpResponse::drop(); });
        LogCapture log;
        awaitTask(f.coordinator.signOut());
        QCOMPARE(f.coordinator.authState(), AuthState::unauthenticated());
        QVERIFY(!f.auth()->currentSession());
        // An unreachable server during sign-out is not logged.
        QVERIFY(log.messages(kAuth).isEmpty());
    }

    // A refresh token the server refuses (the automatic refresh meets it too) ends the sign-in here as
    // well, once; a refresh of another user's token or a sign-out of our own is not a second one.
    void refusedRefreshSignsOut()
    {
        Fixture f;
        awaitTask(f.coordinator.handleCallback(callbackURL(f.backend.signIn(QStringLiteral("user-1")))));
        QVERIFY(f.coordinator.authState().isAuthenticated());
        // Copies the live session, swaps in a refresh token the backend does not know and stores
        // it, so the next refresh sends that token.
        AuthSession dead = *f.auth()->currentSession();
        dead.refreshToken = QStringLiteral("revoked");
        QVERIFY(f.storage->store(QStringLiteral("supabase.auth.token"), dead.toStoredJson()).hasValue());
        QSignalSpy states(&f.coordinator, &AuthCoordinator::authStateChanged);
        // The refresh is started on the auth client directly, not on the coordinator; the
        // coordinator still sees it fail and emits Unauthenticated exactly once.
        const auto refreshed = awaitTask(f.auth()->refreshSession());
        QVERIFY(!refreshed);
        QCOMPARE(kinds(states), QList<AuthState::Kind>{AuthState::Kind::Unauthenticated});
        QVERIFY(!f.auth()->currentSession());

        awaitTask(f.coordinator.handleCallback(callbackURL(f.backend.signIn(QStringLiteral("user-1")))));
        // Emissions from signing in again are cleared, so only those from signOut are counted.
        states.clear();
        awaitTask(f.coordinator.signOut());
        QCOMPARE(kinds(states), QList<AuthState::Kind>{AuthState::Kind::Unauthenticated});
    }

    // What the views call: the sign-in page, and signing out in the background.
    void invokableLoginAndSignOut()
    {
        Fixture f;
        // Called by name through the meta-object, as a view would, so login and requestSignOut
        // must be invokable.
        QVERIFY(QMetaObject::invokeMethod(&f.coordinator, "login"));
        QCOMPARE(f.browser.opened.size(), 1);
        // Only a prefix is compared because the state value that follows is different each time.
        QVERIFY(f.browser.opened[0].toString().startsWith("http://127.0.0.1:47801/login?from=app&state="));
        awaitTask(f.coordinator.handleCallback(callbackURL(f.backend.signIn(QStringLiteral("user-1")))));
        QVERIFY(f.coordinator.authState().isAuthenticated());
        QSignalSpy states(&f.coordinator, &AuthCoordinator::authStateChanged);
        QVERIFY(QMetaObject::invokeMethod(&f.coordinator, "requestSignOut"));
        // requestSignOut may finish at once or later; if it has not finished yet, the test waits
        // for the next state change, which QSignalSpy::wait gives up on after five seconds by
        // default.
        QVERIFY(f.coordinator.authState() == AuthState::unauthenticated() || states.wait());
        QCOMPARE(f.coordinator.authState(), AuthState::unauthenticated());
    }

    void fragmentParsing_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QStringList>("pairs"); // key, value, key, value ...
        QTest::newRow("two tokens") << "access_token=a&refresh_token=b"
                                    << QStringList{"access_token", "a", "refresh_token", "b"};
        QTest::newRow("encoded plus") << "k=a%2Bb" << QStringList{"k", "a+b"};
        // A literal '+' is kept and not turned into a space, unlike form decoding.
        QTest::newRow("plain plus stays") << "k=a+b" << QStringList{"k", "a+b"};
        QTest::newRow("keys are not decoded") << "a%5Fb=v" << QStringList{"a%5Fb", "v"};
        // Percent sequences that are invalid or do not decode to UTF-8 are kept exactly as
        // written.
        QTest::newRow("invalid encoding kept") << "k=100%zz" << QStringList{"k", "100%zz"};
        QTest::newRow("not utf-8 kept") << "k=%FF%FE" << QStringList{"k", "%FF%FE"};
        QTest::newRow("no equals ignored") << "junk&k=v" << QStringList{"k", "v"};
        QTest::newRow("empty key ignored") << "=v&k=v" << QStringList{"k", "v"};
        QTest::newRow("empty value ignored") << "k=&j=v" << QStringList{"j", "v"};
        // Only the first '=' separates key from value.
        QTest::newRow("second equals stays in value") << "k=a=b" << QStringList{"k", "a=b"};
        // With a repeated key, the last value replaces the earlier ones.
        QTest::newRow("later wins") << "k=1&k=2" << QStringList{"k", "2"};
        QTest::newRow("empty pieces") << "&&k=v&" << QStringList{"k", "v"};
        QTest::newRow("empty") << "" << QStringList{};
    }

    void fragmentParsing()
    {
        QFETCH(QString, fragment);
        QFETCH(QStringList, pairs);
        QHash<QString, QString> expected;
        // The pairs are read two at a time; a trailing key without a value would be ignored.
        for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) {
            expected.insert(pairs[i], pairs[i + 1]);
        }
        QCOMPARE(parseCallbackFragment(fragment), expected);
    }

    void noTokenReachesTheLogInAWholeLifecycle()
    {
        // Made before the fixture, so messages written while the fixture is built and used are
        // captured too.
        LogCapture log;
        {
            Fixture f;
            f.backend.setIssuedTokenLifetime(20); // every use of the session refreshes it
            f.backend.setFunction("session-start", [](const HttpRequest&) {
                return HttpResponse::json(
                    200, R"({"session_id":"s-9","started_at":"t","remaining_quota_minutes":3})");
            });
            f.backend.setFunction("session-end", [](const HttpRequest&) {
                return HttpResponse::json(402, R"({"error":"quota_exhausted"})");
            });
            // Shares the fixture's client, so its calls use the same session and refreshes as the
            // coordinator.
            SupabaseSessionService sessions(f.client.get());
            const auto tokens = f.backend.signIn(QStringLiteral("user-1"), -5);
            awaitTask(f.coordinator.handleCallback(callbackURL(tokens)));
            QVERIFY(f.coordinator.authState().isAuthenticated());
            awaitTask(f.coordinator.checkSession());
            QVERIFY(awaitTask(sessions.startSession()).hasValue());
            // session-end answers 402, so this covers the path where an error response is logged.
            QVERIFY(!awaitTask(sessions.endSession(QStringLiteral("s-9"))).hasValue());
            awaitTask(f.coordinator.handleCallback(
                QUrl(QStringLiteral("velnor://auth?access_token=") + tokens.accessToken)));
            awaitTask(f.coordinator.signOut());
            // The short lifetime from above forces a refresh on each use of the session, so
            // several rotations are checked.
            QVERIFY(f.backend.refreshCount() >= 3);

            const QStringList secrets = f.backend.issuedTokens();
            // These lower bounds keep the check from passing just because there were few tokens or
            // few lines.
            QVERIFY(secrets.size() >= 6);
            QVERIFY(log.lines().size() >= 8);
            // Every captured line, in any category, is checked against every token the backend
            // issued.
            for (const LogLine& line : log.lines()) {
                for (const QString& secret : secrets) {
                    QVERIFY2(!line.message.contains(secret), qPrintable(line.message));
                }
            }
        }
    }
};

// Runs the tests with a QCoreApplication and no GUI, which is enough for the event loop that
// awaitTask and QSignalSpy::wait rely on.
QTEST_GUILESS_MAIN(TestAuthCoordinator)
#include "tst_authcoordinator.moc"
