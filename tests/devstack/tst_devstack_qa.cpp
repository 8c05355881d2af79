// The devstack's question answering over loopback: POST /qa/judge and POST /qa/solve (server-sent
// events) with the offline engine and with an OpenAI-compatible service (a fake one here).
#include "Devstack.h"
#include "DevstackHttp.h"
#include "DevstackTestOptions.h"
#include "ManualClock.h"
#include "relay/Questions.h"

#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace velnor::devstack;
using velnor::test::DevstackHttp;
using velnor::test::HttpResult;
using velnor::test::ManualClock;

namespace {
// Stand-ins for session identifiers in request bodies; Stack::qa puts the real ones in.
const QString kOwnSession = QStringLiteral("<own open session>");
const QString kEndedSession = QStringLiteral("<own ended session>");
const QString kPausedSession = QStringLiteral("<own paused session>");
const QString kOtherSession = QStringLiteral("<another account's open session>");

struct Stack {
    ManualClock clock;
    std::unique_ptr<Devstack> devstack;
    std::unique_ptr<DevstackHttp> http;
    QString token;

    // For the three own-session values it starts a new session on the demo account with
    // session-start, then ends or pauses it as asked. For the other-account value it signs in a
    // second account and starts a session there. Any other string comes back unchanged. Each call
    // starts a fresh session, so two calls give two different ids.
    QString sessionOf(const QString& standIn)
    {
        if (standIn == kOwnSession || standIn == kEndedSession || standIn == kPausedSession) {
            const QString id = http->function(QStringLiteral("session-start"), token)
                                   .json()
                                   .value(QLatin1String("session_id"))
                                   .toString();
            if (standIn == kEndedSession) {
                http->function(QStringLiteral("session-end"), token, id);
            }
            if (standIn == kPausedSession) {
                http->function(QStringLiteral("session-pause"), token, id);
            }
            // Falling back to the given string keeps session_id non-empty in the request, rather
            // than sending an empty id.
            return id.isEmpty() ? standIn : id; // none when the account has no minutes
        }
        if (standIn == kOtherSession) {
            // Signing in here, at request time, gives a token whose session belongs to an account
            // other than the one in Stack::token.
            const QString other = http->signIn(QStringLiteral("other@velnor.local")).accessToken;
            return http->function(QStringLiteral("session-start"), other)
                .json()
                .value(QLatin1String("session_id"))
                .toString();
        }
        return standIn;
    }

