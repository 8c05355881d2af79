// The devstack's HTTP front over loopback with a raw socket: size limits, framing it must refuse,
// "Connection: close" and HTTP/1.0, keep-alive, deadlines, credentials checked before a body,
// peers that do not read what they are sent, and what reaches the log.
#include "Devstack.h"
#include "DevstackHttp.h"
#include "DevstackTestOptions.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "SttTestClient.h"
#include "http/HttpServer.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <sys/socket.h>

using namespace velnor::devstack;
using velnor::test::ManualClock;

namespace {

// Holds the clock and the devstack that reads it. clock is declared first, so it is built before
// the devstack and destroyed after it. The Stack lives on the heap, so the clock's address handed
// to the devstack stays put when the unique_ptr is returned.
struct Stack {
    ManualClock clock;
    std::unique_ptr<Devstack> devstack;
};

// Each test builds its own stack from default test options or from options it has changed, such as
// a shorter idle timeout. A stack that fails to start ends the whole run, so callers never get one
// that is not listening.
std::unique_ptr<Stack> startStack(DevstackOptions options = velnor::test::devstackTestOptions())
{
    auto stack = std::make_unique<Stack>();
    stack->devstack = std::make_unique<Devstack>(std::move(options), &stack->clock);
    QString error;
    if (!stack->devstack->start(&error)) {
        // qFatal aborts the process and does not return, so no test goes on against a server that
        // is not running.
        qFatal("devstack did not start: %s", qPrintable(error));
    }
    return stack;
}

// What a raw connection received, and whether the server closed it.
struct Exchange {
    // Everything read from the socket, in arrival order, which may hold several replies back to
    // back.
    QByteArray received;
    // Set only from the socket's disconnected signal while the exchange is still waiting, never by
    // the client's own close.
    bool closedByServer = false;

    // The status codes of the whole replies in received, in order.
    QList<int> statuses() const
    {
        // Walks the buffer reply by reply and counts only complete ones. For "HTTP/1.1 200
        // OK\r\nContent-Length: 2\r\n\r\nhi", end is headEnd + 4 + 2, which is the buffer's size,
        // so 200 is listed. A head or body that is still short stops the walk.
        QList<int> out;
        qsizetype at = 0;
        // 9 is the length of "HTTP/1.1 ". Bytes that do not start a reply end the walk.
        while (received.mid(at, 9) == "HTTP/1.1 ") {
            const qsizetype headEnd = received.indexOf("\r\n\r\n", at);
            if (headEnd < 0) {
                break;
            }
            // The head is lowercased so the length header is found in any spelling. 16 below is
            // the length of "content-length: ".
            const QByteArray head = received.mid(at, headEnd - at).toLower();
            const qsizetype length = head.indexOf("content-length: ");
            // A reply with no Content-Length is taken as having an empty body, which is what the
            // HEAD test relies on.
            const qsizetype end =
                headEnd + 4 + (length < 0 ? 0 : head.mid(length + 16).split('\r').first().toLongLong());
            if (end > received.size()) {
                break;
            }
            out << received.mid(at + 9, 3).toInt();
            at = end;
        }
        return out;
    }
    QJsonObject json() const
    {
        // Parses everything after the first blank line as one JSON document, so it suits exchanges
        // with a single reply. QJsonDocument gives an empty object when the parse fails.
        return QJsonDocument::fromJson(received.mid(received.indexOf("\r\n\r\n") + 4)).object();
    }
};

// Sends bytes and collects the answer until the server closes or enough replies have come.
Exchange exchange(quint16 port, const QByteArray& bytes, int repliesBeforeOpenEnd = -1)
{
    // The socket and result are local. The lambdas capture them by reference, which is why the
    // signals are cut before returning.
    QTcpSocket socket;
    Exchange result;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { result.received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { result.closedByServer = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // If the connection is never made, an empty result is returned. The caller's checks on
    // statuses and closedByServer then fail.
    if (!socket.waitForConnected(5000)) {
        return result;
    }
    // All bytes go in one write, so pipelined requests and a head without its body reach the
    // server as the test built them.
    socket.write(bytes);
    // The wait's outcome is not checked here. On timeout the caller sees too few replies or no
    // close. With repliesBeforeOpenEnd at -1, only a close by the server ends the wait before the
    // 10 s limit.
    [[maybe_unused]] const bool settled = QTest::qWaitFor(
        [&] {
            return result.closedByServer ||
                   (repliesBeforeOpenEnd >= 0 && result.statuses().size() >= repliesBeforeOpenEnd);
        },
        10000);
    // Cutting every signal connection keeps the socket's own close on destruction from setting
    // closedByServer. It also keeps the lambdas from touching result after it has been returned.
    socket.disconnect(); // closing it here is not the server's doing
    return result;
}

// A signed-in user with an open session, for the requests that need one.
struct Account {
    // Bearer token from the sign-in, sent as Authorization on requests that need a user.
    QString token;
    // Id returned by the session-start function, sent as x-session-id or in request bodies.
    QString sessionId;
};

// Signs in one fixed user, then calls session-start with that token and reads session_id from the
// JSON reply. If either step fails, the strings are left empty.
Account openSession(quint16 port)
{
    velnor::test::DevstackHttp http(port);
    Account account;
    account.token = http.signIn(QStringLiteral("demo@velnor.local")).accessToken;
    account.sessionId = http.function(QStringLiteral("session-start"), account.token)
                            .json()
                            .value(QLatin1String("session_id"))
                            .toString();
    return account;
}

// Runs the event loop until predicate holds (true) or timeoutMs passed. Unlike QTest::qWaitFor,
// it does not sleep between rounds, so the server keeps its pace.
bool runUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    // A private loop, so only this call's timers and the sockets' events drive progress.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (predicate()) {
            loop.quit();
        }
    });
    // Checks the predicate every 5 ms. The single shot below ends the loop at timeoutMs even if
    // the predicate never holds.
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // A predicate that already holds returns at once without entering the loop.
    if (!predicate()) {
        loop.exec();
    }
    // Evaluated once more, so a condition that turned true just as the timeout fired still counts
    // as met.
    return predicate();
}

