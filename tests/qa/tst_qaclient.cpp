// The question-answering client against an HTTP server on loopback: the requests it sends, judge
// replies and errors, and solve streams as the relay sends them.
#include "HttpTestServer.h"
#include "LogCapture.h"
#include "SolveEventText.h"
#include "qa/QAClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using velnor::CancellationSource;
using velnor::QAClient;
using velnor::QAClientError;
using velnor::QASolveRequest;
using velnor::QASolveStream;
using velnor::test::HttpTestServer;
using velnor::test::LogCapture;
using Response = velnor::test::HttpTestServer::Response;

namespace {

// The logging category whose messages the tests capture and check.
const QString kCategory = QStringLiteral("com.velnor.app.QAClient");

// One complete server-sent event: an event line, a data line and the blank line that ends it.
const QByteArray kQuestion =
    "event: question\ndata: {\"title\":\"Processes\",\"body\":\"What differs?\"}\n\n";
// A done event that describe() renders as "done Processes | A process owns memory. | 12/34/567 |
// m1".
const QByteArray kDone =
    "event: done\ndata: {\"question\":{\"title\":\"Processes\",\"body\":\"What differs?\"},"
    "\"answer_markdown\":\"A process owns memory.\",\"usage\":{\"input_tokens\":12,"
    "\"output_tokens\":34,\"latency_ms\":567},\"model\":\"m1\"}\n\n";

// The text is pasted into the JSON string as it is, so callers pass text without quotes or
// backslashes.
QByteArray delta(const char* text)
{
    return QByteArray("event: answer_delta\ndata: {\"delta\":\"") + text + "\"}\n\n";
}

// A text-input request with every field filled in, so tests can check that each one is sent and
// logged.
QASolveRequest textRequest()
{
    QASolveRequest request;
    request.sessionId = QStringLiteral("session-9");
    request.inputType = QStringLiteral("text");
    request.context = QStringLiteral("what is the difference between a process and a thread");
    request.existingTitles = {QStringLiteral("Earlier")};
    request.codeLanguage = QStringLiteral("Python");
    request.locale = QStringLiteral("zh-CN");
    return request;
}

// Reads a solve stream to its end.
struct SolveReader {
    QStringList events;
    std::optional<QAClientError> error;
    bool finished = false;

