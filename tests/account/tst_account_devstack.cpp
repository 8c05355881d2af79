// Sign-in, metering and billing end to end against velnor-devstack over loopback: the web site's
// sign-in hands over the tokens, a new process restores them, a whole session is metered and
// charged, and no token reaches the log. Skipped when the devstack has not been built.
#include "AwaitTask.h"
#include "LogCapture.h"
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
#include <QProcess>
#include <QTcpServer>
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

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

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
    QProcess m_devstack;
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
        // VELNOR_DEVSTACK in the environment points at another build of it.
        const QString program = qEnvironmentVariableIsSet("VELNOR_DEVSTACK")
                                    ? qEnvironmentVariable("VELNOR_DEVSTACK")
                                    : QStringLiteral(VELNOR_DEVSTACK);
        if (!QFile::exists(program)) {
            QSKIP("velnor-devstack is not built");
        }
        qputenv("HOME", QFile::encodeName(m_home.path()));
        const quint16 port = freePort();
        m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        m_devstack.setProcessChannelMode(QProcess::ForwardedChannels);
        m_devstack.start(program,
                         {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                          QStringLiteral("--db"), QStringLiteral(":memory:"), QStringLiteral("--anon-key"),
                          kAnonKey, QStringLiteral("--demo-email"), kEmail, QStringLiteral("--demo-plan"),
                          QStringLiteral("free"), QStringLiteral("--demo-minutes"), QStringLiteral("30")});
        QVERIFY(m_devstack.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(
            [port] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port);
                return socket.waitForConnected(100);
            }(),
            10000);
    }

    void cleanupTestCase()
    {
        if (m_devstack.state() != QProcess::NotRunning) {
            m_devstack.terminate();
            if (!m_devstack.waitForFinished(5000)) {
                m_devstack.kill();
                m_devstack.waitForFinished();
            }
        }
    }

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
        QTest::qWait(1100);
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
