// Edge functions and table reads of the hosted-backend client: what goes on the wire, whose token
// it carries, and how replies outside 2xx, malformed replies and dead servers come back.
#include "ClientFixture.h"
#include "LogCapture.h"
#include "account/BackendHttp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velnor;
using namespace velnor::test;
using namespace std::chrono_literals;

// Each test slot builds its own ClientFixture, so no sign-in, recorded request or function handler
// carries over from one test to the next. Each slot ending in _data feeds rows to the slot of the
// same name without that suffix.
class TestSupabaseClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void functionsCarryTheSignedInUsersToken()
    {
        ClientFixture f;
        const AuthSession session = f.signIn();
        f.backend.setFunction(QStringLiteral("echo"),
                              [](const HttpRequest&) { return HttpResponse::json(200, R"({"ok":true})"); });
        FunctionInvokeOptions options;
        options.body = QJsonObject{{"session_id", "s-1"}};
        // awaitTask runs the event loop until the call finishes, and the reply then holds either
        // the raw body bytes or a BackendError. describe turns a failed reply into readable text
        // for the failure message.
        const auto reply = awaitTask(f.client->invoke(QStringLiteral("echo"), options));
        QVERIFY2(reply.hasValue(), qPrintable(describe(reply)));
        QCOMPARE(*reply, QByteArray(R"({"ok":true})"));

        // value(0) gives a default HttpRequest when nothing was recorded, so a missing call fails
        // the comparisons below instead of indexing out of range.
        const HttpRequest request = f.backend.requests(QStringLiteral("/functions/v1/echo")).value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        // Two credentials travel separately: the session's access token goes in the bearer, and
        // the public key always goes in apikey.
        QCOMPARE(request.bearer(), session.accessToken);
        QCOMPARE(request.header("apikey"), f.backend.anonKey().toUtf8());
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), QJsonObject({{"session_id", "s-1"}}));
    }

    void functionsWithoutBodyOrWithAnotherMethod()
    {
        ClientFixture f;
        f.signIn();
        f.backend.setFunction(QStringLiteral("f"),
                              [](const HttpRequest&) { return HttpResponse::json(200, "{}"); });
        // Without options the call is a POST with an empty body, and the content-type header is
        // checked to be absent when there is no body.
        QVERIFY(awaitTask(f.client->invoke(QStringLiteral("f"))).hasValue());
        FunctionInvokeOptions get;
        get.method = "GET";
        QVERIFY(awaitTask(f.client->invoke(QStringLiteral("f"), get)).hasValue());
        const auto requests = f.backend.requests(QStringLiteral("/functions/v1/f"));
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QVERIFY(requests[0].body.isEmpty());
        QVERIFY(requests[0].header("content-type").isEmpty());
        QCOMPARE(requests[1].method, QByteArray("GET"));
    }

    void nobodySignedInSendsThePublicKey()
    {
        ClientFixture f;
        f.backend.setFunction(QStringLiteral("f"),
                              [](const HttpRequest&) { return HttpResponse::json(200, "{}"); });
        QVERIFY(awaitTask(f.client->invoke(QStringLiteral("f"))).hasValue());
        // With no session there is no user token, so the public key takes the bearer's place as
        // well.
        QCOMPARE(f.backend.requests(QStringLiteral("/functions/v1/f"))[0].bearer(), f.backend.anonKey());
    }

    // A bearer or key with a line break would add header lines of the sender's choosing: such a request
    // is refused before anything is sent.
    void headerValuesWithLineBreaksAreNeverSent_data()
    {
        QTest::addColumn<QString>("bearer");
        QTest::addColumn<QString>("anonKey");
        QTest::newRow("CR LF in the bearer") << "a.b.c\r\nX-Injected: yes"
                                             << "";
        QTest::newRow("bare LF in the bearer") << "a.b.c\nX-Injected: yes"
                                               << "";
        QTest::newRow("NUL in the bearer") << QStringLiteral("a.b.c") + QChar(0) + QStringLiteral("x") << "";
        QTest::newRow("CR in the public key") << "a.b.c"
                                              << "key\rX-Injected: yes";
    }
    void headerValuesWithLineBreaksAreNeverSent()
    {
        QFETCH(QString, bearer);
        QFETCH(QString, anonKey);
        ClientFixture f;
        BackendEndpoint endpoint;
        endpoint.baseURL = f.backend.url();
        // An empty anonKey column means the fixture's own key is used, so each row has exactly one
        // bad value: the bearer in three rows, the key in the last.
        endpoint.anonKey = anonKey.isEmpty() ? f.backend.anonKey() : anonKey;
        // The helper is called directly, without the client, so the check holds for every caller
        // of sendBackendRequest and not only for invoke.
        const auto reply =
            awaitTask(sendBackendRequest(endpoint, "GET", endpoint.url(QStringLiteral("/auth/v1/user")),
                                         bearer, std::nullopt, CancellationToken()));
        QVERIFY(!reply);
        QCOMPARE(reply.error().kind(), BackendError::Kind::UnsafeHeader);
        // The whole server log is checked, not just one path, so no request at all may have left.
        QVERIFY(f.backend.http().requests().isEmpty());
    }

    void anExpiredTokenIsRefreshedBeforeTheCall()
    {
        ClientFixture f;
        const AuthSession old = f.signIn(5);
        f.backend.setFunction(QStringLiteral("f"),
                              [](const HttpRequest&) { return HttpResponse::json(200, "{}"); });
        QVERIFY(awaitTask(f.client->invoke(QStringLiteral("f"))).hasValue());
        const QString sent = f.backend.requests(QStringLiteral("/functions/v1/f"))[0].bearer();
        // The call must carry the token obtained by the refresh, and exactly one refresh may
        // happen for the single call.
        QVERIFY(sent != old.accessToken);
        QCOMPARE(sent, f.auth()->currentAccessToken());
        QCOMPARE(f.backend.refreshCount(), 1);
    }

    void functionReplyOutside2xxCarriesStatusAndBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        // The expected description is the fixed prefix, the status, a space and the body. When the
        // body is empty, as in the 500 row, the space and body are dropped.
        QTest::newRow("402")
            << 402 << QByteArray(R"({"error":"quota_exhausted"})")
            << R"(Edge Function returned a non-2xx status code: 402 {"error":"quota_exhausted"})";
        QTest::newRow("401") << 401 << QByteArray(R"({"msg":"invalid JWT"})")
                             << R"(Edge Function returned a non-2xx status code: 401 {"msg":"invalid JWT"})";
        QTest::newRow("500 empty") << 500 << QByteArray()
                                   << "Edge Function returned a non-2xx status code: 500";
    }

    void functionReplyOutside2xxCarriesStatusAndBody()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        ClientFixture f;
        f.backend.setFunction(QStringLiteral("f"),
                              [=](const HttpRequest&) { return HttpResponse::json(status, body); });
        const auto reply = awaitTask(f.client->invoke(QStringLiteral("f")));
        QVERIFY(!reply.hasValue());
        QCOMPARE(reply.error().kind(), BackendError::Kind::Http);
        QCOMPARE(reply.error().statusCode(), status);
        QCOMPARE(reply.error().body(), body);
        QCOMPARE(reply.error().description(), description);
    }

    void hugeErrorPagesAreCutInTheDescription()
    {
        ClientFixture f;
        // The page is 16 + 5000 = 5016 bytes. The description must keep its start but stay under
        // 1100 characters, while body() still returns all 5016 bytes.
        const QByteArray page = "quota_exhausted " + QByteArray(5000, 'x');
        f.backend.setFunction(QStringLiteral("f"),
                              [=](const HttpRequest&) { return HttpResponse::text(502, page); });
        const auto reply = awaitTask(f.client->invoke(QStringLiteral("f")));
        QVERIFY(reply.error().description().size() < 1100);
        QVERIFY(reply.error().description().contains(QStringLiteral("quota_exhausted")));
        QCOMPARE(reply.error().body(), page);
    }

    // Another server on the backend's port answers with its own error page.
    void aWebPageInsteadOfAReplyIsNamedByStatusAndHost()
    {
        ClientFixture f;
        const QByteArray page = "<!DOCTYPE HTML>\n<html><head><title>Error response</title></head>\n<body>"
                                "<h1>Error response</h1><p>Error code: 501</p></body></html>\n";
        f.backend.setFunction(QStringLiteral("f"),
                              [=](const HttpRequest&) { return HttpResponse::text(501, page); });
        velnor::test::LogCapture log;
        const auto reply = awaitTask(f.client->invoke(QStringLiteral("f")));
        QVERIFY(!reply.hasValue());
        const QString description = reply.error().description();
        // A text reply that is not JSON is described by status and host:port, with no markup
        // quoted. The page itself is kept in body() and written in full to the log.
        QVERIFY2(description.startsWith(QStringLiteral("HTTP 501 from 127.0.0.1:")) &&
                     !description.contains('<'),
                 qPrintable(description));
        QCOMPARE(reply.error().body(), page);
        bool logged = false;
        for (const velnor::test::LogLine& line : log.lines()) {
            // The flag latches with ||, so any one captured line with the markup is enough.
            logged = logged || line.message.contains(QStringLiteral("<h1>Error response</h1>"));
        }
        QVERIFY(logged);
    }

    void deadAndSlowServers()
    {
        // One fixture serves both failures. A handler that never answers must end as Timeout, and
        // one that drops the connection must end as Network.
        ClientFixture f(ClientFixture::quietAuthOptions(), 300ms);
        f.backend.setFunction(QStringLiteral("hang"),
                              [](const HttpRequest&) { return HttpResponse::hang(); });
        f.backend.setFunction(QStringLiteral("drop"),
                              [](const HttpRequest&) { return HttpResponse::drop(); });
        QCOMPARE(awaitTask(f.client->invoke(QStringLiteral("hang"))).error().kind(),
                 BackendError::Kind::Timeout);
        const auto dropped = awaitTask(f.client->invoke(QStringLiteral("drop")));
        QCOMPARE(dropped.error().kind(), BackendError::Kind::Network);
        QVERIFY(dropped.error().description().startsWith(QStringLiteral("Network error: ")));

        // Nothing listens on the port any more.
        SupabaseClientOptions options;
        options.url = QUrl(QStringLiteral("http://127.0.0.1:1"));
        options.anonKey = QStringLiteral("k");
        options.storage = f.storage;
        options.auth = ClientFixture::quietAuthOptions();
        // The client shares the fixture's storage but points at a port with nothing behind it. A
        // refused connection gives the same Network kind as a dropped one.
        SupabaseClient nowhere(options);
        QCOMPARE(awaitTask(nowhere.invoke(QStringLiteral("f"))).error().kind(), BackendError::Kind::Network);
    }

    void cancellingEndsTheCallsInFlightAndNotTheLaterOnes()
    {
        ClientFixture f;
        f.signIn();
        f.backend.setFunction(QStringLiteral("hang"),
                              [](const HttpRequest&) { return HttpResponse::hang(); });
        f.backend.setFunction(QStringLiteral("ok"),
                              [](const HttpRequest&) { return HttpResponse::json(200, "{}"); });
        // The task starts without being awaited. QTRY then waits until the server has seen the
        // hanging request, so the cancel hits a call that is really in flight.
        auto waiting = f.client->invoke(QStringLiteral("hang"));
        QTRY_VERIFY(!f.backend.requests(QStringLiteral("/functions/v1/hang")).isEmpty());
        f.client->cancelPendingRequests();
        QCOMPARE(awaitTask(std::move(waiting)).error().kind(), BackendError::Kind::Cancelled);
        // Cancelling leaves the client usable: a call started afterwards still succeeds.
        QVERIFY(awaitTask(f.client->invoke(QStringLiteral("ok"))).hasValue());
    }

    void functionNamesStayOnePathSegment()
    {
        ClientFixture f;
        (void)awaitTask(f.client->invoke(QStringLiteral("../auth/v1/logout")));
        QCOMPARE(f.backend.http().requests().size(), 1);
        QCOMPARE(f.backend.http().requests()[0].path, QStringLiteral("/functions/v1/../auth/v1/logout"));
        QVERIFY(f.backend.requests(QStringLiteral("/auth/v1/logout")).isEmpty());
    }

    void selectReadsRows()
    {
        ClientFixture f;
        const AuthSession session = f.signIn();
        f.backend.setTable(QStringLiteral("referrals"), [](const HttpRequest&) {
            return HttpResponse::json(200,
                                      R"([{"referral_code":"ADA1","referred_by":null,"referral_count":2}])");
        });
        // The column list has spaces after its commas, and the request must carry it compacted in
        // select, with the row limit sent as limit=1.
        const auto rows = awaitTask(f.client->select(
            QStringLiteral("referrals"), QStringLiteral("referral_code, referred_by, referral_count"), 1));
        QVERIFY2(rows.hasValue(), qPrintable(describe(rows)));
        QCOMPARE(rows->size(), 1);
        QCOMPARE(rows->at(0).toObject().value("referral_code").toString(), QStringLiteral("ADA1"));
        // Table reads use the /rest/v1/<table> path and the signed-in user's bearer, just like
        // functions.
        const HttpRequest request = f.backend.requests(QStringLiteral("/rest/v1/referrals"))[0];
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.query.queryItemValue("select"),
                 QStringLiteral("referral_code,referred_by,referral_count"));
        QCOMPARE(request.query.queryItemValue("limit"), QStringLiteral("1"));
        QCOMPARE(request.bearer(), session.accessToken);
    }

    void selectFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        // A failing table read takes its description from the reply's message field plus the
        // status. Replies with status 200 still fail when they are not a JSON array, and the
        // decode failure is named.
        QTest::newRow("401") << 401 << QByteArray(R"({"message":"JWT expired"})")
                             << "JWT expired (status 401)";
        QTest::newRow("not an array")
            << 200 << QByteArray(R"({"referral_code":"x"})")
            << "The reply could not be decoded: typeMismatch: the reply is not a JSON array";
        QTest::newRow("not json")
            << 200 << QByteArray("<html>")
            << "The reply could not be decoded: dataCorrupted: illegal value at offset 1";
    }

    void selectFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        ClientFixture f;
        // The handler answers with the row's status and body for any request to table t, so only
        // the decoding of the reply differs between rows.
        f.backend.setTable(QStringLiteral("t"),
                           [=](const HttpRequest&) { return HttpResponse::json(status, body); });
        const auto rows = awaitTask(f.client->select(QStringLiteral("t"), QStringLiteral("a"), 1));
        QVERIFY(!rows.hasValue());
        QCOMPARE(rows.error().description(), description);
    }

    void columnLists_data()
    {
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("cleaned");
        // Spaces and tabs around names are dropped, but a quoted name keeps its inner space.
        QTest::newRow("spaces") << " a, b ,\tc "
                                << "a,b,c";
        QTest::newRow("quoted") << R"(a, "b c", d)"
                                << R"(a,"b c",d)";
    }

    void columnLists()
    {
        QFETCH(QString, columns);
        QFETCH(QString, cleaned);
        // cleanColumnList is a free function, so it is checked without a fixture or server.
        QCOMPARE(cleanColumnList(columns), cleaned);
    }
};

// The tests need an event loop for the awaited tasks but no GUI, so they run under a core
// application.
QTEST_GUILESS_MAIN(TestSupabaseClient)
#include "tst_supabaseclient.moc"
