// The devstack's backend over loopback: sign-in and tokens, metered sessions, billing, referrals.
#include "Devstack.h"
#include "DevstackHttp.h"
#include "DevstackTestOptions.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "backend/Backend.h"
#include "backend/Jwt.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using namespace velnor::devstack;
using velnor::test::DevstackHttp;
using velnor::test::ManualClock;

namespace {
const QByteArray kSecret = velnor::test::kDevstackTestSecret;

struct Stack {
    ManualClock clock;
    std::unique_ptr<Devstack> devstack;
    std::unique_ptr<DevstackHttp> http;
};

std::unique_ptr<Stack> startStack(DevstackOptions options = velnor::test::devstackTestOptions())
{
    auto stack = std::make_unique<Stack>();
    stack->devstack = std::make_unique<Devstack>(std::move(options), &stack->clock);
    QString error;
    if (!stack->devstack->start(&error)) {
        qFatal("devstack did not start: %s", qPrintable(error));
    }
    stack->http = std::make_unique<DevstackHttp>(stack->devstack->port());
    return stack;
}

QJsonObject jwtClaims(const QString& token)
{
    const QByteArray payload = token.toLatin1().split('.').value(1);
    return QJsonDocument::fromJson(QByteArray::fromBase64(payload, QByteArray::Base64UrlEncoding)).object();
}
} // namespace

class TestDevstackBackend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loginPageAndRedirect();
    void loginRejectsBadEmail();
    void apiKeyRequired_data();
    void apiKeyRequired();
    void rejectsBadAccessTokens_data();
    void rejectsBadAccessTokens();
    void refreshTokensRotate();
    void reusedRefreshTokenEndsTheSignIn();
    void logoutScopes();
    void sessionLifecycleChargesActiveMinutes();
    void onlyTheOwnerTouchesASession();
    void aFasterClockIsNotSetBackByARestart();
    void quotaExhaustion();
    void aStartAsTheQuotaRunsOutIsRefused();
    void serverEndsOverQuotaAndSilentSessions();
    void parallelSessionsShareTheQuota();
    void billingStatusShape();
    void referralsRow();
    void referralLinkSignsUpAReferredAccount();
    void logsCarryNoSecrets();
    void malformedRequests_data();
    void malformedRequests();
};

void TestDevstackBackend::loginPageAndRedirect()
{
    auto stack = startStack();
    const auto page = stack->http->request("GET", QStringLiteral("/login?from=app"));
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("action=\"/login\""));
    QVERIFY(page.body.contains("demo@velnor.local"));

    const auto tokens = stack->http->signIn(QStringLiteral("demo@velnor.local"));
    QVERIFY(tokens.location.startsWith(QLatin1String("velnor://auth#access_token=")));
    QVERIFY(tokens.location.endsWith(QLatin1String("&expires_in=3600&token_type=bearer")));
    QVERIFY(!tokens.refreshToken.isEmpty());
    const QJsonObject claims = jwtClaims(tokens.accessToken);
    QCOMPARE(claims.value(QLatin1String("email")).toString(), QStringLiteral("demo@velnor.local"));
    QVERIFY(qAbs(claims.value(QLatin1String("exp")).toInteger() -
                 (QDateTime::currentSecsSinceEpoch() + 3600)) < 5);

    // The app's one-time state goes through the form and comes back in the link; text that is no such
    // state is dropped, never echoed.
    const auto withState = stack->http->request("GET", QStringLiteral("/login?from=app&state=Ab-_9"));
    QVERIFY(withState.body.contains("name=\"state\" value=\"Ab-_9\""));
    QVERIFY(stack->http->signIn(QStringLiteral("demo@velnor.local"), QStringLiteral("Ab-_9"))
                .location.endsWith(QLatin1String("&token_type=bearer&state=Ab-_9")));
    const auto hostile =
        stack->http->request("GET", QStringLiteral("/login?from=app&state=%22%3E%3Cscript%3E"));
    QVERIFY(hostile.body.contains("name=\"state\" value=\"\""));
    QVERIFY(!hostile.body.contains("<script>"));
    QVERIFY(stack->http->signIn(QStringLiteral("demo@velnor.local"), QStringLiteral("a&access_token=x"))
                .location.endsWith(QLatin1String("&token_type=bearer")));

    const auto user = stack->http->backend("GET", QStringLiteral("/auth/v1/user"), tokens.accessToken);
    QCOMPARE(user.status, 200);
    QCOMPARE(user.json().value(QLatin1String("email")).toString(), QStringLiteral("demo@velnor.local"));
    QCOMPARE(user.json().value(QLatin1String("id")).toString(),
             claims.value(QLatin1String("sub")).toString());

    for (const char* path : {"/help", "/terms", "/pricing", "/profile"}) {
        QCOMPARE(stack->http->request("GET", QString::fromLatin1(path)).status, 200);
    }
}

