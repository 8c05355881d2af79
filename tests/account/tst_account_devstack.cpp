// Sign-in, metering and billing end to end against the devstack over loopback: the web site's
// sign-in hands over the tokens, a new process restores them, a whole session is metered and
// charged, and no token reaches the log. The devstack runs in this process on a metering clock the
// test moves.
#include "AwaitTask.h"
#include "Devstack.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "account/AuthCoordinator.h"
#include "account/FileLocalStorage.h"
#include "account/SupabaseClient.h"
#include "platform/BrowserLauncher.h"
#include "session/SupabaseBillingService.h"
#include "session/SupabaseSessionService.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace velnor;
using namespace velnor::test;
using namespace std::chrono_literals;

namespace {

const QString kAnonKey = QStringLiteral("e2e-anon-key");
const QString kEmail = QStringLiteral("ada@example.com");

class NoBrowser final : public BrowserLauncher {
public:
    bool openUrl(const QUrl&) override { return false; }
};

// The browser: notes the sign-in page the app opens.
class PageBrowser final : public BrowserLauncher {
public:
    QList<QUrl> opened;
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }
};

// What the site's sign-in form answers: 303 to velnor://auth#access_token=...&refresh_token=..., with
// the app's state when the form carried one.
QCoro::Task<QUrl> signInOnTheSite(QUrl base, QString email = kEmail, QString state = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("/login"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QByteArray form = "email=" + QUrl::toPercentEncoding(email);
    if (!state.isEmpty()) {
        form += "&state=" + QUrl::toPercentEncoding(state);
    }
    QNetworkReply* reply = network.post(request, form);
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 303) {
        co_return QUrl();
    }
    co_return QUrl(QString::fromUtf8(reply->rawHeader("Location")));
}

} // namespace

