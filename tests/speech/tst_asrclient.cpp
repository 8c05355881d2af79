// The streaming speech client against a relay on loopback: the handshake, the events, audio frames,
// every failure and reuse after disconnect.
#include "HttpTestServer.h"
#include "LogCapture.h"
#include "RelayTestServer.h"
#include "speech/ASRClient.h"

#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using namespace std::chrono_literals;
using velnor::ASRClient;
using velnor::ASREvent;
using velnor::AsyncStream;
using velnor::CancellationSource;
using velnor::Expected;
using velnor::STTConfig;
using velnor::STTDebugStats;
using velnor::STTError;
using velnor::TranscriptSource;
using velnor::test::LogCapture;
using velnor::test::RelayTestServer;

namespace {

const QString kCategory = QStringLiteral("com.velnor.stt.ASRClient");
const QString kUnusableProxy = QStringLiteral("ws://[::1/stt");
const QString kSecretToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.secret-part");

// Fixes the model and languages so the handshake test can predict the exact query:
// provider=model-x, source_language=en, target_language=de, translation_enabled=true and lang=en.
STTConfig configFor(const QUrl& proxy, const QString& token = kSecretToken)
{
    STTConfig config;
    config.proxyURL = proxy;
    config.authToken = token;
    config.providerModel = QStringLiteral("model-x");
    config.sourceLanguage = QStringLiteral("en");
    config.targetLanguage = QStringLiteral("de");
    config.translationEnabled = true;
    return config;
}

// Turns each event into one string so whole sequences compare as a QStringList; partial and final
// events carry the source name from velnor::toString and the text, while errors carry the STTError
// description.
QString describe(const ASREvent& event)
{
    switch (event.kind) {
    case ASREvent::Kind::partial:
        return QStringLiteral("partial %1: %2").arg(velnor::toString(event.source), event.text);
    case ASREvent::Kind::final:
        return QStringLiteral("final %1: %2").arg(velnor::toString(event.source), event.text);
    case ASREvent::Kind::error:
        return QStringLiteral("error %1").arg(event.error.description());
    case ASREvent::Kind::ready:
        return QStringLiteral("ready");
    case ASREvent::Kind::disconnected:
        return QStringLiteral("disconnected");
    }
    // Reached only for a kind value outside the listed enumerators, which then shows up as an
    // empty string.
    return {};
}

// Reduces an open or send result to "ok" or to the error's description, so assertions compare
// plain strings.
QString outcome(const Expected<void, STTError>& result)
{
    return result ? QStringLiteral("ok") : result.error().description();
}

// Reads an event stream until it ends.
struct EventReader {
    QStringList events;
    // Set only after stream.next() yields an empty value, meaning the stream has ended; tests use
    // it to tell whether a close or a failed handshake ended the stream and whether a failure
    // after ready did not.
    bool finished = false;

    // The stream is taken by value so the coroutine owns it for as long as it runs; callers keep
    // the returned Task in a local so the reading goes on while the test drives the client.
    QCoro::Task<> run(AsyncStream<ASREvent> stream)
    {
        while (auto event = co_await stream.next()) {
            events << describe(*event);
        }
        finished = true;
    }
};

// Runs open() to its end, keeping the result.
struct PendingConnect {
    // Empty while open() is still pending; tests poll has_value() to see when the coroutine has
    // resumed.
    std::optional<Expected<void, STTError>> result;