    // Any session_id in the body is resolved here, so sessions are created against the running
    // stack just before each request. Both endpoints are sent Accept: text/event-stream; judge
    // still answers JSON, which the judge tests read with json(). An empty bearer sends no
    // Authorization header at all, which is how the "none" refusal rows send no token.
    HttpResult qa(const char* endpoint, QJsonObject body, const QString& bearer)
    {
        // The key is filled in only when present, so bodies with session_id removed (the "no
        // session" rows) go out without one.
        if (body.contains(QLatin1String("session_id"))) {
            body.insert(QStringLiteral("session_id"),
                        sessionOf(body.value(QLatin1String("session_id")).toString()));
        }
        velnor::test::Headers headers{{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
        if (!bearer.isEmpty()) {
            headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + bearer.toLatin1()));
        }
        return http->request("POST", QString::fromLatin1(endpoint), headers, QJsonDocument(body).toJson());
    }
};

// Builds the Devstack on the Stack's own ManualClock, so tests move time by hand, and signs in the
// demo account whose token requests use by default. A failed start aborts the whole test process
// with qFatal, since nothing after it could run. Options are taken by value so refusals can pass a
// copy with demoMinutes set to 0.
std::unique_ptr<Stack> startStack(DevstackOptions options = velnor::test::devstackTestOptions())
{
    auto stack = std::make_unique<Stack>();
    // The clock is passed by address and is declared before devstack in Stack, so members are
    // destroyed in reverse order and the clock outlives the Devstack that points at it.
    stack->devstack = std::make_unique<Devstack>(std::move(options), &stack->clock);
    QString error;
    if (!stack->devstack->start(&error)) {
        qFatal("devstack did not start: %s", qPrintable(error));
    }
    // The port is read only after start has succeeded.
    stack->http = std::make_unique<DevstackHttp>(stack->devstack->port());
    stack->token = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
    return stack;
}

// One parsed server-sent event: the name from its "event: " line and the JSON object from its
// "data: " line.
struct SseEvent {
    QString name;
    QJsonObject data;
};

// Splits on single newlines, not on blank lines. Each "event: " line opens a new event and a
// following "data: " line fills it. A data line before any event line is dropped, and a second
// data line replaces the first. Data that is not a JSON object gives an empty object. Example:
// "event: question\ndata: {\"title\":\"T\"}\n\n" yields one event, question, with title T. Streams
// with only data lines, like the fake service's, therefore yield nothing.
QList<SseEvent> parseEvents(const QByteArray& body)
{
    QList<SseEvent> events;
    for (const QByteArray& block : body.split('\n')) {
        if (block.startsWith("event: ")) {
            // mid(7) skips the seven characters of "event: ".
            events.append({QString::fromUtf8(block.mid(7)), {}});
        } else if (block.startsWith("data: ") && !events.isEmpty()) {
            // mid(6) skips the six characters of "data: ".
            events.last().data = QJsonDocument::fromJson(block.mid(6)).object();
        }
    }
    return events;
}

// A text solve request on the demo account's own open session, with locale zh-CN and no existing
// titles; the code language defaults to Python.
QJsonObject solveBody(const QString& context, const QString& codeLanguage = QStringLiteral("Python"))
{
    return {{QStringLiteral("session_id"), kOwnSession},
            {QStringLiteral("input_type"), QStringLiteral("text")},
            {QStringLiteral("context"), context},
            {QStringLiteral("existing_titles"), QJsonArray{}},
            {QStringLiteral("code_language"), codeLanguage},
            {QStringLiteral("locale"), QStringLiteral("zh-CN")}};
}
} // namespace

class TestDevstackQa : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void questionsAndTitles_data();
    void questionsAndTitles();
    void judge_data();
    void judge();
    void solveStreamsAnAnswer();
    void solveArrivesInPieces();
    void solveFromAScreenshot();
    void refusals_data();
    void refusals();
    void openAiCompatibleService();
};

// Each row gives a line, whether readsAsQuestion accepts it, and the title questionTitle makes
// from it. The rows show a trailing mark dropped, the first letter capitalised and leading fillers
// removed. A statement still gets a title even though it is not a question.
void TestDevstackQa::questionsAndTitles_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("question");
    QTest::addColumn<QString>("title");
    QTest::newRow("question mark") << "a mutex versus a semaphore?" << true << "A mutex versus a semaphore";
    QTest::newRow("opener without mark") << "what is the difference between a process and a thread" << true
                                         << "What is the difference between a process and a thread";
    QTest::newRow("fillers dropped") << "so, um, how does TCP slow start work?" << true
                                     << "How does TCP slow start work";
    QTest::newRow("statement") << "thanks, that was a great answer" << false
                               << "Thanks, that was a great answer";
    // Ending in a question mark is not enough: the one-word "why?" is not read as a question,
    // though it is still titled "Why".
    QTest::newRow("too short") << "why?" << false << "Why";
}

void TestDevstackQa::questionsAndTitles()
{
    QFETCH(QString, line);
    QFETCH(bool, question);
    QFETCH(QString, title);
    QCOMPARE(readsAsQuestion(line), question);
    QCOMPARE(questionTitle(line), title);
}