void TestDevstackBackend::loginRejectsBadEmail()
{
    auto stack = startStack();
    const auto result = stack->http->request("POST", QStringLiteral("/login"),
                                             {{"Content-Type", "application/x-www-form-urlencoded"}},
                                             "email=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
    QCOMPARE(result.status, 400);
    QVERIFY(result.header("Location").isEmpty());
    QVERIFY(!result.body.contains("<script>"));
    QVERIFY(result.body.contains("&lt;script&gt;"));
}

void TestDevstackBackend::apiKeyRequired_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("user") << QByteArray("GET") << QStringLiteral("/auth/v1/user");
    QTest::newRow("token") << QByteArray("POST") << QStringLiteral("/auth/v1/token?grant_type=refresh_token");
    QTest::newRow("logout") << QByteArray("POST") << QStringLiteral("/auth/v1/logout?scope=global");
    QTest::newRow("function") << QByteArray("POST") << QStringLiteral("/functions/v1/session-start");
    QTest::newRow("billing") << QByteArray("GET") << QStringLiteral("/functions/v1/billing-status");
    QTest::newRow("table") << QByteArray("GET") << QStringLiteral("/rest/v1/referrals?select=*&limit=1");
}

void TestDevstackBackend::apiKeyRequired()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    auto stack = startStack();
    const auto tokens = stack->http->signIn(QStringLiteral("demo@velnor.local"));
    const QByteArray bearer = "Bearer " + tokens.accessToken.toLatin1();

    const auto missing = stack->http->request(method, path, {{"Authorization", bearer}}, "{}");
    QCOMPARE(missing.status, 401);
    QCOMPARE(missing.json().value(QLatin1String("error")).toString(), QStringLiteral("missing_apikey"));
    const auto wrong =
        stack->http->request(method, path, {{"apikey", "other"}, {"Authorization", bearer}}, "{}");
    QCOMPARE(wrong.status, 401);
    QCOMPARE(wrong.json().value(QLatin1String("error")).toString(), QStringLiteral("invalid_apikey"));
}

void TestDevstackBackend::rejectsBadAccessTokens_data()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto claims = [now](qint64 exp) {
        return QJsonObject{{QStringLiteral("sub"), QStringLiteral("x")}, {QStringLiteral("exp"), now + exp}};
    };
    QTest::addColumn<QString>("token");
    QTest::newRow("none") << QString();
    QTest::newRow("garbage") << QStringLiteral("not-a-token");
    QTest::newRow("other secret") << QString::fromLatin1(signJwt(claims(600), "another-secret-0123456789"));
    QTest::newRow("expired") << QString::fromLatin1(signJwt(claims(-10), kSecret));
    QTest::newRow("unknown sign-in") << QString::fromLatin1(signJwt(claims(600), kSecret));
    QTest::newRow("alg none") << QStringLiteral(
        "eyJhbGciOiJub25lIn0.eyJzdWIiOiJ4IiwiZXhwIjo5OTk5OTk5OTk5fQ.");
    QTest::newRow("public key") << QStringLiteral("test-anon-key");
}