    // Each item from next() is either an event, kept in its describe() form, or an error, which
    // replaces any earlier one; finished is set only once next() yields nothing, so tests can poll
    // it.
    QCoro::Task<> run(QASolveStream stream)
    {
        while (auto item = co_await stream.next()) {
            if (*item) {
                events << velnor::test::describe(item->value());
            } else {
                error = item->error();
            }
        }
        finished = true;
    }
};

QJsonObject jsonBody(const HttpTestServer::Request& request)
{
    // A body that does not parse gives an empty object.
    return QJsonDocument::fromJson(request.body).object();
}

// Runs a judge to its end (its result has no default value, so QCoro::waitFor cannot hold it).
velnor::Expected<bool, QAClientError> judgeNow(QCoro::Task<velnor::Expected<bool, QAClientError>> task)
{
    // waitFor runs the event loop until the inner task has stored the result, so the optional is
    // always set when it returns.
    std::optional<velnor::Expected<bool, QAClientError>> result;
    QCoro::waitFor([&]() -> QCoro::Task<> { result = co_await std::move(task); }());
    return std::move(*result);
}

// Binds an ephemeral loopback port and closes it on return, so a connection to that port is
// refused unless something else takes it in the meantime.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A relay on its own thread that answers one solve with a long burst of answer pieces, written as
// fast as the socket takes them once the test says so. It says when the first half is out, so the
// test can hold its own event loop until then and find a backlog waiting when it returns.
class BurstRelay {
public:
    // Port 0 lets the kernel choose; getsockname reads the chosen port back. The serving thread
    // starts at once and blocks in accept.
    explicit BurstRelay(QByteArray body)
        : m_body(std::move(body))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_listener, 1);
        socklen_t length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting down the listener wakes an accept still waiting, and send() releases a serve()
    // waiting for the go-ahead, so join returns in either case.
    ~BurstRelay()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        send();
        m_thread.join();
        ::close(m_listener);
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // Atomic because serve() sets it on the relay thread while the test polls it from the main
    // thread.
    bool hasRequest() const { return m_request; }
    void send()
    {
        // The flag is set under the mutex so that serve()'s wait predicate cannot miss it.
        std::lock_guard lock(m_mutex);
        m_send = true;
        m_sendNow.notify_all();
    }
    // Waits (without the event loop) until half of the body has been written.
    bool waitForHalf()
    {
        // Returns false if ten seconds pass before half the body is out.
        std::unique_lock lock(m_mutex);
        return m_halfWritten.wait_for(lock, std::chrono::seconds(10), [this] { return m_half; });
    }

private:
    void serve()
    {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        QByteArray request;
        char buffer[4096];
        // Reads only up to the end of the request headers; a request body is not read.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::read(connection, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            request.append(buffer, got);
        }
        // Set before waiting for the go-ahead, so the test can see the request arrived and then
        // call send().
        m_request = true;
        {
            std::unique_lock lock(m_mutex);
            m_sendNow.wait(lock, [this] { return m_send; });
        }
        // No Content-Length and Connection: close: the body ends when the socket is closed.
        const QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        ::send(connection, head.constData(), head.size(), MSG_NOSIGNAL);
        // At most 16 KiB per send. For a body of 1,000,000 bytes written in full chunks, half is
        // reached after the 31st send (507,904 bytes); the flag is set again after every later
        // send.
        for (qsizetype sent = 0; sent < m_body.size();) {
            const ssize_t wrote = ::send(connection, m_body.constData() + sent,
                                         std::min<qsizetype>(16 * 1024, m_body.size() - sent), MSG_NOSIGNAL);
            if (wrote <= 0) {
                break;
            }
            sent += wrote;
            if (sent >= m_body.size() / 2) {
                std::lock_guard lock(m_mutex);
                m_half = true;
                m_halfWritten.notify_all();
            }
        }
        ::close(connection);
    }

    QByteArray m_body;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_halfWritten;
    std::condition_variable m_sendNow;
    std::atomic<bool> m_request = false;
    // m_send and m_half are guarded by m_mutex.
    bool m_send = false;
    bool m_half = false;
};

} // namespace

class TestQAClient : public QObject {
    Q_OBJECT

    QNetworkAccessManager m_network;
    // The token callback returns this member, so a test can clear it before building a client.
    QString m_token = QStringLiteral("access-token-1");

    std::unique_ptr<QAClient> clientFor(const QString& relayURL)
    {
        return std::make_unique<QAClient>(&m_network, relayURL, [this] { return m_token; });
    }

private Q_SLOTS:
    // Runs before each test function and restores the token that a test may have cleared.
    void init() { m_token = QStringLiteral("access-token-1"); }