// Each row gives the running context, the titles already answered, and the should_solve the server
// must return.
void TestDevstackQa::judge_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<bool>("shouldSolve");
    const QString asked =
        QStringLiteral("hello everyone\nwhat is the difference between a process and a thread");
    QTest::newRow("new question") << asked << QStringList{} << true;
    // The existing title equals the last context line, so there is nothing new to solve.
    QTest::newRow("already answered") << asked
                                      << QStringList{QStringLiteral("what is the difference between a "
                                                                    "process and a thread")}
                                      << false;
    // The latest question is already titled, differing only in capitalisation, but the linked-list
    // question before it has no title, so the judge still says to solve.
    QTest::newRow("earlier question still open")
        << QStringLiteral("how do you reverse a linked list?\nok\n") + asked
        << QStringList{QStringLiteral("What is the difference between a process and a thread")} << true;
    QTest::newRow("small talk") << QStringLiteral("thanks\nthat was great") << QStringList{} << false;
    // An empty context is answered 200 with should_solve false; a judge body with no context key
    // at all is refused as invalid_request in refusals_data.
    QTest::newRow("empty") << QString() << QStringList{} << false;
}

// Each row starts its own stack, so sessions and minutes never carry over between rows. QCOMPARE
// on the whole object requires the reply to hold should_solve and no other key.
void TestDevstackQa::judge()
{
    QFETCH(QString, context);
    QFETCH(QStringList, titles);
    QFETCH(bool, shouldSolve);
    auto stack = startStack();
    const auto result = stack->qa("/qa/judge",
                                  {{QStringLiteral("session_id"), kOwnSession},
                                   {QStringLiteral("context"), context},
                                   {QStringLiteral("existing_titles"), QJsonArray::fromStringList(titles)}},
                                  stack->token);
    QCOMPARE(result.status, 200);
    QCOMPARE(result.json(), (QJsonObject{{QStringLiteral("should_solve"), shouldSolve}}));
}

// The stream must be a question event first, then only answer_delta events, then done. The done
// event repeats the question object and carries the joined deltas as answer_markdown, plus the
// model name and numeric usage figures.
void TestDevstackQa::solveStreamsAnAnswer()
{
    auto stack = startStack();
    const auto result = stack->qa(
        "/qa/solve",
        solveBody(QStringLiteral("hi\nwhat is the difference between a process and a thread"), "Java"),
        stack->token);
    QCOMPARE(result.status, 200);
    QVERIFY(result.header("Content-Type").startsWith("text/event-stream"));
    const QList<SseEvent> events = parseEvents(result.body);
    // Four events means at least two answer_delta events between question and done.
    QVERIFY(events.size() >= 4);
    QCOMPARE(events.first().name, QStringLiteral("question"));
    const QString title = QStringLiteral("What is the difference between a process and a thread");
    QCOMPARE(events.first().data.value(QLatin1String("title")).toString(), title);
    // The body is the last context line exactly as sent, lowercase, while the title is
    // capitalised.
    QCOMPARE(events.first().data.value(QLatin1String("body")).toString(),
             QStringLiteral("what is the difference between a process and a thread"));
    QCOMPARE(events.last().name, QStringLiteral("done"));
    QString answer;
    // mid(1, size - 2) takes every event between the first and the last.
    for (const SseEvent& event : events.mid(1, events.size() - 2)) {
        QCOMPARE(event.name, QStringLiteral("answer_delta"));
        answer += event.data.value(QLatin1String("delta")).toString();
    }
    const QJsonObject done = events.last().data;
    QCOMPARE(done.value(QLatin1String("answer_markdown")).toString(), answer);
    QCOMPARE(done.value(QLatin1String("question")).toObject(), events.first().data);
    QCOMPARE(done.value(QLatin1String("model")).toString(), QStringLiteral("devstack-offline"));
    const QJsonObject usage = done.value(QLatin1String("usage")).toObject();
    for (const char* key : {"input_tokens", "output_tokens", "latency_ms"}) {
        QVERIFY2(usage.value(QLatin1String(key)).isDouble(), key);
    }
    QVERIFY(answer.contains(QLatin1String("Offline demo answer")));
    // code_language "Java" is expected to appear as a code fence tagged java in the answer.
    QVERIFY(answer.contains(QLatin1String("```java\n")));
    QVERIFY(answer.contains(title));
}

