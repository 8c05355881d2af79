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
#include <QTemporaryDir>
#include <QTest>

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

// What the site's sign-in form answers: 303 to velnor://auth#access_token=...&refresh_token=...
QCoro::Task<QUrl> signInOnTheSite(QUrl base)
{
    QNetworkAccessManager network;
    QNetworkRequest request(base.resolved(QUrl(QStringLiteral("/login"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network.post(request, "email=" + QUrl::toPercentEncoding(kEmail));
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
};

QTEST_GUILESS_MAIN(TestAccountDevstack)
#include "tst_account_devstack.moc"