int openFiles()
{
    // Counts this process's open descriptors by listing /proc/self/fd, so it works only on Linux.
    // Callers compare only differences from a baseline, so constant extras cancel out.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// A client that takes little off the wire: the server's replies back up in its own buffers.
void readLittle(QTcpSocket& socket)
{
    // A 4096-byte kernel receive buffer, together with the 4096-byte Qt read buffer below, makes
    // Qt stop pulling from the kernel once it holds 4096 bytes. The kernel buffer then fills and
    // the server's writes stall.
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    socket.setReadBufferSize(4096);
}

// Builds count distinct header lines. For example, 2 gives "X-Header-0: x\r\nX-Header-1: x\r\n".
// Each line is short, so only their number can trip a limit.
QByteArray manyHeaders(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        out += "X-Header-" + QByteArray::number(i) + ": x\r\n";
    }
    return out;
}
} // namespace

// Every test starts a fresh stack, or for the pause test a bare HttpServer, so limits, logs and
// descriptor counts never carry over between tests. The _data slots feed rows to the slot of the
// same name.
class TestDevstackHttp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusedBeforeTheBody_data();
    void refusedBeforeTheBody();
    void untrustworthyFraming_data();
    void untrustworthyFraming();
    void connectionCloseAndHttp10_data();
    void connectionCloseAndHttp10();
    void keepAliveAndChunkedBodies();
    void rejectedInputIsNotEchoedAtLength();
    void idleConnectionsAreClosed();
    void requestsHaveADeadline_data();
    void requestsHaveADeadline();
    void credentialsAreCheckedBeforeTheBody_data();
    void credentialsAreCheckedBeforeTheBody();
    void unreadRepliesPauseTheReading();
    void idleConnectionWithUnsentRepliesIsReleased();
    void unreadWebSocketRepliesEndTheConnection();
    void webSocketFramesUpToTheLimit_data();
    void webSocketFramesUpToTheLimit();
    void headRepliesHaveNoBody();
    void halfClosedClientGetsItsAnswer_data();
    void halfClosedClientGetsItsAnswer();
    void requestPathsCannotForgeLogLines();
    void repeatedErrorLinesAreThrottled();
};