void TestDevstackBackend::rejectsBadAccessTokens()
{
    QFETCH(QString, token);
    auto stack = startStack();
    for (const QString& path :
         {QStringLiteral("/auth/v1/user"), QStringLiteral("/functions/v1/billing-status")}) {
        const auto result = stack->http->backend("GET", path, token);
        QCOMPARE(result.status, 401);
        QCOMPARE(result.json().value(QLatin1String("error")).toString(), QStringLiteral("invalid_token"));
    }
}

void TestDevstackBackend::refreshTokensRotate()
{
    auto stack = startStack();
    const auto tokens = stack->http->signIn(QStringLiteral("demo@velnor.local"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), tokens.refreshToken}}).toJson();
    const auto refreshed =
        stack->http->backend("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {}, body);
    QCOMPARE(refreshed.status, 200);
    const QJsonObject session = refreshed.json();
    for (const char* key :
         {"access_token", "refresh_token", "expires_in", "expires_at", "token_type", "user"}) {
        QVERIFY2(session.contains(QLatin1String(key)), key);
    }
    QVERIFY(session.value(QLatin1String("refresh_token")).toString() != tokens.refreshToken);
    QCOMPARE(session.value(QLatin1String("user")).toObject().value(QLatin1String("email")).toString(),
             QStringLiteral("demo@velnor.local"));
    const QString newAccess = session.value(QLatin1String("access_token")).toString();
    QCOMPARE(stack->http->backend("GET", QStringLiteral("/auth/v1/user"), newAccess).status, 200);

    const QByteArray next = QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"),
                                                       session.value(QLatin1String("refresh_token"))}})
                                .toJson();
    QCOMPARE(stack->http->backend("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {}, next)
                 .status,
             200);
}

void TestDevstackBackend::reusedRefreshTokenEndsTheSignIn()
{
    auto stack = startStack();
    const auto tokens = stack->http->signIn(QStringLiteral("demo@velnor.local"));
    const QString path = QStringLiteral("/auth/v1/token?grant_type=refresh_token");
    const QByteArray old =
        QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), tokens.refreshToken}}).toJson();
    const auto first = stack->http->backend("POST", path, {}, old);
    QCOMPARE(first.status, 200);

    const auto reused = stack->http->backend("POST", path, {}, old);
    QCOMPARE(reused.status, 400);
    QCOMPARE(reused.json().value(QLatin1String("error")).toString(), QStringLiteral("invalid_grant"));
    QVERIFY(reused.json().value(QLatin1String("message")).toString().contains(QLatin1String("Already Used")));
    // The whole sign-in has ended: its newest tokens no longer work either.
    const QString newAccess = first.json().value(QLatin1String("access_token")).toString();
    const QByteArray newer = QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"),
                                                        first.json().value(QLatin1String("refresh_token"))}})
                                 .toJson();
    QCOMPARE(stack->http->backend("GET", QStringLiteral("/auth/v1/user"), newAccess).status, 401);
    QCOMPARE(stack->http->backend("POST", path, {}, newer).status, 400);
}

void TestDevstackBackend::logoutScopes()
{
    auto stack = startStack();
    const auto laptop = stack->http->signIn(QStringLiteral("demo@velnor.local"));
    const auto desktop = stack->http->signIn(QStringLiteral("demo@velnor.local"));
    const auto other = stack->http->signIn(QStringLiteral("other@velnor.local"));

    const auto out =
        stack->http->backend("POST", QStringLiteral("/auth/v1/logout?scope=global"), laptop.accessToken);
    QCOMPARE(out.status, 204);
    for (const auto& tokens : {laptop, desktop}) {
        QCOMPARE(stack->http->backend("GET", QStringLiteral("/auth/v1/user"), tokens.accessToken).status,
                 401);
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), tokens.refreshToken}}).toJson();
        QCOMPARE(
            stack->http->backend("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {}, body)
                .status,
            400);
    }
    QCOMPARE(stack->http->backend("GET", QStringLiteral("/auth/v1/user"), other.accessToken).status, 200);
    QCOMPARE(stack->http->backend("POST", QStringLiteral("/auth/v1/logout?scope=global"), laptop.accessToken)
                 .status,
             401);
}