// Posts through QNetworkAccessManager directly instead of DevstackHttp, so bytes can be seen
// before the reply finishes. Because Stack::qa is bypassed, the session id is resolved by hand.
void TestDevstackQa::solveArrivesInPieces()
{
    auto stack = startStack();
    QNetworkAccessManager nam;
    QNetworkRequest request(stack->http->url(QStringLiteral("/qa/solve")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + stack->token.toLatin1());
    QJsonObject body = solveBody(QStringLiteral("how does a hash map work?"));
    body.insert(QStringLiteral("session_id"), stack->sessionOf(kOwnSession));
    QNetworkReply* reply = nam.post(request, QJsonDocument(body).toJson());
    // The question is there long before the answer has finished.
    QVERIFY(QTest::qWaitFor([&] { return reply->bytesAvailable() > 0 || reply->isFinished(); }, 5000));
    // If the reply were already finished when the first bytes showed up, the stream would not have
    // been sent in pieces.
    QVERIFY(!reply->isFinished());
    // peek reads without consuming, so the check leaves the buffered bytes in place.
    QVERIFY(reply->peek(64).startsWith("event: question\n"));
    // The spy is made only now, after finished may already have been emitted, so isFinished is
    // checked before waiting on the spy.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(reply->isFinished() || finished.wait(10000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    reply->deleteLater();
}

// An image request with no context key. The offline engine gives it a fixed title. Three events is
// the minimum of question, one delta and done.
void TestDevstackQa::solveFromAScreenshot()
{
    auto stack = startStack();
    QJsonObject body = solveBody(QString());
    body.remove(QStringLiteral("context"));
    body.insert(QStringLiteral("input_type"), QStringLiteral("image"));
    // 5000 bytes of 'x', base64-encoded. Compare the "solve bad image" row, whose "***" is not
    // base64 and is refused.
    body.insert(QStringLiteral("image_base64"), QString::fromLatin1(QByteArray(5000, 'x').toBase64()));
    const auto events = parseEvents(stack->qa("/qa/solve", body, stack->token).body);
    QVERIFY(events.size() >= 3);
    QCOMPARE(events.first().data.value(QLatin1String("title")).toString(),
             QStringLiteral("Question from the screenshot"));
    QCOMPARE(events.last().name, QStringLiteral("done"));
}

// Each row gives the endpoint, who sends it, the body, and the expected status and error code. The
// token and quota rows and the session rows are each added for both endpoints.
void TestDevstackQa::refusals_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("who");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    const QJsonObject judge{{QStringLiteral("session_id"), kOwnSession},
                            {QStringLiteral("context"), QStringLiteral("what is a mutex?")},
                            {QStringLiteral("existing_titles"), QJsonArray{}}};
    const QJsonObject solve = solveBody(QStringLiteral("what is a mutex?"));
    for (const QString& endpoint : {QStringLiteral("/qa/judge"), QStringLiteral("/qa/solve")}) {
        const QJsonObject body = endpoint.endsWith(QLatin1String("judge")) ? judge : solve;
        QTest::addRow("%s no token", qPrintable(endpoint))
            << endpoint << "none" << body << 401 << "invalid_token";
        QTest::addRow("%s bad token", qPrintable(endpoint))
            << endpoint << "bad" << body << 401 << "invalid_token";
        QTest::addRow("%s no quota", qPrintable(endpoint))
            << endpoint << "broke" << body << 402 << "quota_exhausted";
    }
    for (const QString& endpoint : {QStringLiteral("/qa/judge"), QStringLiteral("/qa/solve")}) {
        QJsonObject body = endpoint.endsWith(QLatin1String("judge")) ? judge : solve;
        // The session values are resolved by Stack::qa only at request time, after refusals has
        // started that row's stack.
        body.insert(QStringLiteral("session_id"), kOtherSession);
        QTest::addRow("%s another account's session", qPrintable(endpoint))
            << endpoint << "user" << body << 404 << "session_not_found";
        body.insert(QStringLiteral("session_id"), kEndedSession);
        QTest::addRow("%s ended session", qPrintable(endpoint))
            << endpoint << "user" << body << 409 << "session_ended";
        body.insert(QStringLiteral("session_id"), kPausedSession);
        QTest::addRow("%s paused session", qPrintable(endpoint))
            << endpoint << "user" << body << 409 << "session_paused";
        // With the key removed, Stack::qa sends the body without any session_id.
        body.remove(QStringLiteral("session_id"));
        QTest::addRow("%s no session", qPrintable(endpoint))
            << endpoint << "user" << body << 400 << "missing_session_id";
    }
    QJsonObject badTitles = judge;
    badTitles.insert(QStringLiteral("existing_titles"), QStringLiteral("nope"));
    QTest::newRow("judge titles not a list") << "/qa/judge"
                                             << "user" << badTitles << 400 << "invalid_request";
    QTest::newRow("judge without context")
        << "/qa/judge"
        << "user" << QJsonObject{{QStringLiteral("session_id"), kOwnSession}} << 400 << "invalid_request";
    // Context made only of spaces and newlines is refused on solve, where judge answers an empty
    // context with should_solve false.
    QTest::newRow("solve empty context")
        << "/qa/solve"
        << "user" << solveBody(QStringLiteral(" \n ")) << 400 << "missing_context";
    // solveBody(QString()) keeps an empty context key next to the image fields.
    QJsonObject badImage = solveBody(QString());
    badImage.insert(QStringLiteral("input_type"), QStringLiteral("image"));
    badImage.insert(QStringLiteral("image_base64"), QStringLiteral("***"));
    QTest::newRow("solve bad image") << "/qa/solve"
                                     << "user" << badImage << 400 << "invalid_image";
    QJsonObject badType = solve;
    badType.insert(QStringLiteral("input_type"), QStringLiteral("audio"));
    QTest::newRow("solve unknown input") << "/qa/solve"
                                         << "user" << badType << 400 << "invalid_input_type";
}