// Each row sends a head with no body, or only a chunk-size line. The refusal must therefore come
// from the head alone, while the client still owes bytes.
void TestDevstackHttp::refusedBeforeTheBody_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // 52428800 is 50 × 1024 × 1024.
    QTest::newRow("50 MB body announced")
        << QByteArray(
               "POST /functions/v1/session-start HTTP/1.1\r\nHost: h\r\nContent-Length: 52428800\r\n\r\n")
        << 413 << "payload_too_large";
    // A length too large for 64 bits is expected to be refused as too large, not answered with
    // some other status.
    QTest::newRow("length beyond 64 bits")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n")
        << 413 << "payload_too_large";
    // 4194305 is 4 × 1048576 + 1, one byte over the 4 MiB this route takes. The credentials test
    // sends exactly 4194304 and expects a 401, not a 413.
    QTest::newRow("screenshot question beyond 4 MiB")
        << QByteArray("POST /qa/solve HTTP/1.1\r\nHost: h\r\nContent-Length: 4194305\r\n\r\n") << 413
        << "payload_too_large";
    // Chunk sizes are hexadecimal: 100001 is 1048577, one byte past 1 MiB, announced before any
    // chunk data.
    QTest::newRow("chunks beyond 1 MiB")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n")
        << 413 << "payload_too_large";
    QTest::newRow("8 MB URL") << "GET /help?q=" + QByteArray(8 * 1024 * 1024, 'a') + " HTTP/1.1\r\n\r\n"
                              << 414 << "uri_too_long";
    QTest::newRow("8 MB header") << "GET /help HTTP/1.1\r\nX-Big: " + QByteArray(8 * 1024 * 1024, 'a') +
                                        "\r\n\r\n"
                                 << 431 << "headers_too_large";
    // 150 tiny header lines, far under any byte limit, so only the count can cause the 431.
    QTest::newRow("too many headers") << "GET /help HTTP/1.1\r\n" + manyHeaders(150) + "\r\n"
                                      << 431 << "headers_too_large";
}

// Expects exactly one whole reply, the given error code in its JSON body, an explicit "Connection:
// close", and the server closing the socket. exchange waits for that close.
void TestDevstackHttp::refusedBeforeTheBody()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QString, error);
    auto stack = startStack();
    const Exchange result = exchange(stack->devstack->port(), request);
    QCOMPARE(result.statuses(), QList<int>{status});
    QCOMPARE(result.json().value(QLatin1String("error")).toString(), error);
    QVERIFY(result.received.contains("Connection: close\r\n"));
    QVERIFY(result.closedByServer);
}

void TestDevstackHttp::untrustworthyFraming_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    // The body of the first request would be read as a second request by a server that takes the
    // first length; only one answer, a refusal, may come.
    const QByteArray smuggled = "GET /help HTTP/1.1\r\nHost: h\r\n\r\n";
    // A server that trusted the first length, 0, would read the smuggled GET as a second request
    // and answer 200 as well. The check for a single status catches that.
    QTest::newRow("two lengths")
        << "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: " +
               QByteArray::number(smuggled.size()) + "\r\n\r\n" + smuggled
        << 400;
    QTest::newRow("two lengths in one header")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 4\r\n\r\nabcd") << 400;
    // The chunked body "0\r\n\r\n" is 5 bytes, so the length covers it plus the smuggled request.
    // A server trusting the length would swallow the GET, while one trusting chunked would answer
    // it.
    QTest::newRow("length and chunked")
        << "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: " + QByteArray::number(smuggled.size() + 5) +
               "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled
        << 400;
    // A negative length and "1e3" below are both expected to be refused as malformed framing
    // (400), not as too large.
    QTest::newRow("negative length") << QByteArray(
                                            "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n")
                                     << 400;
    QTest::newRow("length not a number")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 1e3\r\n\r\n") << 400;
    // Transfer-Encoding: chunked is an HTTP/1.1 mechanism. The test expects a 1.0 request that
    // uses it to be refused.
    QTest::newRow("chunked in HTTP/1.0")
        << QByteArray("POST /login HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 400;
    // A coding the server does not implement is expected to give 501, not 400.
    QTest::newRow("unknown coding")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n") << 501;
    QTest::newRow("folded header") << QByteArray("GET /help HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n")
                                   << 400;
    QTest::newRow("space before colon") << QByteArray("GET /help HTTP/1.1\r\nHost : h\r\n\r\n") << 400;
    QTest::newRow("lone LF in the head") << QByteArray("GET /help HTTP/1.1\r\nHost: h\nX: y\r\n\r\n") << 400;
    QTest::newRow("bad chunk size")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 400;
    // A chunked body on a route that would answer 200: only the framing decides.
    const QByteArray chunkedHelp = "GET /help HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
    QTest::newRow("bare LF in a chunk extension") << chunkedHelp + "1;a\nb\r\nx\r\n0\r\n\r\n" << 400;
    // The explicit length keeps the embedded NUL, which a plain C-string constructor would stop
    // at.
    QTest::newRow("NUL in a chunk extension")
        << chunkedHelp + QByteArray("1;a\0b\r\nx\r\n0\r\n\r\n", 16) << 400;
    QTest::newRow("chunk extension without a name") << chunkedHelp + "1;=b\r\nx\r\n0\r\n\r\n" << 400;
    QTest::newRow("bare LF in a trailer") << chunkedHelp + "1\r\nx\r\n0\r\nX-A: 1\nX-B: 2\r\n\r\n" << 400;
    QTest::newRow("trailer without a colon") << chunkedHelp + "1\r\nx\r\n0\r\nnonsense\r\n\r\n" << 400;
    // The request line is well formed but names another version, and 505 is expected for it.
    QTest::newRow("HTTP/2 request line") << QByteArray("GET /help HTTP/2.0\r\n\r\n") << 505;
    QTest::newRow("no version") << QByteArray("GET /help\r\n\r\n") << 400;
}

