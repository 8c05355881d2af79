// The devstack's HTTP front over loopback with a raw socket: size limits, framing it must refuse,
// "Connection: close" and HTTP/1.0, keep-alive, and idle connections.
#include "Devstack.h"
#include "DevstackHttp.h"
#include "DevstackTestOptions.h"
#include "ManualClock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <memory>

using namespace velnor::devstack;
using velnor::test::ManualClock;

namespace {

struct Stack {
    ManualClock clock;
    std::unique_ptr<Devstack> devstack;
};

std::unique_ptr<Stack> startStack(DevstackOptions options = velnor::test::devstackTestOptions())
{
    auto stack = std::make_unique<Stack>();
    stack->devstack = std::make_unique<Devstack>(std::move(options), &stack->clock);
    QString error;
    if (!stack->devstack->start(&error)) {
        qFatal("devstack did not start: %s", qPrintable(error));
    }
    return stack;
}

// What a raw connection received, and whether the server closed it.
struct Exchange {
    QByteArray received;
    bool closedByServer = false;

    // The status codes of the whole replies in received, in order.
    QList<int> statuses() const
    {
        QList<int> out;
        qsizetype at = 0;
        while (received.mid(at, 9) == "HTTP/1.1 ") {
            const qsizetype headEnd = received.indexOf("\r\n\r\n", at);
            if (headEnd < 0) {
                break;
            }
            const QByteArray head = received.mid(at, headEnd - at).toLower();
            const qsizetype length = head.indexOf("content-length: ");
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
        return QJsonDocument::fromJson(received.mid(received.indexOf("\r\n\r\n") + 4)).object();
    }
};

// Sends bytes and collects the answer until the server closes or enough replies have come.
Exchange exchange(quint16 port, const QByteArray& bytes, int repliesBeforeOpenEnd = -1)
{
    QTcpSocket socket;
    Exchange result;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { result.received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { result.closedByServer = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000)) {
        return result;
    }
    socket.write(bytes);
    [[maybe_unused]] const bool settled = QTest::qWaitFor(
        [&] {
            return result.closedByServer ||
                   (repliesBeforeOpenEnd >= 0 && result.statuses().size() >= repliesBeforeOpenEnd);
        },
        10000);
    socket.disconnect(); // closing it here is not the server's doing
    return result;
}

QByteArray manyHeaders(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        out += "X-Header-" + QByteArray::number(i) + ": x\r\n";
    }
    return out;
}
} // namespace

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
};

void TestDevstackHttp::refusedBeforeTheBody_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("50 MB body announced")
        << QByteArray(
               "POST /functions/v1/session-start HTTP/1.1\r\nHost: h\r\nContent-Length: 52428800\r\n\r\n")
        << 413 << "payload_too_large";
    QTest::newRow("length beyond 64 bits")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n")
        << 413 << "payload_too_large";
    QTest::newRow("screenshot question beyond 4 MiB")
        << QByteArray("POST /qa/solve HTTP/1.1\r\nHost: h\r\nContent-Length: 4194305\r\n\r\n") << 413
        << "payload_too_large";
    QTest::newRow("chunks beyond 1 MiB")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n100001\r\n")
        << 413 << "payload_too_large";
    QTest::newRow("8 MB URL") << "GET /help?q=" + QByteArray(8 * 1024 * 1024, 'a') + " HTTP/1.1\r\n\r\n"
                              << 414 << "uri_too_long";
    QTest::newRow("8 MB header") << "GET /help HTTP/1.1\r\nX-Big: " + QByteArray(8 * 1024 * 1024, 'a') +
                                        "\r\n\r\n"
                                 << 431 << "headers_too_large";
    QTest::newRow("too many headers") << "GET /help HTTP/1.1\r\n" + manyHeaders(150) + "\r\n"
                                      << 431 << "headers_too_large";
}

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
    QTest::newRow("two lengths")
        << "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: " +
               QByteArray::number(smuggled.size()) + "\r\n\r\n" + smuggled
        << 400;
    QTest::newRow("two lengths in one header")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 4\r\n\r\nabcd") << 400;
    QTest::newRow("length and chunked")
        << "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: " + QByteArray::number(smuggled.size() + 5) +
               "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled
        << 400;
    QTest::newRow("negative length") << QByteArray(
                                            "POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n")
                                     << 400;
    QTest::newRow("length not a number")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nContent-Length: 1e3\r\n\r\n") << 400;
    QTest::newRow("chunked in HTTP/1.0")
        << QByteArray("POST /login HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 400;
    QTest::newRow("unknown coding")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n") << 501;
    QTest::newRow("folded header") << QByteArray("GET /help HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n")
                                   << 400;
    QTest::newRow("space before colon") << QByteArray("GET /help HTTP/1.1\r\nHost : h\r\n\r\n") << 400;
    QTest::newRow("lone LF in the head") << QByteArray("GET /help HTTP/1.1\r\nHost: h\nX: y\r\n\r\n") << 400;
    QTest::newRow("bad chunk size")
        << QByteArray("POST /login HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << 400;
    QTest::newRow("HTTP/2 request line") << QByteArray("GET /help HTTP/2.0\r\n\r\n") << 505;
    QTest::newRow("no version") << QByteArray("GET /help\r\n\r\n") << 400;
}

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
    QTest::newRow("Connection: close")
        << QByteArray("GET /help HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    QTest::newRow("HTTP/1.0") << QByteArray("GET /help HTTP/1.0\r\n\r\n");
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
    QVERIFY(result.statuses().first() == 200 || result.statuses().first() == 303);
    QVERIFY(result.received.contains("Connection: close\r\n"));
    QVERIFY(result.closedByServer);
}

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
    const Exchange result = exchange(stack->devstack->port(), requests, 3);
    QCOMPARE(result.statuses(), (QList<int>{200, 400, 404}));
    QVERIFY(result.received.contains("Invalid Refresh Token")); // the body arrived whole
    QVERIFY(!result.closedByServer);
}

void TestDevstackHttp::rejectedInputIsNotEchoedAtLength()
{
    auto stack = startStack();
    velnor::test::DevstackHttp http(stack->devstack->port());
    const QByteArray email(300 * 1024, 'a');
    const auto login = http.request("POST", QStringLiteral("/login"),
                                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                                    "email=" + email + "&ref=" + email);
    QCOMPARE(login.status, 400);
    QVERIFY2(login.body.size() < 4096, QByteArray::number(login.body.size()).constData());
    const auto function = http.backend("POST", QStringLiteral("/functions/v1/") + QString(4000, u'x'));
    QCOMPARE(function.status, 404);
    QVERIFY(function.body.size() < 512);
}

void TestDevstackHttp::idleConnectionsAreClosed()
{
    DevstackOptions options = velnor::test::devstackTestOptions();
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

QTEST_GUILESS_MAIN(TestDevstackHttp)
#include "tst_devstack_http.moc"