// who picks the bearer: "none" gives an empty one, "bad" gives "a.b.c", and every other value
// gives the demo token. "broke" also zeroes the demo minutes before the stack starts. The error
// code is read from the JSON body whatever the status.
void TestDevstackQa::refusals()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, who);
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    DevstackOptions options = velnor::test::devstackTestOptions();
    if (who == QLatin1String("broke")) {
        options.demoMinutes = 0;
    }
    auto stack = startStack(options);
    const QString token = who == QLatin1String("none")  ? QString()
                          : who == QLatin1String("bad") ? QStringLiteral("a.b.c")
                                                        : stack->token;
    // The temporary QByteArray from toLatin1 lives until the end of this full expression, so
    // constData stays valid for the whole qa call.
    const auto result = stack->qa(endpoint.toLatin1().constData(), body, token);
    QCOMPARE(result.status, status);
    QCOMPARE(result.json().value(QLatin1String("error")).toString(), error);
}

// A fake chat-completions service on loopback. Non-streaming requests, which the judge sends, get
// a message whose content is the JSON text {"should_solve": true}. Streaming requests get a fixed
// SSE stream, and failNext turns every later request into a 500. requests and authorization record
// what the devstack sent. The lambda captures locals by reference, and service is declared before
// stack, so the stack is destroyed first.
void TestDevstackQa::openAiCompatibleService()
{
    QHttpServer service;
    QList<QJsonObject> requests;
    QByteArray authorization;
    bool failNext = false;
    service.route(QStringLiteral("/v1/chat/completions"), [&](const QHttpServerRequest& request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
        requests.append(body);
        authorization = request.value("authorization");
        if (failNext) {
            return QHttpServerResponse(QByteArrayLiteral("application/json"), QByteArrayLiteral("{}"),
                                       QHttpServerResponse::StatusCode::InternalServerError);
        }
        if (!body.value(QLatin1String("stream")).toBool()) {
            return QHttpServerResponse(QByteArrayLiteral("application/json"),
                                       QByteArrayLiteral("{\"choices\":[{\"message\":{\"content\":"
                                                         "\"{\\\"should_solve\\\": true}\"}}]}"));
        }
        // The first chunk opens "TITLE: Mutex vs" and the second finishes it with " semaphore",
        // and its newline ends the title line. What follows the newline, "A mutex ", is the first
        // answer delta. The usage chunk has empty choices and prompt_tokens 12, which the done
        // event reports as input_tokens 12.
        const QByteArray sse =
            "data: {\"choices\":[{\"delta\":{\"content\":\"TITLE: Mutex vs\"}}]}\n\n"
            "data: {\"choices\":[{\"delta\":{\"content\":\" semaphore\\nA mutex \"}}]}\n\n"
            "data: {\"choices\":[{\"delta\":{\"content\":\"is owned.\"}}]}\n\n"
            "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5}}\n\n"
            "data: [DONE]\n\n";
        return QHttpServerResponse(QByteArrayLiteral("text/event-stream"), sse);
    });
    // Port 0 lets the system pick a free port; listen returns 0 if it could not listen.
    const quint16 servicePort = service.listen(QHostAddress::LocalHost, 0);
    QVERIFY(servicePort != 0);

    DevstackOptions options = velnor::test::devstackTestOptions();
    options.answerEngine = QStringLiteral("openai");
    options.openaiUrl = QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(servicePort);
    options.openaiKey = "sk-test";
    options.openaiModel = QStringLiteral("test-model");
    auto stack = startStack(options);

    const auto judged = stack->qa("/qa/judge",
                                  {{QStringLiteral("session_id"), kOwnSession},
                                   {QStringLiteral("context"), QStringLiteral("mutex or semaphore?")},
                                   {QStringLiteral("existing_titles"), QJsonArray{}}},
                                  stack->token);
    QCOMPARE(judged.json(), (QJsonObject{{QStringLiteral("should_solve"), true}}));
    // The configured key must reach the service as a bearer token in the Authorization header.
    QCOMPARE(authorization, QByteArray("Bearer sk-test"));
    QCOMPARE(requests.last().value(QLatin1String("model")).toString(), QStringLiteral("test-model"));

    const auto events = parseEvents(
        stack->qa("/qa/solve", solveBody(QStringLiteral("mutex or semaphore?")), stack->token).body);
    // Four events: question, the two answer pieces "A mutex " and "is owned.", and done. The usage
    // chunk and [DONE] add no event of their own.
    QCOMPARE(events.size(), 4);
    QCOMPARE(events[0].data.value(QLatin1String("title")).toString(), QStringLiteral("Mutex vs semaphore"));
    QCOMPARE(events[1].data.value(QLatin1String("delta")).toString(), QStringLiteral("A mutex "));
    QCOMPARE(events[2].data.value(QLatin1String("delta")).toString(), QStringLiteral("is owned."));
    QCOMPARE(events[3].name, QStringLiteral("done"));
    QCOMPARE(events[3].data.value(QLatin1String("answer_markdown")).toString(),
             QStringLiteral("A mutex is owned."));
    QCOMPARE(events[3].data.value(QLatin1String("model")).toString(), QStringLiteral("test-model"));
    QCOMPARE(
        events[3].data.value(QLatin1String("usage")).toObject().value(QLatin1String("input_tokens")).toInt(),
        12);

    // failNext stays set for both requests below. Solve reports the 500 inside its event stream as
    // a single error event, with no question event before it. Judge answers with HTTP status 502.
    failNext = true;
    const auto failed = parseEvents(
        stack->qa("/qa/solve", solveBody(QStringLiteral("mutex or semaphore?")), stack->token).body);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0].name, QStringLiteral("error"));
    QVERIFY(failed[0].data.value(QLatin1String("error")).toString().contains(QLatin1String("HTTP 500")));
    const auto judgeFailed = stack->qa("/qa/judge",
                                       {{QStringLiteral("session_id"), kOwnSession},
                                        {QStringLiteral("context"), QStringLiteral("mutex?")},
                                        {QStringLiteral("existing_titles"), QJsonArray{}}},
                                       stack->token);
    QCOMPARE(judgeFailed.status, 502);
}

QTEST_GUILESS_MAIN(TestDevstackQa)
#include "tst_devstack_qa.moc"
