// The sign-in session of the hosted-backend client against a local backend: setting, storing,
// refreshing (single flight, retries, rotation, rejection), automatic refresh and sign-out.
#include "ClientFixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace velnor;
using namespace velnor::test;
using namespace std::chrono_literals;

namespace {

// Path of the token endpoint, used for refreshes, reply delays and overrides, and to filter the
// recorded requests.
const QString kTokenPath = QStringLiteral("/auth/v1/token");

} // namespace

// Registers Event so that values captured in a QSignalSpy row can be read back with
// value<SupabaseAuth::Event>().
Q_DECLARE_METATYPE(velnor::SupabaseAuth::Event)

class TestSupabaseAuth : public QObject {
    Q_OBJECT

    // The timer of the automatic refresh: its ticks are counted instead of waited for.
    static QTimer* autoRefreshTimer(const ClientFixture& f)
    {
        // Takes the first direct QTimer child of the auth object; Q_ASSERT checks that it exists
        // only in debug builds.
        auto* timer = f.auth()->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        Q_ASSERT(timer);
        return timer;
    }

private Q_SLOTS:
    void setSessionChecksTheTokenAndStoresTheSession()
    {
        ClientFixture f;
        QSignalSpy events(f.auth(), &SupabaseAuth::authStateChanged);
        // The local backend issues tokens for user-1 that expire 3600 s from now.
        const auto tokens = f.backend.signIn(QStringLiteral("user-1"), 3600);
        const auto session = awaitTask(f.auth()->setSession(tokens.accessToken, tokens.refreshToken));
        QVERIFY2(session.hasValue(), qPrintable(describe(session)));
        QCOMPARE(session->accessToken, tokens.accessToken);
        QCOMPARE(session->refreshToken, tokens.refreshToken);
        QCOMPARE(session->user.id, f.backend.userId(QStringLiteral("user-1")));
        QCOMPARE(session->user.email, std::optional<QString>(QStringLiteral("ada@example.com")));
        // Two seconds of slack cover the time between the backend issuing the token and this
        // check.
        QVERIFY(qAbs(session->expiresAt - (QDateTime::currentSecsSinceEpoch() + 3600)) <= 2);

        // A token that has not expired is checked with exactly one call to /auth/v1/user, which
        // sends the access token as bearer and the anon key as apikey.
        const auto userCalls = f.backend.requests(QStringLiteral("/auth/v1/user"));
        QCOMPARE(userCalls.size(), 1);
        QCOMPARE(userCalls[0].bearer(), tokens.accessToken);
        QCOMPARE(userCalls[0].header("apikey"), f.backend.anonKey().toUtf8());

        // The stored session is JSON holding all six keys, including the user with the email the
        // backend reported.
        const QJsonObject stored = QJsonDocument::fromJson(f.storedBytes()).object();
        for (const char* key :
             {"access_token", "token_type", "expires_in", "expires_at", "refresh_token", "user"}) {
            QVERIFY2(stored.contains(QLatin1String(key)), key);
        }
        QCOMPARE(stored.value("user").toObject().value("email").toString(),
                 QStringLiteral("ada@example.com"));
        QCOMPARE(f.auth()->currentSession(), std::optional<AuthSession>(*session));
        QCOMPARE(f.auth()->currentAccessToken(), tokens.accessToken);
        // Exactly one state change, SignedIn, is emitted.
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0][0].value<SupabaseAuth::Event>(), SupabaseAuth::Event::SignedIn);
    }

    void setSessionWithAnExpiredTokenRefreshesFirst()
    {
        ClientFixture f;
        // A token that expired 60 s ago is not checked with the backend; it is refreshed first,
        // and no /auth/v1/user call is made.
        const auto tokens = f.backend.signIn(QStringLiteral("user-1"), -60);
        const auto session = awaitTask(f.auth()->setSession(tokens.accessToken, tokens.refreshToken));
        QVERIFY2(session.hasValue(), qPrintable(describe(session)));
        QVERIFY(session->accessToken != tokens.accessToken);
        QVERIFY(session->refreshToken != tokens.refreshToken);
        QCOMPARE(f.backend.refreshCount(), 1);
        // The refresh sends grant_type=refresh_token in the query and the refresh token in the
        // JSON body, and both tokens come back rotated.
        QCOMPARE(f.backend.requests(kTokenPath)[0].query.queryItemValue("grant_type"),
                 QStringLiteral("refresh_token"));
        QCOMPARE(QJsonDocument::fromJson(f.backend.requests(kTokenPath)[0].body)
                     .object()
                     .value("refresh_token")
                     .toString(),
                 tokens.refreshToken);
        QVERIFY(f.backend.requests(QStringLiteral("/auth/v1/user")).isEmpty());
        QCOMPARE(f.auth()->currentSession()->accessToken, session->accessToken);
    }

    void rejectedTokensAreNotStored_data()
    {
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        // The first row is a well-formed three-part token with an expiry an hour ahead, so only
        // the backend refuses it and the error kind is Http.
        const qint64 later = QDateTime::currentSecsSinceEpoch() + 3600;
        const QByteArray foreignPayload =
            QJsonDocument(QJsonObject{{"exp", later}}).toJson().toBase64(QByteArray::Base64UrlEncoding);
        QTest::newRow("unknown to the backend")
            << QString::fromLatin1("e30." + foreignPayload + ".c2ln") << int(BackendError::Kind::Http)
            << "Invalid or expired access token";
        // Tokens with no dots, or with no exp claim, are refused as InvalidToken rather than Http,
        // each with its own description.
        QTest::newRow("not a JWT") << "opaque-token" << int(BackendError::Kind::InvalidToken)
                                   << "Invalid access token: not a JWT";
        QTest::newRow("no expiry") << QString::fromLatin1(
                                          "e30." + QByteArray("{}").toBase64(QByteArray::Base64UrlEncoding) +
                                          ".c2ln")
                                   << int(BackendError::Kind::InvalidToken)
                                   << "Invalid access token: no expiry claim";
    }

    void rejectedTokensAreNotStored()
    {
        QFETCH(QString, accessToken);
        QFETCH(int, kind);
        QFETCH(QString, description);
        ClientFixture f;
        // Whatever the cause, nothing is written to storage and no session becomes current.
        const auto session = awaitTask(f.auth()->setSession(accessToken, QStringLiteral("rt")));
        QVERIFY(!session.hasValue());
        QCOMPARE(int(session.error().kind()), kind);
        QCOMPARE(session.error().description(), description);
        QVERIFY(f.storedBytes().isEmpty());
        QVERIFY(!f.auth()->currentSession());
    }

    void sessionIsServedFromStorageUntilItIsAboutToExpire()
    {
        ClientFixture f;
        // An hour-long session comes straight from storage with no refresh.
        const AuthSession fresh = f.signIn(3600);
        QCOMPARE(awaitTask(f.auth()->session())->accessToken, fresh.accessToken);
        QCOMPARE(f.backend.refreshCount(), 0);

        ClientFixture g;
        const AuthSession expiring = g.signIn(10); // within the 30 s margin
        // Ten seconds left falls inside the margin, so session() refreshes once and accessToken()
        // then serves the renewed token.
        const auto renewed = awaitTask(g.auth()->session());
        QVERIFY(renewed.hasValue());
        QVERIFY(renewed->accessToken != expiring.accessToken);
        QCOMPARE(g.backend.refreshCount(), 1);
        QCOMPARE(awaitTask(g.auth()->accessToken()), renewed->accessToken);
    }

    void nobodySignedIn()
    {
        // With no session, the token getters give an empty string while session() and
        // refreshSession() fail with SessionMissing, and no HTTP request is made at all.
        ClientFixture f;
        QVERIFY(!f.auth()->currentSession());
        QCOMPARE(f.auth()->currentAccessToken(), QString());
        QCOMPARE(awaitTask(f.auth()->accessToken()), QString());
        const auto session = awaitTask(f.auth()->session());
        QCOMPARE(session.error().kind(), BackendError::Kind::SessionMissing);
        QCOMPARE(session.error().description(), QStringLiteral("Auth session missing."));
        QCOMPARE(awaitTask(f.auth()->refreshSession()).error().kind(), BackendError::Kind::SessionMissing);
        QVERIFY(f.backend.http().requests().isEmpty());
    }

    void unusableStoredSessionsAreDropped_data()
    {
        // Each row breaks one requirement: truncated JSON, expires_in without expires_at, no
        // refresh_token, or an empty access_token.
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not json") << QByteArray("{\"access_token\": ");
        QTest::newRow("no expires_at")
            << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_in":3600})");
        QTest::newRow("no refresh_token") << QByteArray(R"({"access_token":"a","expires_at":9999999999})");
        QTest::newRow("empty access_token")
            << QByteArray(R"({"access_token":"","refresh_token":"r","expires_at":9999999999})");
    }

    void unusableStoredSessionsAreDropped()
    {
        QFETCH(QByteArray, stored);
        ClientFixture f;
        // The bytes are written directly through the fixture's storage; the auth must then report
        // no session and leave the key empty.
        QVERIFY(f.storage->store(QStringLiteral("supabase.auth.token"), stored).hasValue());
        QVERIFY(!f.auth()->currentSession());
        QVERIFY(f.storedBytes().isEmpty());
    }

    void refreshRotatesTheRefreshToken()
    {
        ClientFixture f;
        // Each refresh returns a new refresh token for the same user, makes it current and emits
        // TokenRefreshed.
        QSignalSpy events(f.auth(), &SupabaseAuth::authStateChanged);
        const AuthSession first = f.signIn();
        const auto second = awaitTask(f.auth()->refreshSession());
        QVERIFY(second.hasValue());
        QVERIFY(second->refreshToken != first.refreshToken);
        QCOMPARE(second->user.id, f.backend.userId(QStringLiteral("user-1")));
        QCOMPARE(f.auth()->currentSession()->refreshToken, second->refreshToken);
        QCOMPARE(events.last()[0].value<SupabaseAuth::Event>(), SupabaseAuth::Event::TokenRefreshed);
        // Each refresh uses the token the previous one left.
        const auto third = awaitTask(f.auth()->refreshSession());
        QVERIFY(third.hasValue());
        QCOMPARE(QJsonDocument::fromJson(f.backend.requests(kTokenPath).last().body)
                     .object()
                     .value("refresh_token")
                     .toString(),
                 second->refreshToken);
    }

    void concurrentRefreshesShareOneCall()
    {
        ClientFixture f;
        const AuthSession first = f.signIn(5); // expiring: session() refreshes too
        // Slow enough that every caller arrives while the first refresh is in flight.
        f.backend.setReplyDelay(kTokenPath, 200);
        // One slot per caller, empty until that caller's result arrives.
        std::vector<std::optional<Expected<AuthSession, BackendError>>> results(4);
        // Awaits one task and writes its result into its slot; the coroutines are held in a to d
        // until the test returns.
        auto collect = [](QCoro::Task<Expected<AuthSession, BackendError>> task,
                          std::optional<Expected<AuthSession, BackendError>>* out) -> QCoro::Task<> {
            auto result = co_await std::move(task);
            out->emplace(std::move(result));
        };
        auto a = collect(f.auth()->refreshSession(), &results[0]);
        auto b = collect(f.auth()->refreshSession(), &results[1]);
        auto c = collect(f.auth()->session(), &results[2]);
        // Passing the current refresh token explicitly still joins the refresh already in flight.
        auto d = collect(f.auth()->refreshSession(first.refreshToken), &results[3]);
        // QTRY_VERIFY runs the event loop until all four slots are filled.
        QTRY_VERIFY(std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }));
        // Four callers produce one token request, and every result carries the same rotated
        // refresh token.
        QCOMPARE(f.backend.refreshCount(), 1);
        for (const auto& result : results) {
            QVERIFY(result->hasValue());
            QCOMPARE(result->value().refreshToken, results[0]->value().refreshToken);
        }
    }

    void aRejectedRefreshTokenSignsOutLocally()
    {
        ClientFixture f;
        QSignalSpy events(f.auth(), &SupabaseAuth::authStateChanged);
        const AuthSession session = f.signIn();
        // Someone else already used it.
        QVERIFY(awaitTask(f.auth()->refreshSession(session.refreshToken)).hasValue());
        // Writing the old session back to storage makes the next refresh send the token that was
        // already used above.
        QVERIFY(f.storage->store(QStringLiteral("supabase.auth.token"), session.toStoredJson()).hasValue());

        const auto refreshed = awaitTask(f.auth()->refreshSession());
        QVERIFY(!refreshed.hasValue());
        // The backend answers 400 Already Used, and that rejection clears the session and emits
        // SignedOut.
        QCOMPARE(refreshed.error().statusCode(), 400);
        QCOMPARE(refreshed.error().description(), QStringLiteral("Invalid Refresh Token: Already Used"));
        QVERIFY(!f.auth()->currentSession());
        QCOMPARE(events.last()[0].value<SupabaseAuth::Event>(), SupabaseAuth::Event::SignedOut);
    }

    void refreshFailuresThatAreNotRejectionsKeepTheSession_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        // A 500 with a JSON message reports that message, and one without JSON gets the generic
        // status text; 200 replies that are broken or lack refresh_token are Decoding errors.
        QTest::newRow("500") << QByteArray(R"({"message":"database is down"})") << 500
                             << int(BackendError::Kind::Http) << "database is down";
        QTest::newRow("500 without text")
            << QByteArray("<html>oops</html>") << 500 << int(BackendError::Kind::Http)
            << "The server answered with status 500.";
        QTest::newRow("malformed")
            << QByteArray("{not json") << 200 << int(BackendError::Kind::Decoding)
            << "The reply could not be decoded: dataCorrupted: unterminated object at offset 2";
        QTest::newRow("missing key")
            << QByteArray(R"({"access_token":"a","expires_in":3600,"user":{"id":"user-1"}})") << 200
            << int(BackendError::Kind::Decoding)
            << R"(The reply could not be decoded: keyNotFound: "refresh_token")";
    }

    void refreshFailuresThatAreNotRejectionsKeepTheSession()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, kind);
        QFETCH(QString, description);
        ClientFixture f;
        const AuthSession session = f.signIn();
        // Only token requests get the row's reply; std::nullopt lets every other request through
        // to the backend as usual.
        f.backend.setOverride([=](const HttpRequest& request) -> std::optional<HttpResponse> {
            return request.path == kTokenPath ? std::optional(HttpResponse::json(status, body))
                                              : std::nullopt;
        });
        const auto refreshed = awaitTask(f.auth()->refreshSession());
        QVERIFY(!refreshed.hasValue());
        QCOMPARE(int(refreshed.error().kind()), kind);
        QCOMPARE(refreshed.error().description(), description);
        QCOMPARE(f.backend.requests(kTokenPath).size(), 1); // not retried
        // These failures do not count as a rejection, so the session stays current.
        QCOMPARE(f.auth()->currentSession(), std::optional<AuthSession>(session));
    }

    void refreshRetriesGatewayErrorsAndNetworkFailures()
    {
        ClientFixture f;
        f.signIn();
        int failures = 0;
        // Token requests one and three get 503 and request two is dropped; from the fourth on,
        // failures is 3 and the backend answers normally.
        f.backend.setOverride([&](const HttpRequest& request) -> std::optional<HttpResponse> {
            if (request.path != kTokenPath || failures >= 3) {
                return std::nullopt;
            }
            ++failures;
            return failures == 2 ? HttpResponse::drop() : HttpResponse::json(503, R"({"message":"busy"})");
        });
        const auto refreshed = awaitTask(f.auth()->refreshSession());
        QVERIFY2(refreshed.hasValue(), qPrintable(describe(refreshed)));
        // Three failed attempts plus the successful one make four token requests.
        QCOMPARE(f.backend.requests(kTokenPath).size(), 4);
    }

    void refreshRetriesAreBounded()
    {
        ClientFixture f;
        const AuthSession session = f.signIn();
        f.backend.setOverride([](const HttpRequest& request) -> std::optional<HttpResponse> {
            // Every token request gets a 504 with an empty body.
            return request.path == kTokenPath ? std::optional(HttpResponse::json(504, {})) : std::nullopt;
        });
        QElapsedTimer timer;
        timer.start();
        const auto refreshed = awaitTask(f.auth()->refreshSession());
        QCOMPARE(refreshed.error().statusCode(), 504);
        // 20, 40, 80, 160 ms fit in the 500 ms budget; the next delay would not.
        QCOMPARE(f.backend.requests(kTokenPath).size(), 5);
        // The 2000 ms cap only guards against retrying without end and sits well above the delays.
        QVERIFY(timer.elapsed() < 2000);
        // Running out of retries still keeps the session.
        QCOMPARE(f.auth()->currentSession(), std::optional<AuthSession>(session));
    }

    void requestsTimeOut()
    {
        // Requests in this fixture time out after 300 ms, and hang() never answers, so the request
        // made by setSession runs into the timeout.
        ClientFixture f(ClientFixture::quietAuthOptions(), 300ms);
        const auto tokens = f.backend.signIn(QStringLiteral("user-1"));
        f.backend.setOverride(
            [](const HttpRequest&) -> std::optional<HttpResponse> { return HttpResponse::hang(); });
        const auto session = awaitTask(f.auth()->setSession(tokens.accessToken, tokens.refreshToken));
        QCOMPARE(session.error().kind(), BackendError::Kind::Timeout);
        QCOMPARE(session.error().description(), QStringLiteral("The request timed out."));
        // A timed-out check leaves no session behind.
        QVERIFY(!f.auth()->currentSession());
    }

    void aRefreshOvertakenBySignOutStoresNothing()
    {
        ClientFixture f;
        f.signIn();
        // The refresh is slow: answer it only after sign-out.
        f.backend.setOverride([&f](const HttpRequest& request) -> std::optional<HttpResponse> {
            if (request.path != kTokenPath) {
                return std::nullopt;
            }
            // The reply carries fresh tokens but arrives 300 ms later, after the signOut below has
            // finished.
            return HttpResponse::json(
                       200, R"({"access_token":"late","refresh_token":"late-rt","expires_in":3600})")
                .delayed(300);
        });
        std::optional<Expected<AuthSession, BackendError>> refreshed;
        // The immediately invoked coroutine starts the refresh and stores its outcome; pending
        // holds it until the test returns.
        auto pending = [](SupabaseAuth* auth,
                          std::optional<Expected<AuthSession, BackendError>>* out) -> QCoro::Task<> {
            auto result = co_await auth->refreshSession();
            out->emplace(std::move(result));
        }(f.auth(), &refreshed);
        // Waiting until the token request is recorded makes sure signOut runs while the refresh is
        // in flight.
        QTRY_COMPARE(f.backend.requests(kTokenPath).size(), 1);
        QVERIFY(awaitTask(f.auth()->signOut()).hasValue());
        QTRY_VERIFY(refreshed.has_value());
        QVERIFY(!refreshed->hasValue());
        // The late reply is discarded: the refresh reports SessionMissing and no session is
        // restored.
        QCOMPARE(refreshed->error().kind(), BackendError::Kind::SessionMissing);
        QVERIFY(!f.auth()->currentSession());
    }

    void refreshesAndNewSessionsDoNotOverwriteEachOther()
    {
        ClientFixture f;
        const AuthSession first = f.signIn();
        // Token replies take 300 ms, which leaves room for setSession to run while a refresh is
        // pending.
        f.backend.setReplyDelay(kTokenPath, 300);
        std::optional<Expected<AuthSession, BackendError>> refreshed;
        auto pending = [](SupabaseAuth* auth,
                          std::optional<Expected<AuthSession, BackendError>>* out) -> QCoro::Task<> {
            auto result = co_await auth->refreshSession();
            out->emplace(std::move(result));
        }(f.auth(), &refreshed);
        QTRY_COMPARE(f.backend.requests(kTokenPath).size(), 1);

        // A callback with tokens the backend rejects does not throw away the refresh in flight...
        const auto foreign =
            f.backend.makeAccessToken(QStringLiteral("nobody"), QDateTime::currentSecsSinceEpoch() + 3600);
        // Appending 'x' gives a token the backend refuses, so this setSession fails.
        QVERIFY(
            !awaitTask(f.auth()->setSession(foreign + QStringLiteral("x"), QStringLiteral("rt"))).hasValue());
        QTRY_VERIFY(refreshed.has_value());
        // The failed setSession did not cancel the refresh, and the refresh's tokens became
        // current.
        QVERIFY(refreshed->hasValue());
        QCOMPARE(f.auth()->currentSession()->refreshToken, refreshed->value().refreshToken);

        // ...while a new session that lands first wins over a refresh of the old one.
        f.backend.setReplyDelay(kTokenPath, 300);
        // The slot is cleared so that the second refresh's result can be waited for in the same
        // way.
        refreshed.reset();
        auto again = [](SupabaseAuth* auth,
                        std::optional<Expected<AuthSession, BackendError>>* out) -> QCoro::Task<> {
            auto result = co_await auth->refreshSession();
            out->emplace(std::move(result));
        }(f.auth(), &refreshed);
        // Two recorded token requests mean the second refresh is now in flight.
        QTRY_COMPARE(f.backend.requests(kTokenPath).size(), 2);
        const auto next = f.backend.signIn(QStringLiteral("user-1"));
        // This setSession finishes before the delayed refresh, and once the refresh lands the new
        // session is still the current one.
        QVERIFY(awaitTask(f.auth()->setSession(next.accessToken, next.refreshToken)).hasValue());
        QTRY_VERIFY(refreshed.has_value());
        QCOMPARE(f.auth()->currentSession()->accessToken, next.accessToken);
        // The two sign-ins produced different tokens, so the check above can tell them apart.
        QVERIFY(first.accessToken != next.accessToken);
    }

    void signOutEndsTheSessionEverywhere()
    {
        ClientFixture f;
        QSignalSpy events(f.auth(), &SupabaseAuth::authStateChanged);
        const AuthSession session = f.signIn();
        QVERIFY(awaitTask(f.auth()->signOut()).hasValue());
        // Sign-out sends one POST to /auth/v1/logout with scope=global and the old access token,
        // then drops the session and its stored file and emits SignedOut.
        const auto calls = f.backend.requests(QStringLiteral("/auth/v1/logout"));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].method, QByteArray("POST"));
        QCOMPARE(calls[0].query.queryItemValue("scope"), QStringLiteral("global"));
        QCOMPARE(calls[0].bearer(), session.accessToken);
        QVERIFY(!f.auth()->currentSession());
        QVERIFY(!QFile::exists(f.storage->filePath(QStringLiteral("supabase.auth.token"))));
        QCOMPARE(events.last()[0].value<SupabaseAuth::Event>(), SupabaseAuth::Event::SignedOut);
        // The backend revoked the refresh token.
        QCOMPARE(awaitTask(f.auth()->refreshSession(session.refreshToken)).error().statusCode(), 400);
    }

    void signOutRemovesTheSessionEvenWhenTheCallFails()
    {
        ClientFixture f;
        f.signIn();
        // Every request is dropped, so the logout call fails with a Network error, yet the local
        // session is still removed.
        f.backend.setOverride(
            [](const HttpRequest&) -> std::optional<HttpResponse> { return HttpResponse::drop(); });
        const auto result = awaitTask(f.auth()->signOut());
        QCOMPARE(result.error().kind(), BackendError::Kind::Network);
        QVERIFY(!f.auth()->currentSession());
    }

    void automaticRefreshRenewsATokenAboutToExpire()
    {
        AuthOptions options = ClientFixture::quietAuthOptions();
        options.autoRefreshToken = true;
        // The timer ticks every 50 ms, and a token with 60 s left is inside the 90 s threshold.
        options.autoRefreshTick = 50ms;
        ClientFixture f(options);
        QSignalSpy events(f.auth(), &SupabaseAuth::authStateChanged);
        const AuthSession session = f.signIn(60); // within the 90 s threshold
        // QTRY_VERIFY waits until a tick has replaced the access token.
        QTRY_VERIFY(f.auth()->currentSession() &&
                    f.auth()->currentSession()->accessToken != session.accessToken);
        // Several more ticks: the new token lasts an hour, nothing more happens.
        QSignalSpy ticks(autoRefreshTimer(f), &QTimer::timeout);
        // The spy is attached after the refresh, so all four of these ticks come later, and
        // refreshCount stays at one.
        QTRY_VERIFY(ticks.size() >= 4);
        QCOMPARE(f.backend.refreshCount(), 1);
        QCOMPARE(events.last()[0].value<SupabaseAuth::Event>(), SupabaseAuth::Event::TokenRefreshed);
    }

    void automaticRefreshLeavesAFreshTokenAlone()
    {
        AuthOptions options = ClientFixture::quietAuthOptions();
        options.autoRefreshToken = true;
        options.autoRefreshTick = 30ms;
        ClientFixture f(options);
        // An hour-long token is outside the threshold, so five ticks at 30 ms pass without a
        // refresh.
        f.signIn(3600);
        QSignalSpy ticks(autoRefreshTimer(f), &QTimer::timeout);
        QTRY_VERIFY(ticks.size() >= 5);
        QCOMPARE(f.backend.refreshCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSupabaseAuth)
#include "tst_supabaseauth.moc"