    // Arguments are taken by value because the coroutine can outlive the caller's temporaries; it
    // passes no debug stats.
    QCoro::Task<> run(ASRClient& client, STTConfig config, QString sessionId,
                      velnor::CancellationToken token = {})
    {
        result = co_await client.open(std::move(config), nullptr, std::move(sessionId), std::move(token));
    }
};

// Blocks in a nested event loop through QCoro::waitFor until open() resolves; the session id is
// always "session-1", which the handshake test expects in the x-session-id header.
Expected<void, STTError> connectNow(ASRClient& client, const STTConfig& config,
                                    std::shared_ptr<STTDebugStats> stats = nullptr)
{
    return QCoro::waitFor(client.open(config, std::move(stats), QStringLiteral("session-1")));
}

// The same nested-loop wait, for one sendChunk call; the source defaults to mic.
Expected<void, STTError> sendNow(ASRClient& client, const QByteArray& bytes,
                                 TranscriptSource source = TranscriptSource::mic)
{
    return QCoro::waitFor(client.sendChunk(bytes, source));
}

// A port on loopback where nothing listens.
quint16 closedPort()
{
    // Listening on port 0 lets the OS choose a free port; the probe stops listening when it goes
    // out of scope, so the returned port has nothing behind it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Qt Test runs each private slot as a test, and each slot ending in _data supplies the rows for
// the slot of the same name without that suffix.
class TestASRClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function, once for each data row.
    void cleanup()
    {
        // Loops that were told to stop resume through posted calls: deliver them, so each ends
        // before the next test.
        QCoreApplication::sendPostedEvents();
    }

    // The hasToken column is a fragment that the open log line must contain; the token row checks
    // only the start of the fingerprint text, not its value.
    void openSendsTheHandshakeTheRelayExpects_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("hasToken");
        QTest::newRow("with a token") << kSecretToken << QStringLiteral(u"hasToken=yes(fp=");
        QTest::newRow("without a token") << QString() << QStringLiteral(u"hasToken=NO ⚠️");
    }
    void openSendsTheHandshakeTheRelayExpects()
    {
        QFETCH(QString, token);
        QFETCH(QString, hasToken);
        RelayTestServer relay;
        LogCapture capture;
        ASRClient client;
        QUrl proxy = relay.url();
        proxy.setQuery(QStringLiteral("keep=1&lang=xx"));

        // The relay's default connection handler answers with ready, so open() resolves ok without
        // a script.
        QCOMPARE(outcome(connectNow(client, configFor(proxy, token))), QStringLiteral("ok"));
        QVERIFY(client.isConnected());
        QCOMPARE(relay.clientCount(), 1);

        const QNetworkRequest& request = relay.client(0).request;
        QCOMPARE(request.url().path(), QStringLiteral("/stt"));
        // The query keeps keep=1 in front, adds the config keys, and lang=xx gives way to lang=en
        // at the end.
        QCOMPARE(request.url().query(),
                 QStringLiteral("keep=1&provider=model-x&source_language=en&target_language=de"
                                "&translation_enabled=true&lang=en"));
        // (the server trims the header value as HTTP allows, so an empty token reads "Bearer")
        QCOMPARE(request.rawHeader("Authorization"), (QByteArray("Bearer ") + token.toUtf8()).trimmed());
        QCOMPARE(request.rawHeader("x-session-id"), QByteArray("session-1"));

        // Exactly four info messages are expected: the open summary, the resume notice and two
        // ready lines, so any extra info log breaks this count.
        const QStringList info = capture.messages(kCategory, QtInfoMsg);
        QCOMPARE(info.size(), 4);
        QVERIFY2(info[0].startsWith(QStringLiteral("[open] proxyURL=") + proxy.toString()),
                 qPrintable(info[0]));
        QVERIFY(info[0].contains(QStringLiteral(" session_id=session-1 model=model-x source=en target=de "
                                                "translation=true ")));
        QVERIFY2(info[0].contains(hasToken), qPrintable(info[0]));
        QCOMPARE(info[1], QStringLiteral(u"[open] WebSocket resumed, waiting for ready handshake…"));
        QCOMPARE(info[2], QStringLiteral("Session ready"));
        QCOMPARE(info[3], QStringLiteral("ASR handshake ready"));
        // No part of the token reaches the log.
        for (const velnor::test::LogLine& line : capture.lines()) {
            // Skipped when the token is empty, because every message contains an empty string.
            QVERIFY2(token.isEmpty() || !line.message.contains(token.left(8)), qPrintable(line.message));
        }
        client.close();
    }