// Every malformed row must produce one reply, never a second one from bytes read as a new request,
// and then a close.
void TestDevstackHttp::untrustworthyFraming()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    auto stack = startStack();
    const Exchange result = exchange(stack->devstack->port(), request);
    QCOMPARE(result.statuses(), QList<int>{status});
    QVERIFY(result.closedByServer);
}

void TestDevstackHttp::connectionCloseAndHttp10_data()
{
    QTest::addColumn<QByteArray>("request");
    // Both rows are followed by a second GET in the same write. The server must answer the first
    // request and close without reading the second.
    QTest::newRow("Connection: close")
        << QByteArray("GET /help HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    QTest::newRow("HTTP/1.0") << QByteArray("GET /help HTTP/1.0\r\n\r\n");
    // Content-Length 24 matches the 24-byte form body exactly, so the appended GET begins right
    // after it.
    QTest::newRow("HTTP/1.0 with a body")
        << QByteArray("POST /login HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Length: 24\r\n\r\nemail=someone%40velnor.x");
}

void TestDevstackHttp::connectionCloseAndHttp10()
{
    QFETCH(QByteArray, request);
    auto stack = startStack();
    // A second request after the first must not be answered.
    const Exchange result =
        exchange(stack->devstack->port(), request + "GET /help HTTP/1.1\r\nHost: h\r\n\r\n");
    QCOMPARE(result.statuses().size(), 1);
    // The GET rows answer 200, and the form login may answer 303. Either is accepted.
    QVERIFY(result.statuses().first() == 200 || result.statuses().first() == 303);
    QVERIFY(result.received.contains("Connection: close\r\n"));
    QVERIFY(result.closedByServer);
}

// The chunks are 0xf = 15, 8 and 2 bytes, and together form {"refresh_token": "nope"}. The
// extension ";note=1" and the trailer must be skipped without breaking the body. The 400 with
// "Invalid Refresh Token" shows the JSON was reassembled.
void TestDevstackHttp::keepAliveAndChunkedBodies()
{
    auto stack = startStack();
    // Three requests in one write: the chunked one in pieces, with an extension and a trailer.
    const QByteArray requests =
        "GET /help HTTP/1.1\r\nHost: h\r\n\r\n"
        "POST /auth/v1/token?grant_type=refresh_token HTTP/1.1\r\nHost: h\r\napikey: test-anon-key\r\n"
        "Transfer-Encoding: chunked\r\n\r\n"
        "f;note=1\r\n{\"refresh_token\r\n8\r\n\": \"nope\r\n2\r\n\"}\r\n0\r\nX-Trailer: 1\r\n\r\n"
        "GET /nowhere HTTP/1.1\r\nHost: h\r\n\r\n";
    // Waits for three replies rather than a close, since keep-alive leaves the connection open.
    const Exchange result = exchange(stack->devstack->port(), requests, 3);
    QCOMPARE(result.statuses(), (QList<int>{200, 400, 404}));
    QVERIFY(result.received.contains("Invalid Refresh Token")); // the body arrived whole
    // The close flag is still false because exchange returned as soon as the third reply arrived.
    QVERIFY(!result.closedByServer);
}

void TestDevstackHttp::rejectedInputIsNotEchoedAtLength()
{
    auto stack = startStack();
    velnor::test::DevstackHttp http(stack->devstack->port());
    // 300 KiB of 'a' in each of two fields, about 600 KiB in all. A reply under 4096 bytes shows
    // the input was not copied back.
    const QByteArray email(300 * 1024, 'a');
    const auto login = http.request("POST", QStringLiteral("/login"),
                                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                                    "email=" + email + "&ref=" + email);
    QCOMPARE(login.status, 400);
    QVERIFY2(login.body.size() < 4096, QByteArray::number(login.body.size()).constData());
    // A function name of 4000 characters must give a short 404, not one that repeats the name.
    const auto function = http.backend("POST", QStringLiteral("/functions/v1/") + QString(4000, u'x'));
    QCOMPARE(function.status, 404);
    QVERIFY(function.body.size() < 512);
}

void TestDevstackHttp::idleConnectionsAreClosed()
{
    DevstackOptions options = velnor::test::devstackTestOptions();
    // One second makes idle closes observable within exchange's 10 s wait.
    options.idleTimeoutSecs = 1;
    auto stack = startStack(options);
    // Nothing sent: closed without a word. Half a request: told it took too long.
    const Exchange idle = exchange(stack->devstack->port(), QByteArray());
    QVERIFY(idle.closedByServer);
    QVERIFY(idle.received.isEmpty());
    const Exchange partial = exchange(stack->devstack->port(), "GET /help HTTP/1.1\r\nHost:");
    QCOMPARE(partial.statuses(), QList<int>{408});
    QVERIFY(partial.closedByServer);
    // A connection between requests is idle too.
    const Exchange between = exchange(stack->devstack->port(), "GET /help HTTP/1.1\r\nHost: h\r\n\r\n");
    QCOMPARE(between.statuses(), QList<int>{200});
    QVERIFY(between.closedByServer);
}

void TestDevstackHttp::requestsHaveADeadline_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("drip");
    QTest::newRow("head a byte at a time") << QByteArray("GET /help HTTP/1.1\r\nX-Slow: ") << QByteArray("a");
    QTest::newRow("body a byte at a time")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n") << QByteArray("e");
}

