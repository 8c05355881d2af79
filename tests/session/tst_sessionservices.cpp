// The session and billing services over a local backend: methods, bodies, strict reply decoding,
// errors passed on, and the "→" / "←" lines of the Edge log.
#include "ClientFixture.h"
#include "LogCapture.h"
#include "session/SupabaseBillingService.h"
#include "session/SupabaseSessionService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velnor;
using namespace velnor::test;
using namespace std::chrono_literals;

namespace {

// Log category under which the services write their "→" request and "←" result lines; every log
// comparison below filters LogCapture by it.
const QString kEdge = QStringLiteral("com.velnor.app.Edge");

// A complete billing reply with every key present, so the decoding rows can build variants by
// removing or replacing exactly one key; its numbers agree with each other (600 - 42 + 30 = 588
// remaining).
const QByteArray kBilling = R"({"plan_id":"pro","plan_name":"Pro","price_cents":1900,"status":"active",
    "monthly_minutes":600,"used_minutes":42,"bonus_minutes":30,"remaining_minutes":588,
    "current_period_end":"2026-01-01T00:00:00Z","cancel_at_period_end":false,"has_payment_provider":true})";

// Parses the JSON, drops one key and re-serialises it compactly; the input must be an object,
// since invalid JSON or an array yields an empty object and so "{}", and removing an absent key
// leaves the object unchanged.
QByteArray withoutKey(const QByteArray& json, const char* key)
{
    QJsonObject object = QJsonDocument::fromJson(json).object();
    object.remove(QLatin1String(key));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Like withoutKey, but insert replaces any existing value, so a key can be turned into null, a
// string or a fraction to provoke a specific decoding error.
QByteArray withValue(const QByteArray& json, const char* key, const QJsonValue& value)
{
    QJsonObject object = QJsonDocument::fromJson(json).object();
    object.insert(QLatin1String(key), value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Each test builds its own ClientFixture and LogCapture, so no backend stubs, requests or log
// lines carry over between tests; the _data slots feed rows to the test slot of the same name.
class TestSessionServices : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Happy path: drives start, heartbeat, pause, resume and end in that order against fixed stub
    // replies, then checks the decoded fields, the recorded requests and the exact log sequence.
    void aWholeSessionGoesOverTheWire()
    {
        ClientFixture f;
        // The returned session's access token is compared later with the bearer header of the
        // start request.
        const AuthSession session = f.signIn();
        // Stubs are registered before any call; each returns a fixed reply, so every value checked
        // below comes straight from these bodies.
        f.backend.setFunction("session-start", [](const HttpRequest&) {
            return HttpResponse::json(200, R"({"session_id":"s-1","started_at":"2026-12-13T01:00:00Z",
                "remaining_quota_minutes":120,"plan":"free"})");
        });
        f.backend.setFunction("session-heartbeat", [](const HttpRequest&) {
            return HttpResponse::json(
                200, R"({"active_seconds":30,"remaining_quota_minutes":119,"force_ended":false})");
        });
        f.backend.setFunction("session-pause", [](const HttpRequest&) {
            return HttpResponse::json(200, R"({"status":"paused","active_seconds":31})");
        });
        f.backend.setFunction("session-resume", [](const HttpRequest&) {
            return HttpResponse::json(200, R"({"status":"active"})");
        });
        f.backend.setFunction("session-end", [](const HttpRequest&) {
            return HttpResponse::json(200, R"({"status":"ended","active_seconds":61,"used_minutes_delta":2,
                "ended_at":"2026-12-13T01:02:00Z","remaining_quota_minutes":118})");
        });
        // Set up before the first call, so the expected log list begins with the session-start
        // request line.
        LogCapture log;
        SupabaseSessionService service(f.client.get());

        // awaitTask returns the finished result, which exposes hasValue/error and dereferences to
        // the decoded reply.
        const auto started = awaitTask(service.startSession());
        // describe(started) is printed on failure, so a decoding or transport error shows its text
        // instead of a bare false.
        QVERIFY2(started.hasValue(), qPrintable(describe(started)));
        QCOMPARE(started->sessionId, QStringLiteral("s-1"));
        QCOMPARE(started->startedAt, QStringLiteral("2026-12-13T01:00:00Z"));
        QCOMPARE(started->remainingQuotaMinutes, 120);

        const auto beat = awaitTask(service.heartbeat(QStringLiteral("s-1")));
        QVERIFY(beat.hasValue());
        QCOMPARE(beat->activeSeconds, 30);
        QCOMPARE(beat->remainingQuotaMinutes, 119);
        QCOMPARE(beat->forceEnded, false);
        const auto paused = awaitTask(service.pauseSession(QStringLiteral("s-1")));
        QCOMPARE(paused->status, QStringLiteral("paused"));
        QCOMPARE(paused->activeSeconds, 31);
        // The resume stub replies with only a status, so that is the only field checked.
        QCOMPARE(awaitTask(service.resumeSession(QStringLiteral("s-1")))->status, QStringLiteral("active"));
        const auto ended = awaitTask(service.endSession(QStringLiteral("s-1")));
        QVERIFY(ended.hasValue());
        QCOMPARE(ended->status, QStringLiteral("ended"));
        QCOMPARE(ended->activeSeconds, 61);
        QCOMPARE(ended->usedMinutesDelta, 2);
        QCOMPARE(ended->endedAt, QStringLiteral("2026-12-13T01:02:00Z"));
        QCOMPARE(ended->remainingQuotaMinutes, 118);

        // Every call is a POST with the user's token; start has no fields, the others the identifier.
        const HttpRequest start = f.backend.requests("/functions/v1/session-start").value(0);
        QCOMPARE(start.method, QByteArray("POST"));
        QVERIFY(start.body.isEmpty());
        QCOMPARE(start.bearer(), session.accessToken);
        // value(0) yields a default HttpRequest when nothing was recorded, so a missing call fails
        // the method comparison instead of crashing.
        for (const char* name : {"session-heartbeat", "session-pause", "session-resume", "session-end"}) {
            const HttpRequest request = f.backend.requests(QStringLiteral("/functions/v1/") + name).value(0);
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.header("content-type"), QByteArray("application/json"));
            // Compared as a parsed object, so key order and whitespace in the sent body do not
            // matter.
            QCOMPARE(QJsonDocument::fromJson(request.body).object(), QJsonObject({{"session_id", "s-1"}}));
        }

        // Exact order and text of the info lines: a body-less request logs "{(none)}", and each
        // "→" line is followed by its "← … OK" line before the next call starts.
        QCOMPARE(log.messages(kEdge, QtInfoMsg), (QStringList{
                                                     "→ session-start body={(none)}",
                                                     "← session-start OK",
                                                     "→ session-heartbeat body={session_id=s-1}",
                                                     "← session-heartbeat OK",
                                                     "→ session-pause body={session_id=s-1}",
                                                     "← session-pause OK",
                                                     "→ session-resume body={session_id=s-1}",
                                                     "← session-resume OK",
                                                     "→ session-end body={session_id=s-1}",
                                                     "← session-end OK",
                                                 }));
        // A successful run must write no critical lines at all.
        QVERIFY(log.messages(kEdge, QtCriticalMsg).isEmpty());
    }

    // Each row makes session-start reply with one status and body and gives the exact error
    // description expected; good is a valid start reply that the 200 rows mutate one key at a
    // time.
    void failuresArePassedOnAndLogged_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        const QByteArray good = R"({"session_id":"s","started_at":"t","remaining_quota_minutes":5})";
        // For a non-2xx status the description carries the status code and the raw body verbatim,
        // as the non-JSON 500 row shows.
        QTest::newRow("402 quota")
            << 402 << QByteArray(R"({"error":"quota_exhausted"})")
            << R"(Edge Function returned a non-2xx status code: 402 {"error":"quota_exhausted"})";
        QTest::newRow("401") << 401 << QByteArray(R"({"msg":"invalid JWT"})")
                             << R"(Edge Function returned a non-2xx status code: 401 {"msg":"invalid JWT"})";
        QTest::newRow("500") << 500 << QByteArray("internal")
                             << "Edge Function returned a non-2xx status code: 500 internal";
        // A missing key and a null value give different error kinds, keyNotFound and
        // valueNotFound.
        QTest::newRow("missing key")
            << 200 << withoutKey(good, "remaining_quota_minutes")
            << R"(The reply could not be decoded: keyNotFound: "remaining_quota_minutes")";
        QTest::newRow("null") << 200 << withValue(good, "session_id", QJsonValue::Null)
                              << R"(The reply could not be decoded: valueNotFound: "session_id" is null)";
        // Both a numeric string and 5.5 are rejected as non-integers, so a JSON number must have
        // no fractional part to decode as an int.
        QTest::newRow("wrong type")
            << 200 << withValue(good, "remaining_quota_minutes", "5")
            << R"(The reply could not be decoded: typeMismatch: "remaining_quota_minutes" is not an integer)";
        QTest::newRow("fraction")
            << 200 << withValue(good, "remaining_quota_minutes", 5.5)
            << R"(The reply could not be decoded: typeMismatch: "remaining_quota_minutes" is not an integer)";
        // The identifier goes into a header of the relay request: a line break would add headers.
        const QString controlCharacter = QStringLiteral(
            R"(The reply could not be decoded: dataCorrupted: "session_id" contains a control character)");
        // Every control-character variant yields the same description, including a lone LF with no
        // CR.
        QTest::newRow("session id with CR LF")
            << 200 << withValue(good, "session_id", "abc\r\nX-Injected: yes") << controlCharacter;
        QTest::newRow("session id with LF")
            << 200 << withValue(good, "session_id", "abc\n") << controlCharacter;
        // The NUL is inserted with QChar(0) because a C string literal would end at that
        // character.
        QTest::newRow("session id with NUL")
            << 200
            << withValue(good, "session_id", QString(QStringLiteral("ab") + QChar(0) + QStringLiteral("c")))
            << controlCharacter;
        // DEL is treated as a control character too, not only the characters below the space.
        QTest::newRow("session id with DEL")
            << 200 << withValue(good, "session_id", "ab\x7f") << controlCharacter;
        // Invalid JSON is reported with the parser's message and offset.
        QTest::newRow("not json")
            << 200 << QByteArray("<html>")
            << "The reply could not be decoded: dataCorrupted: illegal value at offset 1";
        // Valid JSON that is not an object is rejected as a typeMismatch before any key is read.
        QTest::newRow("array")
            << 200 << QByteArray("[]")
            << "The reply could not be decoded: typeMismatch: the reply is not a JSON object";
    }

    // Runs once per row: the call must fail, the description must match exactly, exactly one
    // critical line is written with the "← session-start ERROR: " prefix, and only one request is
    // sent.
    void failuresArePassedOnAndLogged()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        ClientFixture f;
        f.signIn();
        // [=] copies the fetched status and body into the stored handler, so it still holds them
        // when the service's request arrives.
        f.backend.setFunction("session-start",
                              [=](const HttpRequest&) { return HttpResponse::json(status, body); });
        LogCapture log;
        SupabaseSessionService service(f.client.get());
        const auto started = awaitTask(service.startSession());
        QVERIFY(!started.hasValue());
        QCOMPARE(started.error().description(), description);
        QCOMPARE(log.messages(kEdge, QtCriticalMsg), QStringList{"← session-start ERROR: " + description});
        // Holds for every row, including the 500, so no failure kind triggers a second attempt.
        QCOMPARE(f.backend.requests("/functions/v1/session-start").size(), 1); // not retried
    }

    void transportFailuresAndTimeouts()
    {
        // The 300ms argument keeps the hanging heartbeat short; the test expects it to end as a
        // Timeout rather than a Network error.
        ClientFixture f(ClientFixture::quietAuthOptions(), 300ms);
        f.signIn();
        // hang never answers and drop closes the connection, which must map to the two distinct
        // error kinds checked below.
        f.backend.setFunction("session-heartbeat", [](const HttpRequest&) { return HttpResponse::hang(); });
        f.backend.setFunction("session-end", [](const HttpRequest&) { return HttpResponse::drop(); });
        LogCapture log;
        SupabaseSessionService service(f.client.get());
        QCOMPARE(awaitTask(service.heartbeat("s")).error().kind(), BackendError::Kind::Timeout);
        QCOMPARE(awaitTask(service.endSession("s")).error().kind(), BackendError::Kind::Network);
        const QStringList errors = log.messages(kEdge, QtCriticalMsg);
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors[0], QStringLiteral("← session-heartbeat ERROR: The request timed out."));
        // Only the prefix is compared because the network error text after it is not fixed by this
        // test.
        QVERIFY(errors[1].startsWith(QStringLiteral("← session-end ERROR: Network error: ")));
    }

    // Calls decode directly without a backend: unknown keys, including nested objects, must not
    // make decoding fail.
    void extraKeysAreIgnored()
    {
        const auto beat = HeartbeatResponse::decode(
            R"({"active_seconds":1,"remaining_quota_minutes":2,"force_ended":true,"server_time":"x","nested":{"a":1}})");
        QVERIFY(beat.hasValue());
        QCOMPARE(beat->forceEnded, true);
    }

    // The billing call is a GET with no body, and its success line summarises plan and minute
    // counts instead of echoing the body.
    void billingStatus()
    {
        ClientFixture f;
        f.signIn();
        f.backend.setFunction("billing-status",
                              [](const HttpRequest&) { return HttpResponse::json(200, kBilling); });
        LogCapture log;
        SupabaseBillingService service(f.client.get());
        const auto status = awaitTask(service.fetchBillingStatus());
        QVERIFY2(status.hasValue(), qPrintable(describe(status)));
        QCOMPARE(status->planId, QStringLiteral("pro"));
        QCOMPARE(status->planName, QStringLiteral("Pro"));
        QCOMPARE(status->priceCents, 1900);
        QCOMPARE(status->status, QStringLiteral("active"));
        QCOMPARE(status->monthlyMinutes, 600);
        QCOMPARE(status->usedMinutes, 42);
        QCOMPARE(status->bonusMinutes, 30);
        QCOMPARE(status->remainingMinutes, 588);
        // currentPeriodEnd is an optional, so a present value is compared wrapped.
        QCOMPARE(status->currentPeriodEnd, std::optional<QString>("2026-01-01T00:00:00Z"));
        QCOMPARE(status->cancelAtPeriodEnd, false);
        QCOMPARE(status->hasPaymentProvider, true);
        const HttpRequest request = f.backend.requests("/functions/v1/billing-status").value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QVERIFY(request.body.isEmpty());
        QCOMPARE(log.messages(kEdge, QtInfoMsg),
                 (QStringList{"→ billing-status (GET)",
                              "← billing-status OK: plan=pro remaining=588min used=42min bonus=30min"}));
    }

    // A null and a missing current_period_end both decode to an empty optional, while a missing
    // has_payment_provider or a string bonus_minutes fail; hasPeriodEnd is only read for rows that
    // decode.
    void billingStatusDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("hasPeriodEnd");
        QTest::newRow("period end null")
            << withValue(kBilling, "current_period_end", QJsonValue::Null) << true << false;
        QTest::newRow("period end missing") << withoutKey(kBilling, "current_period_end") << true << false;
        QTest::newRow("payment provider missing")
            << withoutKey(kBilling, "has_payment_provider") << false << false;
        QTest::newRow("bonus as text") << withValue(kBilling, "bonus_minutes", "30") << false << false;
    }

    // Decodes each body directly, checking success and, when it succeeds, whether a period end was
    // found.
    void billingStatusDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, decodes);
        QFETCH(bool, hasPeriodEnd);
        const auto status = BillingStatusResponse::decode(body);
        QCOMPARE(status.hasValue(), decodes);
        if (decodes) {
            QCOMPARE(status->currentPeriodEnd.has_value(), hasPeriodEnd);
        }
    }

    // No signIn here; the stub answers 401 regardless, and the status code must be readable from
    // the error.
    void billingStatusFailure()
    {
        ClientFixture f;
        f.backend.setFunction("billing-status",
                              [](const HttpRequest&) { return HttpResponse::json(401, R"({"msg":"no"})"); });
        LogCapture log;
        SupabaseBillingService service(f.client.get());
        const auto status = awaitTask(service.fetchBillingStatus());
        // statusCode() exposes the HTTP status of a non-2xx reply as a number.
        QCOMPARE(status.error().statusCode(), 401);
        QCOMPARE(
            log.messages(kEdge, QtCriticalMsg),
            QStringList{
                R"(← billing-status ERROR: Edge Function returned a non-2xx status code: 401 {"msg":"no"})"});
    }

    // The referrals table replies with an array of rows; an empty array is a success with no info,
    // a row without referral_count fails, and for failed rows only the request line is expected in
    // the log.
    void referralInfo_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("rows");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("referredBy");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("a row") << 200
                               << QByteArray(
                                      R"([{"referral_code":"ADA1","referred_by":"BOB2","referral_count":3}])")
                               << true << "ADA1"
                               << "BOB2" << QStringList{"→ referrals table query", "← referrals query: ADA1"};
        QTest::newRow("no referrer")
            << 200 << QByteArray(R"([{"referral_code":"ADA1","referred_by":null,"referral_count":0}])")
            << true << "ADA1" << QString()
            << QStringList{"→ referrals table query", "← referrals query: ADA1"};
        QTest::newRow("no row") << 200 << QByteArray("[]") << true << QString() << QString()
                                << QStringList{"→ referrals table query", "← referrals query: none"};
        QTest::newRow("missing count")
            << 200 << QByteArray(R"([{"referral_code":"ADA1","referred_by":null}])") << false << QString()
            << QString() << QStringList{"→ referrals table query"};
        QTest::newRow("401") << 401 << QByteArray(R"({"message":"JWT expired"})") << false << QString()
                             << QString() << QStringList{"→ referrals table query"};
    }

    void referralInfo()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, rows);
        QFETCH(bool, succeeds);
        QFETCH(QString, code);
        QFETCH(QString, referredBy);
        QFETCH(QStringList, lines);
        ClientFixture f;
        f.signIn();
        // setTable serves the stub under /rest/v1/ rather than /functions/v1/, as the request
        // lookup below shows.
        f.backend.setTable("referrals", [=](const HttpRequest&) { return HttpResponse::json(status, rows); });
        LogCapture log;
        SupabaseBillingService service(f.client.get());
        // The result wraps an optional: hasValue is about the call, the inner optional about
        // whether a row came back.
        const auto info = awaitTask(service.fetchReferralInfo());
        QCOMPARE(info.hasValue(), succeeds);
        // A successful row with an empty expected code stands for the no-row case checked in the
        // else branch.
        if (succeeds && !code.isEmpty()) {
            QCOMPARE(info->value().referralCode, code);
            QCOMPARE(info->value().referredBy,
                     referredBy.isEmpty() ? std::nullopt : std::optional(referredBy));
        } else if (succeeds) {
            QVERIFY(!info->has_value());
        }
        // All levels are read here, so a failed table query adds no critical "← … ERROR" line,
        // unlike the Edge function calls.
        QCOMPARE(log.messages(kEdge), lines); // a failed query writes no line of its own
        // Checked for every row, failures included: the query asks for exactly three columns and
        // at most one row.
        const HttpRequest request = f.backend.requests("/rest/v1/referrals").value(0);
        QCOMPARE(request.query.queryItemValue("select"),
                 QStringLiteral("referral_code,referred_by,referral_count"));
        QCOMPARE(request.query.queryItemValue("limit"), QStringLiteral("1"));
    }
};

// Generates a main that runs the tests with a non-GUI application object; the moc include is
// needed because the Q_OBJECT class lives in this .cpp file.
QTEST_GUILESS_MAIN(TestSessionServices)
#include "tst_sessionservices.moc"