    void relayMessagesBecomeEventsInOrder()
    {
        RelayTestServer relay;
        // The script runs for each new socket and sends its whole sequence at once, mixing in a
        // binary frame and non-JSON text that must yield no event.
        relay.onConnection = [](QWebSocket* socket) {
            RelayTestServer::sendReady(socket);
            RelayTestServer::send(socket, {{"type", "transcript"}, {"text", "what is"}});
            socket->sendBinaryMessage("ignored");
            socket->sendTextMessage(QStringLiteral("not json"));
            RelayTestServer::send(socket, {{"type", "transcript"}, {"text", "no"}, {"source", "speaker"}});
            // A final transcript with no text: the expected list has no entry for it, so it
            // produces no event.
            RelayTestServer::send(socket, {{"type", "transcript"}, {"is_final", true}});
            RelayTestServer::send(socket, {{"type", "transcript"},
                                           {"text", "what is a thread"},
                                           {"is_final", true},
                                           {"source", "speaker"}});
            RelayTestServer::send(socket, {{"type", "error"}, {"code", "RATE"}, {"message", "slow down"}});
            // After ready, "closed" comes out as a disconnected event, and the transcript sent
            // after it still becomes an event.
            RelayTestServer::send(socket, {{"type", "closed"}});
            RelayTestServer::send(socket, {{"type", "transcript"}, {"text", "after closed"}});
        };
        ASRClient client;
        EventReader reader;
        // Because the stream is taken before open(), it also sees the ready event.
        auto reading = reader.run(client.events()); // taken before connect: "ready" is seen too
        auto stats = std::make_shared<STTDebugStats>(60.0);

        QCOMPARE(outcome(connectNow(client, configFor(relay.url()), stats)), QStringLiteral("ok"));
        // Nine text and binary messages after ready become seven events: the binary frame, the
        // non-JSON text and the textless final give none, and a transcript without a source counts
        // as mic.
        QTRY_COMPARE(reader.events.size(), 7);
        QCOMPARE(reader.events, (QStringList{
                                    "ready",
                                    "partial mic: what is",
                                    "partial speaker: no",
                                    "final speaker: what is a thread",
                                    "error Connection failed: slow down",
                                    "disconnected",
                                    "partial mic: after closed",
                                }));
        // An error or "closed" after ready leaves the connection up.
        QVERIFY(client.isConnected());
        // Sending still works because neither the error nor "closed" took the socket down.
        QCOMPARE(outcome(sendNow(client, "pcm")), QStringLiteral("ok"));

        // The capture starts after the events, so only logFinal's output is inspected; its
        // asr_events figure counts all seven events.
        LogCapture capture;
        stats->logFinal(QStringLiteral("Final"));
        QVERIFY2(
            capture.messages(QStringLiteral("com.velnor.stt.DebugStats")).value(0).endsWith("asr_events: 7"),
            qPrintable(capture.messages(QStringLiteral("com.velnor.stt.DebugStats")).value(0)));

        client.close();
        QTRY_VERIFY(reader.finished);
        // The count stays at seven after the stream ends, so close() itself adds no event.
        QCOMPARE(reader.events.size(), 7);
    }

    void chunksGoUpAsBinaryFramesAsTheyAre()
    {
        RelayTestServer relay;
        ASRClient client;
        LogCapture capture;
        auto stats = std::make_shared<STTDebugStats>(60.0);
        QCOMPARE(outcome(connectNow(client, configFor(relay.url()), stats)), QStringLiteral("ok"));

        // The zero and 0xff bytes show the payloads are passed through unchanged; 3200 + 3 + 640 =
        // 3843 bytes, which the stats report as 3.8KB.
        const QList<QByteArray> chunks = {QByteArray(3200, '\x01'), QByteArray("\x00\xff\x10", 3),
                                          QByteArray(640, '\x7f')};
        for (const QByteArray& chunk : chunks) {
            QCOMPARE(outcome(sendNow(client, chunk, TranscriptSource::speaker)), QStringLiteral("ok"));
        }
        // Waits until relay client 0 has received three binary frames.
        QVERIFY(relay.waitForBinaryMessages(0, 3));
        QCOMPARE(relay.client(0).binaryMessages, chunks);
        // No text frames at all: audio never goes up as text.
        QVERIFY(relay.client(0).textMessages.isEmpty());
        QCOMPARE(client.sentChunkCount(), 3);

        const QStringList debug =
            capture.messages(kCategory, QtDebugMsg).filter(QStringLiteral("First chunk"));
        // Only the first chunk is logged at debug level, with its size and source.
        QCOMPARE(debug, QStringList{QStringLiteral("First chunk sent (3200 bytes, source=speaker)")});
        stats->logFinal(QStringLiteral("Final"));
        QVERIFY(capture.messages(QStringLiteral("com.velnor.stt.DebugStats"))
                    .value(0)
                    .contains(QStringLiteral("sent: 3 chunks (3.8KB)")));

        client.close();
        QVERIFY(relay.waitForClosed(0));
        // close() ends the socket with code 1001, going away.
        QCOMPARE(relay.client(0).closeCode, std::optional<int>(1001));
    }