void TestDevstackHttp::requestsHaveADeadline()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, drip);
    DevstackOptions options = velnor::test::devstackTestOptions();
    // The same 1 s idle limit as above. The drip below stays under it, so only an overall deadline
    // can end the request.
    options.idleTimeoutSecs = 1;
    auto stack = startStack(options);
    // Every byte comes well within the idle time, yet the request never ends.
    QTcpSocket socket;
    Exchange result;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { result.received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { result.closedByServer = true; });
    socket.connectToHost(QHostAddress::LocalHost, stack->devstack->port());
    QVERIFY(socket.waitForConnected(5000));
    // Only the start is written. The dripper then adds one byte every 200 ms, and the request
    // never completes: a body of 100000 bytes would need 100000 drips.
    socket.write(start);
    QTimer dripper;
    QObject::connect(&dripper, &QTimer::timeout, [&] { socket.write(drip); });
    dripper.start(200);
    // 15 s leaves room for the server's deadline. The reply must be a 408, not a silent close.
    QVERIFY(QTest::qWaitFor([&] { return result.closedByServer; }, 15000));
    QCOMPARE(result.statuses(), QList<int>{408});
}

void TestDevstackHttp::credentialsAreCheckedBeforeTheBody_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // Only the head is sent: the answer must not wait for the 4 MiB announced.
    QTest::newRow("question without a token")
        << QByteArray("POST /qa/solve HTTP/1.1\r\nHost: h\r\nContent-Length: 4194304\r\n\r\n") << 401
        << "invalid_token";
    // A chunked head with no chunks yet. The forged bearer must be refused while the body is still
    // open.
    QTest::newRow("question with a forged token")
        << QByteArray("POST /qa/solve HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer x.y.z\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n")
        << 401 << "invalid_token";
    QTest::newRow("judge without a token")
        << QByteArray("POST /qa/judge HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n") << 401
        << "invalid_token";
    QTest::newRow("function without apikey")
        << QByteArray(
               "POST /functions/v1/session-start HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n")
        << 401 << "missing_apikey";
    QTest::newRow("function without a token")
        << QByteArray("POST /functions/v1/session-end HTTP/1.1\r\nHost: h\r\napikey: test-anon-key\r\n"
                      "Content-Length: 1000000\r\n\r\n")
        << 401 << "invalid_token";
    QTest::newRow("token grant with a wrong apikey")
        << QByteArray("POST /auth/v1/token?grant_type=refresh_token HTTP/1.1\r\nHost: h\r\napikey: nope\r\n"
                      "Content-Length: 1000000\r\n\r\n")
        << 401 << "invalid_apikey";
}