void TestDevstackBackend::sessionLifecycleChargesActiveMinutes()
{
    auto stack = startStack();
    auto& http = *stack->http;
    const QString token = http.signIn(QStringLiteral("demo@velnor.local")).accessToken;

    const auto start = http.backend("POST", QStringLiteral("/functions/v1/session-start"), token);
    QCOMPARE(start.status, 200);
    const QString id = start.json().value(QLatin1String("session_id")).toString();
    QVERIFY(!id.isEmpty());
    QVERIFY(start.json().value(QLatin1String("started_at")).isString());
    QCOMPARE(start.json().value(QLatin1String("remaining_quota_minutes")).toInteger(), 600);

    stack->clock.advance(90'000);
    const auto beat = http.function(QStringLiteral("session-heartbeat"), token, id);
    QCOMPARE(beat.status, 200);
    QCOMPARE(beat.json().value(QLatin1String("active_seconds")).toInteger(), 90);
    QCOMPARE(beat.json().value(QLatin1String("remaining_quota_minutes")).toInteger(), 598);
    QCOMPARE(beat.json().value(QLatin1String("force_ended")).toBool(true), false);

    const auto pause = http.function(QStringLiteral("session-pause"), token, id);
    QCOMPARE(pause.status, 200);
    QCOMPARE(pause.json().value(QLatin1String("status")).toString(), QStringLiteral("paused"));
    QCOMPARE(pause.json().value(QLatin1String("active_seconds")).toInteger(), 90);

    stack->clock.advance(300'000); // paused time is not metered
    const auto pausedBeat = http.function(QStringLiteral("session-heartbeat"), token, id);
    QCOMPARE(pausedBeat.json().value(QLatin1String("active_seconds")).toInteger(), 90);

    const auto resume = http.function(QStringLiteral("session-resume"), token, id);
    QCOMPARE(resume.status, 200);
    QCOMPARE(resume.json().value(QLatin1String("status")).toString(), QStringLiteral("active"));

    stack->clock.advance(31'000);
    const auto end = http.function(QStringLiteral("session-end"), token, id);
    QCOMPARE(end.status, 200);
    QCOMPARE(end.json().value(QLatin1String("status")).toString(), QStringLiteral("ended"));
    QCOMPARE(end.json().value(QLatin1String("active_seconds")).toInteger(), 121);
    QCOMPARE(end.json().value(QLatin1String("used_minutes_delta")).toInteger(), 3); // 2 min 1 s rounds up
    QCOMPARE(end.json().value(QLatin1String("remaining_quota_minutes")).toInteger(), 597);
    QVERIFY(end.json().value(QLatin1String("ended_at")).isString());

    // Ending again answers the same record and charges nothing more.
    QCOMPARE(http.function(QStringLiteral("session-end"), token, id).json(), end.json());
    const auto billing = http.backend("GET", QStringLiteral("/functions/v1/billing-status"), token);
    QCOMPARE(billing.json().value(QLatin1String("used_minutes")).toInteger(), 3);
    QCOMPARE(billing.json().value(QLatin1String("remaining_minutes")).toInteger(), 597);
    QCOMPARE(http.function(QStringLiteral("session-pause"), token, id).status, 409);
}

void TestDevstackBackend::aFasterClockIsNotSetBackByARestart()
{
    // A run with a faster clock got three hours ahead of the wall clock, and stopped while a session ran.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DevstackOptions options = velnor::test::devstackTestOptions();
    options.dbPath = dir.filePath(QStringLiteral("devstack.sqlite"));
    QString id;
    {
        auto stack = startStack(options);
        const QString token = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
        stack->clock.advance(3 * 3600'000);
        const auto start = stack->http->backend("POST", QStringLiteral("/functions/v1/session-start"), token);
        QCOMPARE(start.status, 200);
        id = start.json().value(QLatin1String("session_id")).toString();
        stack->clock.advance(300'000);
        QCOMPARE(stack->http->function(QStringLiteral("session-heartbeat"), token, id).status, 200);
    }

    // Started again on its own clock at the wall clock's pace, it goes on from where the session was seen.
    Devstack devstack(options);
    QString error;
    QVERIFY2(devstack.start(&error), qPrintable(error));
    DevstackHttp http(devstack.port());
    const QString token = http.signIn(QStringLiteral("demo@velnor.local")).accessToken;
    const auto end = http.function(QStringLiteral("session-end"), token, id);
    QCOMPARE(end.status, 200);
    QVERIFY2(end.json().value(QLatin1String("active_seconds")).toInteger() >= 300,
             QJsonDocument(end.json()).toJson().constData());
    QVERIFY(end.json().value(QLatin1String("used_minutes_delta")).toInteger() >= 5); // it was 0
}

void TestDevstackBackend::onlyTheOwnerTouchesASession()
{
    auto stack = startStack();
    const QString owner = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
    const QString stranger = stack->http->signIn(QStringLiteral("other@velnor.local")).accessToken;
    const QString id = stack->http->function(QStringLiteral("session-start"), owner)
                           .json()
                           .value(QLatin1String("session_id"))
                           .toString();
    for (const char* name : {"session-heartbeat", "session-pause", "session-resume", "session-end"}) {
        const auto result = stack->http->function(QString::fromLatin1(name), stranger, id);
        QCOMPARE(result.status, 404);
        QCOMPARE(result.json().value(QLatin1String("error")).toString(), QStringLiteral("session_not_found"));
    }
    QCOMPARE(stack->http->function(QStringLiteral("session-heartbeat"), owner, id).status, 200);
}

void TestDevstackBackend::quotaExhaustion()
{
    DevstackOptions options = velnor::test::devstackTestOptions();
    options.demoMinutes = 1;
    auto stack = startStack(options);
    const QString token = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
    const QString id = stack->http->function(QStringLiteral("session-start"), token)
                           .json()
                           .value(QLatin1String("session_id"))
                           .toString();

    stack->clock.advance(75'000);
    const auto beat = stack->http->function(QStringLiteral("session-heartbeat"), token, id);
    QCOMPARE(beat.status, 200);
    QCOMPARE(beat.json().value(QLatin1String("force_ended")).toBool(), true);
    QCOMPARE(beat.json().value(QLatin1String("remaining_quota_minutes")).toInteger(), 0);
    // Charged the minute it had, not the two minutes it ran over into.
    const auto end = stack->http->function(QStringLiteral("session-end"), token, id);
    QCOMPARE(end.json().value(QLatin1String("used_minutes_delta")).toInteger(), 1);
    QCOMPARE(end.json().value(QLatin1String("active_seconds")).toInteger(), 60);

    const auto again = stack->http->function(QStringLiteral("session-start"), token);
    QCOMPARE(again.status, 402);
    QCOMPARE(again.json().value(QLatin1String("error")).toString(), QStringLiteral("quota_exhausted"));
}

void TestDevstackBackend::aStartAsTheQuotaRunsOutIsRefused()
{
    DevstackOptions options = velnor::test::devstackTestOptions();
    options.demoMinutes = 1;
    auto stack = startStack(options);
    const QString token = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
    QCOMPARE(stack->http->function(QStringLiteral("session-start"), token).status, 200);
    // The running session has just used up the minute; the start comes before the server's own
    // check has noticed.
    stack->clock.advance(61'000);
    const auto start = stack->http->function(QStringLiteral("session-start"), token);
    QCOMPARE(start.status, 402);
    QCOMPARE(start.json().value(QLatin1String("error")).toString(), QStringLiteral("quota_exhausted"));
    const auto billing = stack->http->backend("GET", QStringLiteral("/functions/v1/billing-status"), token);
    QCOMPARE(billing.json().value(QLatin1String("remaining_minutes")).toInteger(), 0);
}

void TestDevstackBackend::serverEndsOverQuotaAndSilentSessions()
{
    DevstackOptions options = velnor::test::devstackTestOptions();
    options.demoMinutes = 10;
    options.silentAfterSecs = 1;
    auto stack = startStack(options);
    const QString token = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
    const QString id = stack->http->function(QStringLiteral("session-start"), token)
                           .json()
                           .value(QLatin1String("session_id"))
                           .toString();

    // The client goes silent; meanwhile metered time runs on. Only time up to its last call counts.
    stack->clock.advance(5 * 60'000);
    QTRY_VERIFY_WITH_TIMEOUT(!stack->devstack->backend().meter().isOpen(
                                 stack->devstack->backend().auth().verify(token.toLatin1())->userId, id),
                             5000);
    const auto beat = stack->http->function(QStringLiteral("session-heartbeat"), token, id);
    QCOMPARE(beat.json().value(QLatin1String("force_ended")).toBool(), true);
    const auto billing = stack->http->backend("GET", QStringLiteral("/functions/v1/billing-status"), token);
    QCOMPARE(billing.json().value(QLatin1String("used_minutes")).toInteger(), 0);
}

void TestDevstackBackend::parallelSessionsShareTheQuota()
{
    DevstackOptions options = velnor::test::devstackTestOptions();
    options.demoPlan = QStringLiteral("free");
    options.demoMinutes = 30;
    auto stack = startStack(options);
    const QString token = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
    QStringList ids;
    for (int i = 0; i < 10; ++i) {
        const auto start = stack->http->function(QStringLiteral("session-start"), token);
        QCOMPARE(start.status, 200);
        ids << start.json().value(QLatin1String("session_id")).toString();
    }
    // Ten sessions for 2 minutes each: 20 of the 30 minutes are spoken for.
    stack->clock.advance(2 * 60'000);
    const auto beat = stack->http->function(QStringLiteral("session-heartbeat"), token, ids.first());
    QCOMPARE(beat.json().value(QLatin1String("force_ended")).toBool(), false);
    QCOMPARE(beat.json().value(QLatin1String("remaining_quota_minutes")).toInteger(), 10);

    // Two minutes more would make 40: the quota ran out a minute ago, and every session ends there.
    stack->clock.advance(2 * 60'000);
    const auto over = stack->http->function(QStringLiteral("session-heartbeat"), token, ids.last());
    QCOMPARE(over.json().value(QLatin1String("force_ended")).toBool(), true);
    QCOMPARE(stack->http->function(QStringLiteral("session-start"), token).status, 402);
    qint64 charged = 0;
    for (const QString& id : std::as_const(ids)) {
        const QJsonObject record = stack->http->function(QStringLiteral("session-end"), token, id).json();
        QCOMPARE(record.value(QLatin1String("active_seconds")).toInteger(), 180);
        charged += record.value(QLatin1String("used_minutes_delta")).toInteger();
    }
    QCOMPARE(charged, 30);
    const auto billing = stack->http->backend("GET", QStringLiteral("/functions/v1/billing-status"), token);
    QCOMPARE(billing.json().value(QLatin1String("used_minutes")).toInteger(), 30);
    QCOMPARE(billing.json().value(QLatin1String("remaining_minutes")).toInteger(), 0);
}

void TestDevstackBackend::billingStatusShape()
{
    DevstackOptions options = velnor::test::devstackTestOptions();
    options.demoPlan = QStringLiteral("free");
    options.demoMinutes = 45;
    auto stack = startStack(options);
    const QString token = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
    const auto billing = stack->http->backend("GET", QStringLiteral("/functions/v1/billing-status"), token);
    QCOMPARE(billing.status, 200);
    const QJsonObject body = billing.json();
    QCOMPARE(body.value(QLatin1String("plan_id")).toString(), QStringLiteral("free"));
    QCOMPARE(body.value(QLatin1String("plan_name")).toString(), QStringLiteral("Free"));
    QCOMPARE(body.value(QLatin1String("monthly_minutes")).toInteger(), 45);
    QCOMPARE(body.value(QLatin1String("remaining_minutes")).toInteger(), 45);
    for (const char* key : {"price_cents", "status", "used_minutes", "bonus_minutes", "current_period_end"}) {
        QVERIFY2(body.contains(QLatin1String(key)), key);
    }
    QVERIFY(body.value(QLatin1String("cancel_at_period_end")).isBool());
    QVERIFY(body.value(QLatin1String("has_payment_provider")).isBool());
    // A new account signs up on the free plan.
    const QString other = stack->http->signIn(QStringLiteral("new@velnor.local")).accessToken;
    QCOMPARE(stack->http->backend("GET", QStringLiteral("/functions/v1/billing-status"), other)
                 .json()
                 .value(QLatin1String("monthly_minutes"))
                 .toInteger(),
             30);
}

void TestDevstackBackend::referralsRow()
{
    auto stack = startStack();
    const QString token = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
    const QString other = stack->http->signIn(QStringLiteral("other@velnor.local")).accessToken;
    const QString path =
        QStringLiteral("/rest/v1/referrals?select=referral_code,%20referred_by,%20referral_count&limit=1");
    const auto mine = stack->http->backend("GET", path, token);
    QCOMPARE(mine.status, 200);
    QCOMPARE(mine.array().size(), 1);
    const QJsonObject row = mine.array().first().toObject();
    QCOMPARE(row.keys(), (QStringList{QStringLiteral("referral_code"), QStringLiteral("referral_count"),
                                      QStringLiteral("referred_by")}));
    QCOMPARE(row.value(QLatin1String("referral_code")).toString().size(), 8);
    QVERIFY(row.value(QLatin1String("referred_by")).isNull());
    QCOMPARE(row.value(QLatin1String("referral_count")).toInteger(), 0);
    const auto theirs = stack->http->backend("GET", path, other).array().first().toObject();
    QVERIFY(theirs.value(QLatin1String("referral_code")) != row.value(QLatin1String("referral_code")));

    const auto onlyCode =
        stack->http->backend("GET", QStringLiteral("/rest/v1/referrals?select=referral_code"), token);
    QCOMPARE(onlyCode.array().first().toObject().keys(), QStringList{QStringLiteral("referral_code")});
    QCOMPARE(stack->http->backend("GET", QStringLiteral("/rest/v1/referrals?select=*&limit=0"), token)
                 .array()
                 .size(),
             0);
    QCOMPARE(stack->http->backend("GET", path, QStringLiteral("test-anon-key")).array().size(), 0);
    QCOMPARE(stack->http->backend("GET", QStringLiteral("/rest/v1/referrals?select=email"), token).status,
             400);
    QCOMPARE(stack->http->backend("GET", QStringLiteral("/rest/v1/users?select=*"), token).status, 404);
}

void TestDevstackBackend::referralLinkSignsUpAReferredAccount()
{
    auto stack = startStack();
    auto& http = *stack->http;
    const QString path = QStringLiteral("/rest/v1/referrals?select=*&limit=1");
    const QString demo = http.signIn(QStringLiteral("demo@velnor.local")).accessToken;
    const QString code =
        http.backend("GET", path, demo).array().first()[QLatin1String("referral_code")].toString();

    const auto home = http.request("GET", QStringLiteral("/?ref=") + code);
    QVERIFY(home.body.contains("/login?ref=" + code.toLatin1()));
    QVERIFY(http.request("GET", QStringLiteral("/login?ref=") + code)
                .body.contains("value=\"" + code.toLatin1() + "\""));

    const auto signUp = http.request("POST", QStringLiteral("/login"),
                                     {{"Content-Type", "application/x-www-form-urlencoded"}},
                                     "email=friend%40velnor.local&ref=" + code.toLatin1());
    QCOMPARE(signUp.status, 303);
    const QString friendToken = QUrlQuery(QUrl(QString::fromLatin1(signUp.header("Location"))).fragment())
                                    .queryItemValue(QStringLiteral("access_token"));
    QCOMPARE(http.backend("GET", path, friendToken).array().first()[QLatin1String("referred_by")].toString(),
             code);
    QCOMPARE(http.backend("GET", path, demo).array().first()[QLatin1String("referral_count")].toInteger(), 1);

    // An unknown code refers no one.
    http.request("POST", QStringLiteral("/login"), {{"Content-Type", "application/x-www-form-urlencoded"}},
                 "email=stranger%40velnor.local&ref=NOPE1234");
    const QString stranger = http.signIn(QStringLiteral("stranger@velnor.local")).accessToken;
    QVERIFY(http.backend("GET", path, stranger).array().first()[QLatin1String("referred_by")].isNull());
}

void TestDevstackBackend::logsCarryNoSecrets()
{
    velnor::test::LogCapture log;
    auto stack = startStack();
    auto& http = *stack->http;
    const auto tokens = http.signIn(QStringLiteral("demo@velnor.local"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), tokens.refreshToken}}).toJson();
    const auto refreshed =
        http.backend("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {}, body);
    const QString access = refreshed.json().value(QLatin1String("access_token")).toString();
    const QString id =
        http.function(QStringLiteral("session-start"), access).json()[QLatin1String("session_id")].toString();
    http.function(QStringLiteral("session-end"), access, id);
    http.backend("POST", QStringLiteral("/auth/v1/logout?scope=global"), access);

    QVERIFY(log.lines().size() > 5);
    const QStringList secrets{tokens.accessToken,
                              tokens.refreshToken,
                              access,
                              refreshed.json().value(QLatin1String("refresh_token")).toString(),
                              QString::fromLatin1(kSecret),
                              QStringLiteral("test-anon-key")};
    for (const auto& line : log.lines()) {
        for (const QString& secret : secrets) {
            QVERIFY2(!line.message.contains(secret), qPrintable(line.message));
        }
    }
}

void TestDevstackBackend::malformedRequests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("function body not JSON")
        << QByteArray("POST") << QStringLiteral("/functions/v1/session-heartbeat") << QByteArray("{nope")
        << 400 << QStringLiteral("missing_session_id");
    QTest::newRow("session_id not a text")
        << QByteArray("POST") << QStringLiteral("/functions/v1/session-end")
        << QByteArray("{\"session_id\":5}") << 400 << QStringLiteral("missing_session_id");
    QTest::newRow("unknown session") << QByteArray("POST") << QStringLiteral("/functions/v1/session-pause")
                                     << QByteArray("{\"session_id\":\"x' OR 1=1 --\"}") << 404
                                     << QStringLiteral("session_not_found");
    QTest::newRow("unknown function") << QByteArray("POST") << QStringLiteral("/functions/v1/nope")
                                      << QByteArray("{}") << 404 << QStringLiteral("function_not_found");
    QTest::newRow("start by GET") << QByteArray("GET") << QStringLiteral("/functions/v1/session-start")
                                  << QByteArray() << 405 << QStringLiteral("method_not_allowed");
    QTest::newRow("grant without token")
        << QByteArray("POST") << QStringLiteral("/auth/v1/token?grant_type=refresh_token") << QByteArray("[]")
        << 400 << QStringLiteral("invalid_request");
    QTest::newRow("password grant") << QByteArray("POST")
                                    << QStringLiteral("/auth/v1/token?grant_type=password")
                                    << QByteArray("{}") << 400 << QStringLiteral("unsupported_grant_type");
    QTest::newRow("unknown refresh token")
        << QByteArray("POST") << QStringLiteral("/auth/v1/token?grant_type=refresh_token")
        << QByteArray("{\"refresh_token\":\"abc\"}") << 400 << QStringLiteral("invalid_grant");
    QTest::newRow("user by POST") << QByteArray("POST") << QStringLiteral("/auth/v1/user") << QByteArray("{}")
                                  << 405 << QStringLiteral("method_not_allowed");
    QTest::newRow("unknown path") << QByteArray("GET") << QStringLiteral("/nothing/here") << QByteArray()
                                  << 404 << QStringLiteral("not_found");
}

void TestDevstackBackend::malformedRequests()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    auto stack = startStack();
    const QString token = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
    const auto result = stack->http->backend(method, path, token, body);
    QCOMPARE(result.status, status);
    QCOMPARE(result.json().value(QLatin1String("error")).toString(), error);
    QVERIFY(result.header("Content-Type").startsWith("application/json"));
}

QTEST_GUILESS_MAIN(TestDevstackBackend)
#include "tst_devstack_backend.moc"