    void failuresBeforeReady_data()
    {
        // Each row's script is how the relay reacts to a new socket in place of sending ready.
        QTest::addColumn<std::function<void(QWebSocket*)>>("script");
        QTest::addColumn<QString>("error");

        // The lambda captures pointers to string literals, which stay valid for the whole program.
        const auto sendError = [](const char* code, const char* message) {
            return std::function<void(QWebSocket*)>([code, message](QWebSocket* socket) {
                RelayTestServer::send(socket, {{"type", "error"}, {"code", code}, {"message", message}});
            });
        };
        // Both spellings of this code map to the unsupported-provider message; any other code
        // falls through to "Connection failed" with the relay's message.
        QTest::newRow("error UNSUPPORTED_PROVIDER")
            << sendError("UNSUPPORTED_PROVIDER", "model-x") << "Unsupported ASR provider/model: model-x";
        QTest::newRow("error unsupported_provider")
            << sendError("unsupported_provider", "model-x") << "Unsupported ASR provider/model: model-x";
        QTest::newRow("error with another code")
            << sendError("AUTH", "invalid token") << "Connection failed: invalid token";
        QTest::newRow("closed") << std::function<void(QWebSocket*)>([](QWebSocket* socket) {
            RelayTestServer::send(socket, {{"type", "closed"}});
        }) << "WebSocket disconnected";
        // Only the prefix is compared, since the text after "Connection failed: " comes from the
        // socket layer.
        QTest::newRow("socket dropped")
            << std::function<void(QWebSocket*)>([](QWebSocket* socket) { socket->abort(); })
            << "Connection failed: ";
        // Close code 1008 and the reason both appear in the expected message.
        QTest::newRow("relay closes the socket") << std::function<void(QWebSocket*)>([](QWebSocket* socket) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no session"));
        }) << "Connection failed: The relay closed the connection (close code 1008): no session";
    }
    void failuresBeforeReady()
    {
        QFETCH(std::function<void(QWebSocket*)>, script);
        QFETCH(QString, error);
        RelayTestServer relay;
        relay.onConnection = script;
        ASRClient client;
        EventReader reader;
        auto reading = reader.run(client.events());
        LogCapture capture;

        // startsWith allows for the socket-dropped row, whose error text is not fixed.
        const QString result = outcome(connectNow(client, configFor(relay.url())));
        QVERIFY2(result.startsWith(error), qPrintable(result));
        QVERIFY(!client.isConnected());
        // The failure log repeats the full description that is returned to the caller.
        QVERIFY(capture.contains(kCategory, QStringLiteral("ASR handshake failed: ") + result));
        QVERIFY(capture.contains(kCategory, QStringLiteral("Disconnected")));
        // The failure's teardown finished the event stream; the relay's socket is closed.
        QTRY_VERIFY(reader.finished);
        QVERIFY(relay.waitForClosed(0));
        // After a failed handshake the client reports not connected, so sendChunk returns the
        // disconnected error and not a socket error.
        QCOMPARE(outcome(sendNow(client, "pcm")), QStringLiteral("WebSocket disconnected"));
    }

    void relayThatCannotBeReached()
    {
        ASRClient client;
        QUrl proxy(QStringLiteral("ws://127.0.0.1/stt"));
        // Nothing listens on this port, so the TCP connect is refused at once instead of timing
        // out.
        proxy.setPort(closedPort());
        const QString result = outcome(connectNow(client, configFor(proxy)));
        QCOMPARE(result, QStringLiteral("Connection failed: Connection refused"));
        QVERIFY(!client.isConnected());
    }

    void relayRefusesTheUpgrade()
    {
        velnor::test::HttpTestServer server;
        // A plain HTTP server that answers the upgrade request with 401, so the WebSocket
        // handshake fails on the status code.
        server.handler = [](const velnor::test::HttpTestServer::Request&) {
            return velnor::test::HttpTestServer::Response::json(401, R"({"error":"invalid_token"})");
        };
        ASRClient client;
        QUrl proxy = server.url(QStringLiteral("/stt"));
        // The server hands out an http URL; switching the scheme to ws makes the client try a
        // WebSocket upgrade against it.
        proxy.setScheme(QStringLiteral("ws"));
        const QString result = outcome(connectNow(client, configFor(proxy)));
        QCOMPARE(result, QStringLiteral("Connection failed: Unhandled http status code: 401 (Test)."));
        QVERIFY(!client.isConnected());
        // A single request shows that the client does not retry after the refusal.
        QCOMPARE(server.requests().size(), 1);
        // The full token goes into the header even though the logs never show it.
        QCOMPARE(server.requests().at(0).header("Authorization"),
                 QByteArray("Bearer ") + kSecretToken.toUtf8());
    }

    void invalidProxyURLFailsBeforeAnythingIsOpened()
    {
        ASRClient client;
        LogCapture capture;
        const QUrl unusable(kUnusableProxy);
        // Guards the premise: the URL must already be invalid before open() sees it.
        QVERIFY(!unusable.isValid());
        QCOMPARE(outcome(connectNow(client, configFor(unusable))),
                 QStringLiteral("Invalid configuration: Invalid proxy URL"));
        QVERIFY(!client.isConnected());
        // No log at all, so the URL is rejected before the open summary is written.
        QVERIFY(capture.messages(kCategory).isEmpty());
    }

    void relayThatNeverSaysReadyTimesOutAndClosesGoingAway()
    {
        RelayTestServer relay;
        // The relay accepts the socket but never sends anything, so the client waits for ready.
        relay.onConnection = nullptr;
        ASRClient client;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(outcome(connectNow(client, configFor(relay.url()))), QStringLiteral("Connection timeout"));
        // The elapsed time must fall between 8000 and 15000 ms, which brackets the handshake
        // timeout without pinning its exact value.
        QVERIFY2(timer.elapsed() >= 8000 && timer.elapsed() < 15000,
                 qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!client.isConnected());
        QVERIFY(relay.waitForClosed(0));
        // A timed-out handshake closes with 1001, the same code close() uses.
        QCOMPARE(relay.client(0).closeCode, std::optional<int>(1001));
    }

    void failuresAfterReady_data()
    {
        // true aborts the TCP connection; false does an orderly WebSocket close.
        QTest::addColumn<bool>("drop");
        QTest::newRow("socket dropped") << true;
        QTest::newRow("relay closes the socket") << false;
    }
    void failuresAfterReady()
    {
        QFETCH(bool, drop);
        RelayTestServer relay;
        ASRClient client;
        QCOMPARE(outcome(connectNow(client, configFor(relay.url()))), QStringLiteral("ok"));
        EventReader reader;
        // The reader attaches after open(), so it misses ready and sees only the failure events.
        auto reading = reader.run(client.events());

        if (drop) {
            relay.client(0).socket->abort();
        } else {
            relay.client(0).socket->close();
        }
        // Both paths give an error event followed by a disconnected event.
        QTRY_COMPARE(reader.events.size(), 2);
        QVERIFY2(reader.events[0].startsWith(QStringLiteral("error Connection failed: ")),
                 qPrintable(reader.events[0]));
        QCOMPARE(reader.events[1], QStringLiteral("disconnected"));
        // The owner decides when to disconnect; until then the client counts as connected.
        QVERIFY(client.isConnected());
        QVERIFY(!reader.finished);
        // Sending on the dead socket fails with a connection error instead of the disconnected
        // error, because the client still counts itself as connected.
        QVERIFY(outcome(sendNow(client, "pcm")).startsWith(QStringLiteral("Connection failed: ")));

        client.close();
        QTRY_VERIFY(reader.finished);
        // close() ends the stream without adding a third event.
        QCOMPARE(reader.events.size(), 2);
    }

    void closeWhileWaitingForReadyFailsTheOpen()
    {
        RelayTestServer relay;
        relay.onConnection = nullptr;
        ASRClient client;
        LogCapture capture;
        PendingConnect pending;
        auto task = pending.run(client, configFor(relay.url()), QStringLiteral("s"));
        // Once the relay has the socket, open() is waiting for ready, and the next assertion
        // confirms it has not resolved.
        QVERIFY(relay.waitForClients(1));
        QVERIFY(!pending.result);

        // close() while open() waits for ready resumes that open() with the disconnected error.
        client.close();
        QTRY_VERIFY(pending.result.has_value());
        QCOMPARE(outcome(*pending.result), QStringLiteral("WebSocket disconnected"));
        QVERIFY(capture.contains(kCategory, QStringLiteral("ASR handshake failed: WebSocket disconnected")));
        QVERIFY(relay.waitForClosed(0));
    }

    void aNewConnectionIsNotTornDownByTheOneItReplaced()
    {
        RelayTestServer relay;
        relay.onConnection = nullptr; // the first connection never gets "ready"
        ASRClient client;
        PendingConnect first;
        auto firstTask = first.run(client, configFor(relay.url()), QStringLiteral("s1"));
        QVERIFY(relay.waitForClients(1));

        client.close();
        // Only sockets accepted from now on get ready; the first socket keeps its silence.
        relay.onConnection = &RelayTestServer::sendReady;
        PendingConnect second;
        auto secondTask = second.run(client, configFor(relay.url()), QStringLiteral("s2"));
        // Both results are polled together: the first open() resumes late, and that must not tear
        // down the second connection.
        QTRY_VERIFY(first.result.has_value() && second.result.has_value());
        QCOMPARE(outcome(*first.result), QStringLiteral("WebSocket disconnected"));
        QCOMPARE(outcome(*second.result), QStringLiteral("ok"));
        QVERIFY(client.isConnected());
        QCOMPARE(outcome(sendNow(client, "pcm")), QStringLiteral("ok"));
        // The chunk arrives on relay client 1, the second socket, which the late failure left
        // standing.
        QVERIFY(relay.waitForBinaryMessages(1, 1));
        client.close();
    }

    void cancellingTheCallerFailsTheConnect()
    {
        RelayTestServer relay;
        // "hello" is a type the client only logs as received; it is neither ready nor error, so
        // open() keeps waiting.
        relay.onConnection = [](QWebSocket* socket) { RelayTestServer::send(socket, {{"type", "hello"}}); };
        ASRClient client;
        LogCapture capture;
        CancellationSource cancel;
        PendingConnect pending;
        auto task = pending.run(client, configFor(relay.url()), QStringLiteral("s"), cancel.token());
        // Waiting for the log line makes sure the handshake is under way before cancelling.
        QVERIFY(capture.waitFor(kCategory, QStringLiteral("Received message: ")));

        cancel.cancel();
        QTRY_VERIFY(pending.result.has_value());
        QCOMPARE(outcome(*pending.result), QStringLiteral("Connection failed: Cancelled"));
        QVERIFY(!client.isConnected());
        QVERIFY(relay.waitForClosed(0));
        // Cancelling also closes the socket with 1001.
        QCOMPARE(relay.client(0).closeCode, std::optional<int>(1001));
    }

    void destroyingTheClientWhileWaitingForReady()
    {
        RelayTestServer relay;
        relay.onConnection = nullptr;
        // Held in a unique_ptr so the client can be destroyed while the pending coroutine still
        // refers to it.
        auto client = std::make_unique<ASRClient>();
        PendingConnect pending;
        auto task = pending.run(*client, configFor(relay.url()), QStringLiteral("s"));
        QVERIFY(relay.waitForClients(1));

        // Destroying the client resolves the pending open() with the disconnected error and closes
        // its socket.
        client.reset();
        QTRY_VERIFY(pending.result.has_value());
        QCOMPARE(outcome(*pending.result), QStringLiteral("WebSocket disconnected"));
        QVERIFY(relay.waitForClosed(0));
    }

    void openWhileOpenAddsNoSecondSocket()
    {
        RelayTestServer relay;
        ASRClient client;
        QCOMPARE(outcome(connectNow(client, configFor(relay.url()))), QStringLiteral("ok"));
        LogCapture capture;
        // A second open() on a connected client returns ok, logs nothing and opens no new socket.
        QCOMPARE(outcome(connectNow(client, configFor(relay.url()))), QStringLiteral("ok"));
        // The socket is a QObject child of the client, so counting children counts sockets.
        QCOMPARE(client.findChildren<QWebSocket*>().size(), 1);
        QCOMPARE(relay.clientCount(), 1);
        QVERIFY(capture.messages(kCategory).isEmpty());
        client.close();
    }

    void closeTwiceAndReuse()
    {
        RelayTestServer relay;
        ASRClient client;
        LogCapture capture;
        // close() on a client that was never opened.
        client.close(); // nothing connected yet: harmless

        QCOMPARE(outcome(connectNow(client, configFor(relay.url()))), QStringLiteral("ok"));
        QCOMPARE(outcome(sendNow(client, "a")), QStringLiteral("ok"));
        QCOMPARE(outcome(sendNow(client, "b")), QStringLiteral("ok"));
        capture.clear();
        client.close();
        client.close();
        // Each close() writes both lines even when the client is already closed, and the chunk
        // count survives the close.
        QCOMPARE(capture.messages(kCategory),
                 (QStringList{"Disconnecting... (sent 2 chunks total)", "Disconnected",
                              "Disconnecting... (sent 2 chunks total)", "Disconnected"}));
        QVERIFY(relay.waitForClosed(0));
        QCOMPARE(relay.client(0).closeCode, std::optional<int>(1001));

        capture.clear();
        QCOMPARE(outcome(sendNow(client, "c")), QStringLiteral("WebSocket disconnected"));
        // Sending while disconnected is logged at critical level.
        QCOMPARE(
            capture.messages(kCategory, QtCriticalMsg),
            QStringList{QStringLiteral("Attempted to send chunk but not connected (isConnected=false)")});

        // The same client connects again, with a fresh event stream and a fresh count.
        relay.onConnection = [](QWebSocket* socket) {
            RelayTestServer::sendReady(socket);
            RelayTestServer::send(socket, {{"type", "transcript"}, {"text", "again"}});
        };
        EventReader reader;
        // A new events() stream after close, since the earlier one has ended.
        auto reading = reader.run(client.events());
        QCOMPARE(outcome(connectNow(client, configFor(relay.url()))), QStringLiteral("ok"));
        // open() resets the sent-chunk count.
        QCOMPARE(client.sentChunkCount(), 0);
        QCOMPARE(outcome(sendNow(client, "d")), QStringLiteral("ok"));
        QVERIFY(relay.waitForBinaryMessages(1, 1));
        // The new connection is relay client 1, and it receives only the chunk sent after
        // reconnecting.
        QCOMPARE(relay.client(1).binaryMessages, QList<QByteArray>{"d"});
        QTRY_COMPARE(reader.events, (QStringList{"ready", "partial mic: again"}));
        client.close();
        QTRY_VERIFY(reader.finished);
    }
};

// Creates a QCoreApplication with no GUI and runs every test slot.
QTEST_GUILESS_MAIN(TestASRClient)
#include "tst_asrclient.moc"