// exchange waits for the close, so a server that waited for the announced body would leave the
// test hanging until timeout.
void TestDevstackHttp::credentialsAreCheckedBeforeTheBody()
{
    QFETCH(QByteArray, head);
    QFETCH(int, status);
    QFETCH(QString, error);
    auto stack = startStack();
    const Exchange result = exchange(stack->devstack->port(), head);
    QCOMPARE(result.statuses(), QList<int>{status});
    QCOMPARE(result.json().value(QLatin1String("error")).toString(), error);
    QVERIFY(result.received.contains("Connection: close\r\n"));
    QVERIFY(result.closedByServer);
}

void TestDevstackHttp::unreadRepliesPauseTheReading()
{
    velnor::test::LogCapture log;
    // A server whose one page is large: a few replies fill what a peer may leave unread.
    HttpServer server;
    int answered = 0;
    // 256 KiB per reply: a few replies exceed what the little-reading client and the kernel
    // buffers absorb.
    const QByteArray page(256 * 1024, 'x');
    server.route(HttpRequest::Method::Get, QStringLiteral("/big"), [&](const HttpRequest&) {
        ++answered;
        return HttpResponse("text/plain", page);
    });
    // Port 0 lets the system pick a free port. A return of 0 is treated as a failure to listen.
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    QVERIFY(port != 0);
    QTcpSocket socket;
    readLittle(socket);
    socket.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(socket.waitForConnected(5000));
    // 25 MB of replies asked for in one go, none of them read yet.
    constexpr int kRequests = 100;
    QByteArray requests;
    for (int i = 0; i < kRequests; ++i) {
        requests += "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
    }
    socket.write(requests);
    // The server logs "reading paused" under its category once unsent replies pile up. LogCapture
    // is created before the server so that line is caught.
    QVERIFY(log.waitFor(QStringLiteral("com.velnor.devstack"), QStringLiteral("reading paused"), 20000));
    // Fewer than half the requests handled shows the server stopped parsing queued requests
    // instead of building every reply in memory.
    QVERIFY2(answered < kRequests / 2, QByteArray::number(answered).constData());
    // Once the peer reads, every reply comes, in order.
    socket.setReadBufferSize(0);
    qint64 received = 0;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll().size(); });
    // Emitting readyRead by hand reads what Qt already buffered, which would otherwise raise no
    // new signal.
    socket.readyRead();
    // Each reply is this exact head plus 262144 body bytes, so the total must be exactly 100 times
    // that. Any missing, extra or reordered framing changes the count.
    const qint64 replySize =
        QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 262144\r\n\r\n").size() +
        page.size();
    QVERIFY2(QTest::qWaitFor([&] { return received == kRequests * replySize; }, 60000),
             QByteArray::number(received).constData());
    QCOMPARE(answered, kRequests);
}