    void judgeSendsTheRequestToTheHostsEndpoint()
    {
        HttpTestServer server;
        bool answer = true;
        // The handler reads answer by reference, so the second judge gets the other reply; the
        // extra "x" field must be ignored.
        server.handler = [&answer](const HttpTestServer::Request&) {
            return Response::json(200,
                                  answer ? R"({"should_solve":true})" : R"({"should_solve":false,"x":1})");
        };
        // The relay URL carries a path, query and fragment; the target checked below is still
        // /qa/judge, so none of them is kept.
        const auto client = clientFor(server.url(QStringLiteral("/relay/base?token=abc#frag")).toString());

        auto result =
            judgeNow(client->judge(QStringLiteral("session-9"), QStringLiteral("is this a question?"),
                                   {QStringLiteral("A"), QStringLiteral("B")}));
        QVERIFY(result.hasValue());
        QCOMPARE(*result, true);
        answer = false;
        // An empty context and no titles still give a valid reply.
        result = judgeNow(client->judge(QStringLiteral("s"), QString(), {}));
        QVERIFY(result.hasValue());
        QCOMPARE(*result, false);

        // Only the first request's details are checked.
        const HttpTestServer::Request& request = server.requests().at(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/qa/judge"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer access-token-1"));
        // Judge is an ordinary request, so it must not ask for an event stream.
        QVERIFY(!request.header("Accept").contains("text/event-stream"));
        const QJsonObject body = jsonBody(request);
        // keys() comes back sorted: exactly these three fields are sent.
        QCOMPARE(body.keys(), (QStringList{"context", "existing_titles", "session_id"}));
        QCOMPARE(body.value("session_id").toString(), QStringLiteral("session-9"));
        QCOMPARE(body.value("context").toString(), QStringLiteral("is this a question?"));
        QCOMPARE(body.value("existing_titles").toArray(), QJsonArray({"A", "B"}));
    }

    // Error statuses report the "error" string of a JSON body, or unknown_error when the body is
    // not JSON or the field is not a string; a 200 that cannot be read reports why.
    void judgeFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("401 invalid_token")
            << 401 << QByteArray(R"({"error":"invalid_token"})") << "Request failed (401): invalid_token";
        QTest::newRow("402 quota_exhausted")
            << 402 << QByteArray(R"({"error":"quota_exhausted"})") << "Request failed (402): quota_exhausted";
        QTest::newRow("502 with an HTML page") << 502 << QByteArray("<html><body>Bad Gateway</body></html>")
                                               << "Request failed (502): unknown_error";
        QTest::newRow("500 with error not a string")
            << 500 << QByteArray(R"({"error":{"code":1}})") << "Request failed (500): unknown_error";
        QTest::newRow("should_solve not a boolean")
            << 200 << QByteArray(R"({"should_solve":"yes"})")
            << "Could not read the reply: \"should_solve\" is missing or not a boolean";
        QTest::newRow("empty 200") << 200 << QByteArray()
                                   << "Could not read the reply: not valid JSON (illegal value)";
    }
    void judgeFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        HttpTestServer server;
        // Captures by reference; the fetched status and body live until the test function ends.
        server.handler = [&](const HttpTestServer::Request&) { return Response::json(status, body); };
        const auto client = clientFor(server.url().toString());
        const auto result = judgeNow(client->judge(QStringLiteral("s"), QStringLiteral("c"), {}));
        QVERIFY(!result.hasValue());
        QTEST(result.error().description(), "error");
    }

    void nothingIsSentWithoutAToken()
    {
        HttpTestServer server;
        // Cleared before the client is built; init restores it for the next test.
        m_token.clear();
        const auto client = clientFor(server.url().toString());
        LogCapture capture;

        const auto judged = judgeNow(client->judge(QStringLiteral("s"), QStringLiteral("c"), {}));
        QVERIFY(!judged.hasValue());
        QCOMPARE(judged.error().description(), QStringLiteral("Missing auth token"));

        SolveReader reader;
        QCoro::waitFor(reader.run(client->solve(textRequest())));
        QVERIFY(reader.events.isEmpty());
        QVERIFY(reader.error);
        QCOMPARE(reader.error->description(), QStringLiteral("Missing auth token"));
        // Across the judge and the solve exactly one critical message is logged, ending with the
        // elapsed time and the error.
        QCOMPARE(capture.messages(kCategory, QtCriticalMsg).size(), 1);
        QVERIFY(
            capture.messages(kCategory, QtCriticalMsg)[0].endsWith(QStringLiteral("ms: Missing auth token")));

        // No request arrives within 200 ms: neither call reached the server.
        QVERIFY(!server.waitForRequests(1, 200));
    }

    // Each URL fails before any network traffic, with the same error for judge and solve.
    void unusableRelayURL_data()
    {
        QTest::addColumn<QString>("relayURL");
        QTest::newRow("empty") << QString();
        QTest::newRow("no scheme") << QStringLiteral("relay.example.com");
        QTest::newRow("does not parse") << QStringLiteral("http://[::1");
    }
    void unusableRelayURL()
    {
        QFETCH(QString, relayURL);
        const auto client = clientFor(relayURL);
        const auto judged = judgeNow(client->judge(QStringLiteral("s"), QStringLiteral("c"), {}));
        QVERIFY(!judged.hasValue());
        QCOMPARE(judged.error().description(), QStringLiteral("Invalid relay URL"));
        SolveReader reader;
        QCoro::waitFor(reader.run(client->solve(textRequest())));
        QVERIFY(reader.error);
        QCOMPARE(reader.error->description(), QStringLiteral("Invalid relay URL"));
    }

    void relayThatCannotBeReached()
    {
        const auto client = clientFor(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        const auto judged = judgeNow(client->judge(QStringLiteral("s"), QStringLiteral("c"), {}));
        QVERIFY(!judged.hasValue());
        QCOMPARE(judged.error().kind(), QAClientError::Kind::transport);
        // The description comes from the network layer, not from a relay reply.
        QCOMPARE(judged.error().description(), QStringLiteral("Connection refused"));

        // Started after the judge, so only the solve's messages are captured.
        LogCapture capture;
        SolveReader reader;
        QCoro::waitFor(reader.run(client->solve(textRequest())));
        QVERIFY(reader.error);
        QCOMPARE(reader.error->description(), QStringLiteral("Connection refused"));
        QVERIFY(capture.messages(kCategory, QtCriticalMsg)
                    .value(0)
                    .startsWith(QStringLiteral("solve stream error ")));
    }

    void solveStreamsTheAnswerAsItArrives()
    {
        HttpTestServer server;
        // The body arrives in pieces cut across lines and events.
        const QByteArray body =
            kQuestion + delta("A process ") + ": keep-alive\n\n" + delta("owns memory.") + kDone;
        server.handler = [&](const HttpTestServer::Request&) {
            // The body is cut after 7, 67 and 68 bytes, so the third piece is a single byte; the
            // ": keep-alive" comment line yields no event.
            return Response::events({body.left(7), body.mid(7, 60), body.mid(67, 1), body.mid(68)}, 20);
        };
        // The path and query are dropped again: the target below is /qa/solve.
        const auto client = clientFor(server.url(QStringLiteral("/ignored?q=1")).toString());
        LogCapture capture;

        SolveReader reader;
        QCoro::waitFor(reader.run(client->solve(textRequest())));
        QVERIFY(!reader.error);
        QCOMPARE(reader.events,
                 (QStringList{"question Processes | What differs?", "delta A process ", "delta owns memory.",
                              "done Processes | A process owns memory. | 12/34/567 | m1"}));

        const HttpTestServer::Request& request = server.requests().at(0);
        QCOMPARE(request.target, QByteArray("/qa/solve"));
        QCOMPARE(request.header("Accept"), QByteArray("text/event-stream"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer access-token-1"));
        const QJsonObject json = jsonBody(request);
        // Six keys in sorted order; no image_base64, since the text request has none.
        QCOMPARE(json.keys(), (QStringList{"code_language", "context", "existing_titles", "input_type",
                                           "locale", "session_id"}));
        QCOMPARE(json.value("input_type").toString(), QStringLiteral("text"));
        QCOMPARE(json.value("code_language").toString(), QStringLiteral("Python"));
        QCOMPARE(json.value("locale").toString(), QStringLiteral("zh-CN"));

        // Three info messages: the request sent, the connection with elapsed ms and HTTP status,
        // and the end with elapsed ms and time to first event.
        const QStringList info = capture.messages(kCategory, QtInfoMsg);
        QCOMPARE(info.size(), 3);
        QCOMPARE(info[0], QStringLiteral("solve request sent input=text lang=Python"));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^solve connected \\d+ms http=200$")).match(info[1]).hasMatch(),
            qPrintable(info[1]));
        QVERIFY2(QRegularExpression(QStringLiteral("^solve stream finished \\d+ms ttfe=\\d+ms$"))
                     .match(info[2])
                     .hasMatch(),
                 qPrintable(info[2]));
    }

    void screenshotSolveSendsTheImageAndNoContext()
    {
        HttpTestServer server;
        server.handler = [](const HttpTestServer::Request&) { return Response::events({kDone}); };
        const auto client = clientFor(server.url().toString());
        QASolveRequest request = textRequest();
        request.inputType = QStringLiteral("image");
        // An absent context leaves the key out of the JSON.
        request.context.reset();
        // The bytes only need to come back unchanged; they are compared, not decoded.
        request.imageBase64 = QString::fromLatin1(QByteArray("\x89PNG...").toBase64());
        SolveReader reader;
        QCoro::waitFor(reader.run(client->solve(request)));
        QCOMPARE(reader.events.size(), 1);
        const QJsonObject json = jsonBody(server.requests().at(0));
        QVERIFY(!json.contains("context"));
        QCOMPARE(json.value("image_base64").toString(), *request.imageBase64);
        QCOMPARE(json.value("input_type").toString(), QStringLiteral("image"));
    }

    // On an error status the body is read as a whole and parsed, even when its JSON spans lines,
    // uses CRLF or arrives in pieces.
    void solveErrorReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QString>("error");
        QTest::newRow("JSON spread over lines")
            << 402 << QList<QByteArray>{"{\n  \"error\":\n", "  \"quota_exhausted\"\n}\n"}
            << "Request failed (402): quota_exhausted";
        QTest::newRow("CRLF lines") << 401 << QList<QByteArray>{"{\"error\":\r\n\"invalid_token\"}\r\n"}
                                    << "Request failed (401): invalid_token";
        QTest::newRow("HTML page") << 502 << QList<QByteArray>{"<html>\n<body>Bad Gateway</body>\n</html>\n"}
                                   << "Request failed (502): unknown_error";
    }
    void solveErrorReplies()
    {
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, pieces);
        HttpTestServer server;
        server.handler = [&](const HttpTestServer::Request&) {
            Response response;
            response.status = status;
            response.pieces = pieces;
            // The body arrives in pieces with a delay between them.
            response.pieceDelayMs = 10;
            return response;
        };
        const auto client = clientFor(server.url().toString());
        LogCapture capture;
        SolveReader reader;
        QCoro::waitFor(reader.run(client->solve(textRequest())));
        QVERIFY(reader.events.isEmpty());
        QVERIFY(reader.error);
        QFETCH(QString, error);
        QCOMPARE(reader.error->description(), error);
        // The connection is still logged once for an error status, followed by exactly one
        // critical message.
        QCOMPARE(capture.messages(kCategory, QtInfoMsg).filter(QStringLiteral("solve connected ")).size(), 1);
        const QStringList errors = capture.messages(kCategory, QtCriticalMsg);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith(QStringLiteral("solve stream error ")) &&
                     errors[0].endsWith("ms: " + error),
                 qPrintable(errors[0]));
    }

    void errorEventEndsTheStreamButTheBodyIsRead()
    {
        HttpTestServer server;
        server.handler = [](const HttpTestServer::Request&) {
            // The error event ends the stream for the reader, so the delta and done after it are
            // never delivered.
            return Response::events(
                {kQuestion, "event: error\ndata: {\"error\":\"boom\"}\n\n", delta("never seen"), kDone}, 10);
        };
        const auto client = clientFor(server.url().toString());
        LogCapture capture;
        SolveReader reader;
        QCoro::waitFor(reader.run(client->solve(textRequest())));
        QCOMPARE(reader.events, QStringList{"question Processes | What differs?"});
        QVERIFY(reader.error);
        // The error event is reported with status 500 although the HTTP status is 200.
        QCOMPARE(reader.error->description(), QStringLiteral("Request failed (500): boom"));
        QVERIFY(capture.waitFor(kCategory, QStringLiteral("solve stream finished ")));
        // The client goes on reading the body after the error: the later done is still logged, and
        // 22 is the length of "A process owns memory.".
        QVERIFY(capture.contains(kCategory, QStringLiteral("SSE done title=\"Processes\" answer_len=22")));
    }

    void bodyCutOffKeepsWhatArrived()
    {
        HttpTestServer server;
        server.handler = [](const HttpTestServer::Request&) {
            // End::drop closes the connection partway through: events already parsed stay, and the
            // stream ends with a transport error and no finished message.
            Response response = Response::events({kQuestion, delta("half")}, 10);
            response.end = Response::End::drop;
            return response;
        };
        const auto client = clientFor(server.url().toString());
        LogCapture capture;
        SolveReader reader;
        QCoro::waitFor(reader.run(client->solve(textRequest())));
        QCOMPARE(reader.events, (QStringList{"question Processes | What differs?", "delta half"}));
        QVERIFY(reader.error);
        QCOMPARE(reader.error->kind(), QAClientError::Kind::transport);
        QVERIFY(capture.messages(kCategory, QtCriticalMsg)
                    .value(0)
                    .startsWith(QStringLiteral("solve stream error ")));
        QVERIFY(capture.messages(kCategory).filter(QStringLiteral("solve stream finished")).isEmpty());
    }

    void noBlankLineMeansNoTimeToFirstEvent()
    {
        HttpTestServer server;
        server.handler = [](const HttpTestServer::Request&) {
            // The only event has no blank line after it: it is still delivered when the body ends,
            // but the log shows no time to first event.
            return Response::events({"event: answer_delta\ndata: {\"delta\":\"only\"}"});
        };
        const auto client = clientFor(server.url().toString());
        LogCapture capture;
        SolveReader reader;
        QCoro::waitFor(reader.run(client->solve(textRequest())));
        QCOMPARE(reader.events, QStringList{"delta only"});
        QVERIFY(!reader.error);
        const QStringList finished =
            capture.messages(kCategory).filter(QStringLiteral("solve stream finished"));
        QCOMPARE(finished.size(), 1);
        QVERIFY2(finished[0].endsWith(QStringLiteral(" ttfe=n/ams")), qPrintable(finished[0]));
    }

    void cancellingTheSolveAbortsTheRequest()
    {
        HttpTestServer server;
        server.handler = [](const HttpTestServer::Request&) {
            Response response = Response::events({kQuestion});
            response.end = Response::End::holdOpen;
            return response;
        };
        const auto client = clientFor(server.url().toString());
        LogCapture capture;
        CancellationSource cancel;
        SolveReader reader;
        auto reading = reader.run(client->solve(textRequest(), cancel.token()));
        QTRY_COMPARE(reader.events.size(), 1);
        // The server is holding the request open.
        QCOMPARE(server.openConnections(), 1);

        cancel.cancel();
        QTRY_VERIFY(reader.finished);
        // Cancellation ends the stream without an error, the connection is closed and nothing is
        // logged as finished.
        QVERIFY(!reader.error); // ended normally
        QTRY_COMPARE(server.openConnections(), 0);
        QVERIFY(capture.messages(kCategory).filter(QStringLiteral("solve stream finished")).isEmpty());
    }

    void cancellingTheJudgeAbortsTheRequest()
    {
        HttpTestServer server;
        server.handler = [](const HttpTestServer::Request&) {
            // "{" never completes a JSON reply and the connection stays open, so the judge can end
            // only through cancellation.
            Response response = Response::json(200, "{");
            response.end = Response::End::holdOpen;
            return response;
        };
        const auto client = clientFor(server.url().toString());
        CancellationSource cancel;
        std::optional<velnor::Expected<bool, QAClientError>> result;
        // (a named lambda: its captures must outlive the suspended coroutine)
        const auto judge = [&]() -> QCoro::Task<> {
            result = co_await client->judge(QStringLiteral("s"), QStringLiteral("c"), {}, cancel.token());
        };
        auto judging = judge();
        // Cancelling only after the server has the request makes sure an open request is what gets
        // aborted.
        QVERIFY(server.waitForRequests(1));
        cancel.cancel();
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->hasValue());
        // A cancelled judge reports a transport error.
        QCOMPARE(result->error().kind(), QAClientError::Kind::transport);
        QTRY_COMPARE(server.openConnections(), 0);
    }

    // "done" completes the answer even when the relay keeps the body open: the stream ends at once,
    // without an error, and the request is closed.
    void doneClosesTheRequest()
    {
        HttpTestServer server;
        server.handler = [](const HttpTestServer::Request&) {
            // The delta after done must never reach the reader.
            Response response = Response::events({kQuestion, kDone, delta("after done")});
            response.end = Response::End::holdOpen;
            return response;
        };
        const auto client = clientFor(server.url().toString());
        LogCapture capture;
        SolveReader reader;
        auto reading = reader.run(client->solve(textRequest()));
        QTRY_VERIFY(reader.finished);
        QVERIFY(!reader.error);
        QCOMPARE(reader.events, (QStringList{"question Processes | What differs?",
                                             "done Processes | A process owns memory. | 12/34/567 | m1"}));
        QTRY_COMPARE(server.openConnections(), 0);
        QCOMPARE(capture.messages(kCategory).filter(QStringLiteral("solve stream finished")).size(), 1);
        QVERIFY(capture.messages(kCategory, QtCriticalMsg).isEmpty());
    }

    // A relay that sends without end: a line that never ends, or more answer than any real one. The
    // answer stops with a clear error, the request is closed, and what arrived before stays.
    void endlessStreamsAreStopped_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("deltas");
        QTest::addColumn<QString>("error");
        // One mebibyte of 'x', repeated twelve times inside one data line that is never ended.
        const QByteArray megabyte(1024 * 1024, 'x');
        // A complete delta first, then an event whose line grows without end; the stream is
        // stopped inside it, so only "before" arrives as a delta.
        QList<QByteArray> endlessLine{delta("before"), "event: answer_delta\ndata: {\"delta\":\""};
        for (int i = 0; i < 12; ++i) {
            endlessLine << megabyte;
        }
        QTest::newRow("line that never ends")
            << endlessLine << 1 << "Invalid response: the answer stream sent an oversized event";
        QList<QByteArray> endlessAnswer{kQuestion};
        // Each piece is a complete delta event carrying 64 Ki 'y' characters.
        const QByteArray piece = delta(QByteArray(64 * 1024, 'y').constData());
        for (int i = 0; i < 40; ++i) {
            endlessAnswer << piece;
        }
        // 16 pieces of 64 Ki characters reach the limit; the 17th goes past it.
        QTest::newRow("answer past the limit")
            << endlessAnswer << 16 << "The answer was too long and was stopped.";
    }
    void endlessStreamsAreStopped()
    {
        QFETCH(QList<QByteArray>, pieces);
        HttpTestServer server;
        server.handler = [&pieces](const HttpTestServer::Request&) {
            Response response = Response::events(pieces);
            response.end = Response::End::holdOpen;
            return response;
        };
        const auto client = clientFor(server.url().toString());
        LogCapture capture;
        SolveReader reader;
        auto reading = reader.run(client->solve(textRequest()));
        // Up to 20 seconds, since megabytes must pass through loopback first.
        QTRY_VERIFY_WITH_TIMEOUT(reader.finished, 20000);
        QVERIFY(reader.error);
        QTEST(reader.error->description(), "error");
        // Counts the deltas that reached the reader before the stream was stopped.
        QTEST(int(reader.events.filter(QStringLiteral("delta ")).size()), "deltas");
        QTRY_COMPARE(server.openConnections(), 0);
        QFETCH(QString, error);
        // The same error is also logged as critical.
        QVERIFY(!capture.messages(kCategory, QtCriticalMsg).filter(error).isEmpty());
    }

    // A backlog of answer pieces is worked off a part at a time, with the event loop running in
    // between: timers (and so commands and signals) are not held up until the whole backlog is read.
    void backlogLeavesTheEventLoopRunning()
    {
        constexpr int kPieces = 20000;
        QByteArray body;
        for (int i = 0; i < kPieces; ++i) {
            // Each event is 50 bytes (20 for the event line, 16 for the data prefix, 10 letters, 4
            // to close), so the body is 1,000,000 bytes.
            body += delta("abcdefghij");
        }
        BurstRelay relay(body);
        const auto client = clientFor(relay.url());

        // Each turn of the event loop counts once; each event notes the turn it arrived in.
        int turn = 0;
        QTimer turns;
        turns.setInterval(0);
        connect(&turns, &QTimer::timeout, this, [&turn] { ++turn; });
        QHash<int, int> eventsPerTurn;
        bool finished = false;
        std::optional<QAClientError> error;
        // Every item, event or error, is counted under the turn that is current when it arrives;
        // the last error is kept.
        const auto read = [&](QASolveStream stream) -> QCoro::Task<> {
            while (auto item = co_await stream.next()) {
                if (!*item) {
                    error = item->error();
                }
                ++eventsPerTurn[turn];
            }
            finished = true;
        };
        auto reading = read(client->solve(textRequest()));
        // The relay is released only once the client's request is in, so the client is already
        // waiting for the reply.
        QTRY_VERIFY(relay.hasRequest());
        relay.send();
        // Blocks without running the event loop, so at least half the body, about 500,000 bytes,
        // piles up unread in the socket buffers.
        QVERIFY(relay.waitForHalf());
        // The counter starts only once the backlog is in place; anything earlier counts under turn
        // 0.
        turns.start();
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        QVERIFY(!error);

        int total = 0;
        int most = 0;
        for (const int count : std::as_const(eventsPerTurn)) {
            total += count;
            most = std::max(most, count);
        }
        // Each of the 20,000 pieces arrives exactly once.
        QCOMPARE(total, kPieces);
        // At most 2,500 events may arrive in one turn; reading the whole backlog at once would put
        // at least 10,000 into a single turn.
        QVERIFY2(most <= kPieces / 8, qPrintable(QStringLiteral("%1 events in one turn").arg(most)));
    }
};

QTEST_GUILESS_MAIN(TestQAClient)
#include "tst_qaclient.moc"