class TestAccountDevstack : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    ManualClock m_clock;
    std::unique_ptr<devstack::Devstack> m_devstack;
    QUrl m_url;

    std::unique_ptr<SupabaseClient> newClient()
    {
        SupabaseClientOptions options;
        options.url = m_url;
        options.anonKey = kAnonKey;
        options.storage = std::make_shared<FileLocalStorage>();
        options.requestTimeout = 10s;
        options.auth.autoRefreshToken = false;
        return std::make_unique<SupabaseClient>(std::move(options));
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("HOME", QFile::encodeName(m_home.path()));
        devstack::DevstackOptions options;
        options.dbPath = QStringLiteral(":memory:");
        options.anonKey = kAnonKey.toUtf8();
        options.jwtSecret = "e2e-secret-0123456789abcdef";
        options.demoEmail = kEmail;
        options.demoPlan = QStringLiteral("free");
        options.demoPlanGiven = true;
        options.demoMinutes = 30;
        options.recognizer = QStringLiteral("scripted");
        options.answerEngine = QStringLiteral("offline");
        m_devstack = std::make_unique<devstack::Devstack>(std::move(options), &m_clock);
        QString error;
        QVERIFY2(m_devstack->start(&error), qPrintable(error));
        m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_devstack->port()));
    }

    void cleanupTestCase() { m_devstack.reset(); }

    void signInMeterAndSignOut()
    {
        LogCapture log;
        QStringList secrets;
        NoBrowser browser;

        // Sign in from the site's callback.
        const QUrl callback = awaitTask(signInOnTheSite(m_url));
        QCOMPARE(callback.scheme(), QStringLiteral("velnor"));
        QCOMPARE(callback.host(), QStringLiteral("auth"));
        {
            auto client = newClient();
            AuthCoordinator coordinator(client.get(), &browser, m_url.toString());
            awaitTask(coordinator.handleCallback(callback));
            QVERIFY2(coordinator.authState().isAuthenticated(),
                     qPrintable(coordinator.authState().failureMessage()));
            QCOMPARE(coordinator.authState().userEmail(), kEmail);
            secrets << coordinator.authState().session()->accessToken
                    << coordinator.authState().session()->refreshToken;
        }

        // A new client (as in the next run) restores the stored session, then refreshes it.
        auto client = newClient();
        AuthCoordinator coordinator(client.get(), &browser, m_url.toString());
        awaitTask(coordinator.checkSession());
        QVERIFY(coordinator.authState().isAuthenticated());
        const auto refreshed = awaitTask(client->auth()->refreshSession());
        QVERIFY2(refreshed.hasValue(), qPrintable(describe(refreshed)));
        QVERIFY(refreshed->refreshToken != secrets.last());
        secrets << refreshed->accessToken << refreshed->refreshToken;

        // A whole metered session.
        SupabaseSessionService sessions(client.get());
        SupabaseBillingService billing(client.get());
        const auto before = awaitTask(billing.fetchBillingStatus());
        QVERIFY2(before.hasValue(), qPrintable(describe(before)));
        const auto started = awaitTask(sessions.startSession());
        QVERIFY2(started.hasValue(), qPrintable(describe(started)));
        const QString id = started->sessionId;
        m_clock.advance(1100); // a second of metered time
        const auto beat = awaitTask(sessions.heartbeat(id));
        QVERIFY2(beat.hasValue(), qPrintable(describe(beat)));
        QVERIFY(!beat->forceEnded);
        QVERIFY(awaitTask(sessions.pauseSession(id)).hasValue());
        QVERIFY(awaitTask(sessions.resumeSession(id)).hasValue());
        const auto ended = awaitTask(sessions.endSession(id));
        QVERIFY2(ended.hasValue(), qPrintable(describe(ended)));
        QCOMPARE(ended->usedMinutesDelta, 1); // a second or two, rounded up to a whole minute
        QCOMPARE(ended->remainingQuotaMinutes, started->remainingQuotaMinutes - 1);
        const auto after = awaitTask(billing.fetchBillingStatus());
        QVERIFY(after.hasValue());
        QCOMPARE(after->remainingMinutes, before->remainingMinutes - 1);
        QCOMPARE(after->usedMinutes, before->usedMinutes + 1);
        QVERIFY2(awaitTask(billing.fetchReferralInfo()).hasValue(), "the referral read fails");

        // Sign out: the refresh token is dead on the backend too.
        const QString lastRefresh = client->auth()->currentSession()->refreshToken;
        awaitTask(coordinator.signOut());
        QCOMPARE(coordinator.authState(), AuthState::unauthenticated());
        QVERIFY(!client->auth()->currentSession());
        QVERIFY(!awaitTask(client->auth()->refreshSession(lastRefresh)).hasValue());

        for (const LogLine& line : log.lines()) {
            for (const QString& secret : secrets) {
                QVERIFY2(!line.message.contains(secret), qPrintable(line.message));
            }
        }
    }

    // Sign-in links that arrive through the desktop: any web page can make the browser open one, so only
    // a link that answers a sign-in started here (its state, or none while one waits) is taken; any
    // other is refused, or asks the user first when nobody is in a session.
    void linksFromTheDesktop_data()
    {
        QTest::addColumn<bool>("signedIn");     // alice is signed in before the link comes
        QTest::addColumn<QString>("started");   // "login": Log In was pressed; "expired": 11 minutes ago
        QTest::addColumn<QString>("linkState"); // "issued", "other", or none
        QTest::addColumn<QString>("tamper");    // what else is wrong with the link
        QTest::addColumn<bool>("sessionOpen");
        QTest::addColumn<QString>("outcome"); // "taken", "refused", "asked"

        QTest::newRow("the state of the sign-in started here") << true << "login"
                                                               << "issued"
                                                               << "" << false << "taken";
        QTest::newRow("a state never issued") << true << "login"
                                              << "other"
                                              << "" << false << "refused";
        QTest::newRow("a state from an expired sign-in") << true << "expired"
                                                         << "issued"
                                                         << "" << false << "refused";
        QTest::newRow("the issued state used a second time") << true << "login"
                                                             << "issued"
                                                             << "replay" << false << "refused";
        QTest::newRow("no state while a sign-in waits") << false << "login"
                                                        << ""
                                                        << "" << false << "taken";
        QTest::newRow("no state, nothing started, signed in") << true << ""
                                                              << ""
                                                              << "" << false << "asked";
        QTest::newRow("no state, nothing started, signed out") << false << ""
                                                               << ""
                                                               << "" << false << "asked";
        QTest::newRow("no state during a session") << true << ""
                                                   << ""
                                                   << "" << true << "refused";
        QTest::newRow("a line break in the token, signed in") << true << "login"
                                                              << "issued"
                                                              << "inject" << false << "refused";
        QTest::newRow("no tokens, signed in") << true << ""
                                              << ""
                                              << "empty" << false << "refused";
    }
    void linksFromTheDesktop()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, started);
        QFETCH(QString, linkState);
        QFETCH(QString, tamper);
        QFETCH(bool, sessionOpen);
        QFETCH(QString, outcome);
        const QString alice = QStringLiteral("alice@example.com");
        const QString mallory = QStringLiteral("mallory@example.com");

        QTemporaryDir home;
        qputenv("HOME", QFile::encodeName(home.path()));
        auto client = newClient();
        PageBrowser browser;
        AuthCoordinator coordinator(client.get(), &browser, m_url.toString());
        auto now = std::chrono::steady_clock::now();
        coordinator.setClock([&now] { return now; });
        coordinator.setSessionOpenCheck([sessionOpen] { return sessionOpen; });
        if (signedIn) {
            awaitTask(coordinator.handleCallback(awaitTask(signInOnTheSite(m_url, alice))));
            QCOMPARE(coordinator.authState().userEmail(), alice);
        }
        QString issued;
        if (!started.isEmpty()) {
            coordinator.startLogin();
            QCOMPARE(browser.opened.size(), 1);
            issued = QUrlQuery(browser.opened[0]).queryItemValue(QStringLiteral("state"));
            QVERIFY(!issued.isEmpty());
            if (started == QLatin1String("expired")) {
                now += AuthCoordinator::kPendingSignInLifetime + 1min;
            }
        }
        // The site sends the state it was given back in the link.
        const QString sentState = linkState == QLatin1String("issued")  ? issued
                                  : linkState == QLatin1String("other") ? QStringLiteral("bm90LWlzc3VlZA")
                                                                        : QString();
        QUrl link = awaitTask(signInOnTheSite(m_url, mallory, sentState));
        QCOMPARE(link.fragment().contains(QStringLiteral("state=")), !sentState.isEmpty());
        if (tamper == QLatin1String("replay")) {
            // The link of the sign-in started here was taken; a second one with its state is not.
            awaitTask(coordinator.handleLinkFromDesktop(awaitTask(signInOnTheSite(m_url, alice, issued))));
            QCOMPARE(coordinator.authState().userEmail(), alice);
        } else if (tamper == QLatin1String("inject")) {
            link.setFragment(link.fragment(QUrl::FullyEncoded)
                                 .replace(QStringLiteral("access_token="),
                                          QStringLiteral("access_token=x%0D%0AX-Injected:%20yes")),
                             QUrl::TolerantMode);
        } else if (tamper == QLatin1String("empty")) {
            link = QUrl(QStringLiteral("velnor://auth#token_type=bearer"));
        }
        const AuthState before = coordinator.authState();
        const std::optional<AuthSession> storedBefore = client->auth()->currentSession();
        QSignalSpy states(&coordinator, &AuthCoordinator::authStateChanged);
        LogCapture log;
        awaitTask(coordinator.handleLinkFromDesktop(link));

        if (outcome == QLatin1String("taken")) {
            QCOMPARE(coordinator.authState().userEmail(), mallory);
            QVERIFY(!coordinator.linkAlert());
            QVERIFY(log.contains(QStringLiteral("com.velnor.app.Auth"),
                                 QStringLiteral("Session set from callback, user: ") + mallory));
            return;
        }
        // Refused or waiting for the user: nothing changed, nothing shown differently, nothing stored.
        QCOMPARE(states.count(), 0);
        QCOMPARE(coordinator.authState(), before);
        QCOMPARE(client->auth()->currentSession().has_value(), storedBefore.has_value());
        if (storedBefore) {
            QCOMPARE(client->auth()->currentSession()->accessToken, storedBefore->accessToken);
        }
        if (outcome == QLatin1String("refused")) {
            QVERIFY(coordinator.linkAlert());
            QCOMPARE(coordinator.linkAlert()->title, QStringLiteral("Sign-in Link Refused"));
            QVERIFY(!coordinator.isAskingToSwitch());
            QCOMPARE(log.messages(QStringLiteral("com.velnor.app.Auth"), QtCriticalMsg).size(), 1);
            return;
        }
        // Asked: the panel names the link's account and the one signed in now. No keeps things as they
        // are; yes signs in with the link.
        QVERIFY(!coordinator.linkAlert());
        const QVariantMap ask = coordinator.property("accountSwitch").toMap();
        QCOMPARE(ask.value(QStringLiteral("linkEmail")).toString(), mallory);
        QCOMPARE(ask.value(QStringLiteral("currentEmail")).toString(), signedIn ? alice : QString());
        coordinator.declineAccountSwitch();
        QVERIFY(!coordinator.isAskingToSwitch());
        QCOMPARE(coordinator.authState(), before);
        awaitTask(coordinator.handleLinkFromDesktop(link));
        QVERIFY(coordinator.isAskingToSwitch());
        QSignalSpy authenticated(&coordinator, &AuthCoordinator::authStateChanged);
        coordinator.confirmAccountSwitch();
        QVERIFY(authenticated.wait(10000));
        QCOMPARE(coordinator.authState().userEmail(), mallory);
        QCOMPARE(client->auth()->currentSession()->user.email, std::optional<QString>(mallory));
    }
};

QTEST_GUILESS_MAIN(TestAccountDevstack)
#include "tst_account_devstack.moc"