void TestDevstackHttp::idleConnectionWithUnsentRepliesIsReleased()
{
    DevstackOptions options = velnor::test::devstackTestOptions();
    options.idleTimeoutSecs = 1;
    auto stack = startStack(options);
    // Baseline taken before the client connects. The client socket and the server's accepted
    // socket each add one descriptor, both in this process.
    const int before = openFiles();
    QTcpSocket socket;
    readLittle(socket);
    socket.connectToHost(QHostAddress::LocalHost, stack->devstack->port());
    QVERIFY(socket.waitForConnected(5000));
    // About 11 MB of replies asked for, none of them read.
    socket.write(QByteArray("GET /terms HTTP/1.1\r\nHost: h\r\n\r\n").repeated(20'000));
    // The server's side of the connection goes although its replies were never read; the
    // client's own socket stays open.
    QVERIFY(runUntil([&] { return openFiles() == before + 2; }, 5000)); // both ends
    // After the 1 s idle limit, the server's descriptor must go even though its write queue is not
    // empty, leaving only the client's.
    QVERIFY2(runUntil([&] { return openFiles() == before + 1; }, 15000),
             QByteArray::number(openFiles() - before).constData());
}

void TestDevstackHttp::unreadWebSocketRepliesEndTheConnection()
{
    auto stack = startStack();
    const Account account = openSession(stack->devstack->port());
    QTcpSocket socket;
    readLittle(socket);
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    // A reset can arrive as an error rather than a disconnect, so either counts as the connection
    // having ended.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, stack->devstack->port());
    QVERIFY(socket.waitForConnected(5000));
    // A WebSocket upgrade on the speech route, carrying the session's bearer token and id in
    // headers.
    socket.write("GET /stt?provider=scripted HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
                 account.token.toLatin1() + "\r\nx-session-id: " + account.sessionId.toLatin1() + "\r\n\r\n");
    // Pings (masked, as a client sends them) whose pongs are never read, up to 48 MB.
    QByteArray ping("\x89\xfd\0\0\0\0", 6);
    ping += QByteArray(125, 'p');
    QByteArray burst;
    for (int i = 0; i < 2000; ++i) {
        burst += ping;
    }
    qint64 sent = 0;
    const bool cut = QTest::qWaitFor(
        [&] {
            // Keeps under 1 MiB queued in Qt's write buffer and stops at 48 MB in total. The
            // writes run inside the predicate, so they continue while qWaitFor turns the event
            // loop.
            while (!closed && socket.bytesToWrite() < 1024 * 1024 && sent < 48 * 1024 * 1024) {
                socket.write(burst);
                sent += burst.size();
            }
            return closed;
        },
        60000);
    // Passing means the server ended the connection before 60 s. The message shows how much was
    // sent by then.
    QVERIFY2(cut, QByteArray::number(sent).constData());
}

void TestDevstackHttp::webSocketFramesUpToTheLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("accepted");
    // 65 KiB is 66560 bytes, over 65535, so the frame needs WebSocket's 64-bit length form.
    QTest::newRow("65 KiB") << 65 * 1024 << true;
    QTest::newRow("256 KiB") << 256 * 1024 << true;
    // 262145 bytes, one over the 256 KiB that is still accepted.
    QTest::newRow("256 KiB and one byte") << 256 * 1024 + 1 << false;
}

void TestDevstackHttp::webSocketFramesUpToTheLimit()
{
    QFETCH(int, size);
    QFETCH(bool, accepted);
    auto stack = startStack();
    const Account account = openSession(stack->devstack->port());
    velnor::test::SttTestClient client(stack->devstack->port(), account.token, account.sessionId,
                                       QStringLiteral("provider=scripted"));
    // Waits for a "ready" message from the server before sending frames.
    QVERIFY(client.waitFor(QStringLiteral("ready")));
    bool ponged = false;
    QObject::connect(&client.socket(), &QWebSocket::pong, [&] { ponged = true; });
    client.socket().sendBinaryMessage(QByteArray(size, '\0'));
    // The ping follows the binary message, so its pong shows the server read past the large frame
    // and kept the connection.
    client.socket().ping();
    if (accepted) {
        QVERIFY(QTest::qWaitFor([&] { return ponged; }, 10000));
        QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
    } else {
        QVERIFY(client.waitForDisconnect());
        // The over-limit frame must end the connection with the protocol's "too much data" close
        // code, not a bare drop.
        QCOMPARE(client.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    }
}

void TestDevstackHttp::headRepliesHaveNoBody()
{
    auto stack = startStack();
    // The second request carries "Connection: close", so the server closes after it and exchange
    // returns.
    const Exchange result = exchange(
        stack->devstack->port(), "HEAD /help HTTP/1.1\r\nHost: h\r\n\r\nGET /nowhere HTTP/1.1\r\nHost: h\r\n"
                                 "Connection: close\r\n\r\n");
    QVERIFY(result.closedByServer);
    QVERIFY(result.received.startsWith("HTTP/1.1 200 "));
    QVERIFY(result.received.contains("Content-Length: "));
    // The second reply follows the first one's head straight away.
    const qsizetype headEnd = result.received.indexOf("\r\n\r\n");
    // Had the HEAD reply carried a body of its advertised length, those bytes would sit here
    // instead of the 404's status line.
    QCOMPARE(result.received.mid(headEnd + 4, 12), QByteArray("HTTP/1.1 404"));
}

void TestDevstackHttp::halfClosedClientGetsItsAnswer_data()
{
    QTest::addColumn<bool>("question");
    QTest::newRow("page") << false;
    QTest::newRow("answer that comes later") << true;
}

void TestDevstackHttp::halfClosedClientGetsItsAnswer()
{
    QFETCH(bool, question);
    auto stack = startStack();
    // The plain page row. The question row below replaces it with a POST that needs a session and
    // a token.
    QByteArray request = "GET /help HTTP/1.1\r\nHost: h\r\n\r\n";
    if (question) {
        const Account account = openSession(stack->devstack->port());
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("session_id"), account.sessionId},
                                      {QStringLiteral("input_type"), QStringLiteral("text")},
                                      {QStringLiteral("context"), QStringLiteral("what is a mutex")}})
                .toJson(QJsonDocument::Compact);
        request = "POST /qa/solve HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer " + account.token.toLatin1() +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\n\r\n" + body;
    }
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, stack->devstack->port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(request);
    // The request must leave Qt's buffer before the write side is shut, or unsent bytes would
    // never reach the server.
    QVERIFY(socket.waitForBytesWritten(5000));
    // Nothing more will be sent; the answer is still wanted.
    QCOMPARE(::shutdown(int(socket.socketDescriptor()), SHUT_WR), 0);
    // The server closes after answering. The answer must arrive complete despite the early end of
    // input.
    QVERIFY(QTest::qWaitFor([&] { return closed; }, 20000));
    QVERIFY2(received.startsWith("HTTP/1.1 200 "), received.left(200).constData());
    if (question) {
        // For the question, the reply must run to its "event: done" marker, not stop at the point
        // where input ended.
        QVERIFY2(received.contains("event: done"), received.right(300).constData());
    }
}

void TestDevstackHttp::requestPathsCannotForgeLogLines()
{
    velnor::test::LogCapture log;
    auto stack = startStack();
    const Exchange result =
        exchange(stack->devstack->port(),
                 "GET /x%0A%0Dforged%00line%1B[31m HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    QCOMPARE(result.statuses(), QList<int>{404});
    const QStringList lines =
        log.messages(QStringLiteral("com.velnor.devstack")).filter(QStringLiteral("forged"));
    // Exactly one line holds "forged", so the encoded line breaks did not split the entry.
    QCOMPARE(lines.size(), 1);
    for (const QChar c : lines.first()) {
        // Every character must be at or above 0x20 and not DEL (0x7f), so no control byte reaches
        // the log.
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f, qPrintable(lines.first()));
    }
}

void TestDevstackHttp::repeatedErrorLinesAreThrottled()
{
    velnor::test::LogCapture log;
    auto stack = startStack();
    QByteArray requests;
    for (int i = 0; i < 500; ++i) {
        requests += "GET /nowhere HTTP/1.1\r\nHost: h\r\n\r\n";
    }
    // 500 pipelined 404s on one connection, waited for by reply count because keep-alive keeps it
    // open.
    const Exchange result = exchange(stack->devstack->port(), requests, 500);
    QCOMPARE(result.statuses().size(), 500);
    const QStringList lines = log.messages(QStringLiteral("com.velnor.devstack"));
    // At most 20 of the 500 identical lines may be logged. The failure message shows the log's
    // tail.
    QVERIFY2(lines.filter(QStringLiteral("/nowhere -> 404")).size() <= 20,
             qPrintable(lines.join(u'\n').right(500)));
    // The lines held back must be reported by a summary line rather than silently dropped.
    QVERIFY(!lines.filter(QStringLiteral("similar lines not shown")).isEmpty());
}

// Generates a main that runs every slot under QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestDevstackHttp)
#include "tst_devstack_http.moc"
