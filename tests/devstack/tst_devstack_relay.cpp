// The devstack's speech relay over loopback: WS /stt with the scripted and the pocketsphinx
// recognisers, its refusals, and the "closed" notice when the metered session ends.
#include "Devstack.h"
#include "DevstackHttp.h"
#include "DevstackTestOptions.h"
#include "ManualClock.h"
#include "SttTestClient.h"
#include "backend/Backend.h"
#include "lm/WordErrors.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace velnor::devstack;
using velnor::test::DevstackHttp;
using velnor::test::ManualClock;
using velnor::test::SttTestClient;

namespace {
// Scripted recogniser options: each utterance heard yields the next line of the script, in order.
DevstackOptions testOptions()
{
    DevstackOptions options = velnor::test::devstackTestOptions();
    options.script = QStringList{QStringLiteral("what is a mutex"), QStringLiteral("thank you")};
    return options;
}

// Like the Stack in the QA tests, but startStack also opens one session for the demo account,
// which most tests stream into.
struct Stack {
    ManualClock clock;
    std::unique_ptr<Devstack> devstack;
    std::unique_ptr<DevstackHttp> http;
    QString token;
    QString sessionId;

    quint16 port() const { return devstack->port(); }
};

// Starts the devstack on the manual clock, signs in the demo account and starts its session. Any
// start failure aborts the test process.
std::unique_ptr<Stack> startStack(DevstackOptions options = testOptions())
{
    auto stack = std::make_unique<Stack>();
    stack->devstack = std::make_unique<Devstack>(std::move(options), &stack->clock);
    QString error;
    if (!stack->devstack->start(&error)) {
        qFatal("devstack did not start: %s", qPrintable(error));
    }
    stack->http = std::make_unique<DevstackHttp>(stack->devstack->port());
    stack->token = stack->http->signIn(QStringLiteral("demo@velnor.local")).accessToken;
    stack->sessionId = stack->http->function(QStringLiteral("session-start"), stack->token)
                           .json()
                           .value(QLatin1String("session_id"))
                           .toString();
    return stack;
}

// Starts a further session for the same account, as the stream-cap test needs for more than one
// session.
QString startSession(Stack& stack)
{
    return stack.http->function(QStringLiteral("session-start"), stack.token)
        .json()
        .value(QLatin1String("session_id"))
        .toString();
}

// The mdef file of the en-us acoustic model is taken as the sign that pocketsphinx's model is
// installed; tests that need it skip without it.
bool hasPocketsphinxModel()
{
    return QFile::exists(QStringLiteral("/usr/share/pocketsphinx/model/en-us/en-us/mdef"));
}

// A client that speaks just enough WebSocket to stream audio and never answers a close: what
// a careless or hostile peer does.
class DeafWebSocket {
public:
    // The upgrade request is written right after connectToHost; QTcpSocket buffers it until the
    // connection is up. Everything received, the handshake reply and server frames alike, is
    // appended unparsed to m_received, so tests search it for JSON text such as "ready". Close
    // frames are never read or answered, so only the server can drop the connection.
    DeafWebSocket(quint16 port, const QString& token, const QString& sessionId)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.write("GET /stt?provider=scripted HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
                       token.toLatin1() + "\r\nx-session-id: " + sessionId.toLatin1() + "\r\n\r\n");
    }
    // One masked binary frame (a zero mask leaves the payload as it is).
    void sendAudio(const QByteArray& pcm)
    {
        // 0x82 sets the final-fragment bit with the binary opcode.
        QByteArray frame("\x82", 1);
        // The mask bit is set because client frames must be masked; 126 says a 16-bit length
        // follows.
        frame += char(0x80 | 126);
        // The length goes out big-endian in two bytes, so only payloads under 65536 bytes can be
        // framed this way.
        frame += char(pcm.size() >> 8);
        frame += char(pcm.size() & 0xff);
        // A four-byte all-zero masking key follows the length.
        frame += QByteArray(4, '\0');
        m_socket.write(frame + pcm);
    }
    QByteArray received() const { return m_received; }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};
} // namespace

class TestDevstackRelay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scriptedPartialsAndFinals();
    void refusals_data();
    void refusals();
    void otherPathsAreNotWebSocketEndpoints();
    void closedWhenTheSessionEnds();
    void closedWhenTheQuotaRunsOut();
    void closedWhenTheUserSignsOutEverywhere();
    void oversizedFramesCloseTheStream_data();
    void oversizedFramesCloseTheStream();
    void streamsPerSessionAndAccountAreCapped_data();
    void streamsPerSessionAndAccountAreCapped();
    void audioBeyondTheRecognisersBacklogClosesTheStream();
    void pocketsphinxDecodersAreCappedRelayWide();
    void aPausedSessionHearsNothing();
    void aStreamWithoutHeartbeatsIsChargedAndCutOffAtTheTimeout();
    void pocketsphinxHearsSpokenEnglish_data();
    void pocketsphinxHearsSpokenEnglish();
};

// The first message must be exactly {"type":"ready"}. Silence, a one-second tone and then silence
// make one utterance. For the script line "what is a mutex" the recogniser sends four growing
// partials, one per word, the last equal to the full line, then a final with the same text.
// Partials carry no source field.
void TestDevstackRelay::scriptedPartialsAndFinals()
{
    auto stack = startStack();
    SttTestClient client(
        stack->port(), stack->token, stack->sessionId,
        QStringLiteral("provider=qwen3-asr-flash-realtime&source_language=zh&target_language=zh"
                       "&translation_enabled=false&lang=zh"));
    QVERIFY(client.waitFor(QStringLiteral("ready")));
    QCOMPARE(client.messages().first(), (QJsonObject{{QStringLiteral("type"), QStringLiteral("ready")}}));

    client.sendAudio(SttTestClient::silence(500) + SttTestClient::tone(1000) + SttTestClient::silence(1000));
    QVERIFY(client.waitForFinal());
    const QList<QJsonObject> transcripts = client.transcripts();
    QStringList partials;
    for (const QJsonObject& t : transcripts.mid(0, transcripts.size() - 1)) {
        // The default of true makes a transcript missing is_final fail the comparison.
        QCOMPARE(t.value(QLatin1String("is_final")).toBool(true), false);
        QVERIFY(!t.contains(QLatin1String("source")));
        partials << t.value(QLatin1String("text")).toString();
    }
    QCOMPARE(partials, (QStringList{QStringLiteral("what"), QStringLiteral("what is"),
                                    QStringLiteral("what is a"), QStringLiteral("what is a mutex")}));
    QCOMPARE(transcripts.last(), (QJsonObject{{QStringLiteral("type"), QStringLiteral("transcript")},
                                              {QStringLiteral("text"), QStringLiteral("what is a mutex")},
                                              {QStringLiteral("is_final"), true}}));

    // Silence says nothing; the next utterance is the next line.
    client.sendAudio(SttTestClient::silence(2000));
    // The second utterance must yield the script's second line.
    client.sendAudio(SttTestClient::tone(300) + SttTestClient::silence(1000));
    // The test polls the last transcript, because partials of "thank you" arrive before the final.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return client.transcripts().last().value(QLatin1String("text")) == QLatin1String("thank you") &&
                   client.transcripts().last().value(QLatin1String("is_final")).toBool();
        },
        10000));
}

// Each row gives who connects, the query, the path and the expected error code. refusals expects
// exactly one error message and a policy-violation close for every row.
void TestDevstackRelay::refusals_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("code");
    const QString english = QStringLiteral("provider=qwen3-asr-flash-realtime&source_language=en");
    const QString stt = QStringLiteral("/stt");
    QTest::newRow("no token") << "no token" << english << stt << "UNAUTHORIZED";
    QTest::newRow("bad token") << "bad token" << english << stt << "UNAUTHORIZED";
    QTest::newRow("no session id") << "no session" << english << stt << "SESSION_NOT_OPEN";
    QTest::newRow("someone else's session") << "stranger" << english << stt << "SESSION_NOT_OPEN";
    QTest::newRow("ended session") << "ended" << english << stt << "SESSION_NOT_OPEN";
    QTest::newRow("unknown provider")
        << "owner" << QStringLiteral("provider=whisper-large&source_language=en") << stt
        << "UNSUPPORTED_PROVIDER";
    // The two pocketsphinx rows point sphinxModelDir, or interviewModelDir, at a missing
    // directory. They are refused even where pocketsphinx is installed.
    QTest::newRow("pocketsphinx without its model")
        << "no model" << QStringLiteral("provider=pocketsphinx&source_language=en") << stt
        << "RECOGNIZER_UNAVAILABLE";
    QTest::newRow("pocketsphinx without its language model")
        << "no language model" << QStringLiteral("provider=pocketsphinx&source_language=en") << stt
        << "RECOGNIZER_UNAVAILABLE";
    // Pocketsphinx refuses Chinese; refusals also checks that this message says "English only".
    QTest::newRow("pocketsphinx in Chinese")
        << "owner" << QStringLiteral("provider=pocketsphinx&source_language=zh") << stt
        << "UNSUPPORTED_LANGUAGE";
}

void TestDevstackRelay::refusals()
{
    QFETCH(QString, who);
    QFETCH(QString, query);
    QFETCH(QString, path);
    QFETCH(QString, code);
    auto stack = startStack();
    QString token = stack->token;
    QString session = stack->sessionId;
    if (who == QLatin1String("no token")) {
        token.clear();
    } else if (who == QLatin1String("bad token")) {
        token = QStringLiteral("x.y.z");
    } else if (who == QLatin1String("no session")) {
        session.clear();
    } else if (who == QLatin1String("stranger")) {
        // Another account's token paired with the demo account's session gets the same
        // SESSION_NOT_OPEN as a missing or ended session.
        token = stack->http->signIn(QStringLiteral("other@velnor.local")).accessToken;
    } else if (who == QLatin1String("no model") || who == QLatin1String("no language model")) {
        // The first stack is destroyed before the replacement starts. Token and session are then
        // taken from the new stack, since the old ones belonged to the stack just destroyed.
        stack.reset();
        DevstackOptions options = testOptions();
        (who == QLatin1String("no model") ? options.sphinxModelDir : options.interviewModelDir) =
            QStringLiteral("/nonexistent");
        stack = startStack(options);
        token = stack->token;
        session = stack->sessionId;
    } else if (who == QLatin1String("ended")) {
        // Ending the session before connecting makes its id refer to an ended session.
        stack->http->function(QStringLiteral("session-end"), token, session);
    }
    SttTestClient client(stack->port(), token, session, query, path);
    QVERIFY(client.waitForDisconnect());
    QCOMPARE(client.messages().size(), 1);
    const QJsonObject error = client.messages().first();
    QCOMPARE(error.value(QLatin1String("type")).toString(), QStringLiteral("error"));
    QCOMPARE(error.value(QLatin1String("code")).toString(), code);
    QVERIFY(!error.value(QLatin1String("message")).toString().isEmpty());
    QCOMPARE(client.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    if (code == QLatin1String("UNSUPPORTED_LANGUAGE")) {
        QVERIFY(error.value(QLatin1String("message")).toString().contains(QLatin1String("English only")));
    }
}

// /speech is not a WebSocket endpoint, so the handshake fails with a socket error and no message
// ever arrives.
void TestDevstackRelay::otherPathsAreNotWebSocketEndpoints()
{
    auto stack = startStack();
    SttTestClient client(stack->port(), stack->token, stack->sessionId, QString(), QStringLiteral("/speech"));
    QSignalSpy errors(&client.socket(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
    QVERIFY(errors.wait());
    QVERIFY(client.messages().isEmpty());
    QVERIFY(client.socket().state() != QAbstractSocket::ConnectedState);
}

// Two streams on one session both get exactly {"type":"closed"} as their last message when
// session-end succeeds, and are then disconnected.
void TestDevstackRelay::closedWhenTheSessionEnds()
{
    auto stack = startStack();
    SttTestClient mic(stack->port(), stack->token, stack->sessionId);
    SttTestClient speaker(stack->port(), stack->token, stack->sessionId);
    QVERIFY(mic.waitFor(QStringLiteral("ready")));
    QVERIFY(speaker.waitFor(QStringLiteral("ready")));
    QCOMPARE(stack->http->function(QStringLiteral("session-end"), stack->token, stack->sessionId).status,
             200);
    for (SttTestClient* client : {&mic, &speaker}) {
        QVERIFY(client->waitFor(QStringLiteral("closed")));
        QCOMPARE(client->messages().last(),
                 (QJsonObject{{QStringLiteral("type"), QStringLiteral("closed")}}));
        QVERIFY(client->waitForDisconnect());
    }
}

// With one demo minute, moving the clock 61 seconds puts the account past its quota. The stream
// must get "closed", and the next heartbeat reports force_ended true.
void TestDevstackRelay::closedWhenTheQuotaRunsOut()
{
    DevstackOptions options = testOptions();
    options.demoMinutes = 1;
    auto stack = startStack(options);
    SttTestClient client(stack->port(), stack->token, stack->sessionId);
    QVERIFY(client.waitFor(QStringLiteral("ready")));
    stack->clock.advance(61'000); // the server notices by itself within a second
    QVERIFY(client.waitFor(QStringLiteral("closed"), 5000));
    const auto beat =
        stack->http->function(QStringLiteral("session-heartbeat"), stack->token, stack->sessionId);
    QCOMPARE(beat.json().value(QLatin1String("force_ended")).toBool(), true);
}

// A global logout must close the user's open stream. It must also close the metered session, which
// the isOpen check shows. The user id is looked up before the logout, through the backend's own
// auth.
void TestDevstackRelay::closedWhenTheUserSignsOutEverywhere()
{
    auto stack = startStack();
    SttTestClient client(stack->port(), stack->token, stack->sessionId);
    QVERIFY(client.waitFor(QStringLiteral("ready")));
    const QString userId = stack->devstack->backend().auth().verify(stack->token.toLatin1())->userId;
    QCOMPARE(
        stack->http->backend("POST", QStringLiteral("/auth/v1/logout?scope=global"), stack->token).status,
        204);
    QVERIFY(client.waitFor(QStringLiteral("closed")));
    QVERIFY(client.waitForDisconnect());
    QVERIFY(!stack->devstack->backend().meter().isOpen(userId, stack->sessionId));
}

void TestDevstackRelay::oversizedFramesCloseTheStream_data()
{
    QTest::addColumn<bool>("binary");
    QTest::newRow("audio") << true;
    QTest::newRow("text") << false;
}

// After ordinary audio frames pass, one 4 MiB message, 4 × 1024 × 1024 = 4,194,304 bytes, must
// close the stream with TooMuchData rather than PolicyViolated. The text row sends the same bytes
// as a Latin-1 string.
void TestDevstackRelay::oversizedFramesCloseTheStream()
{
    QFETCH(bool, binary);
    auto stack = startStack();
    SttTestClient client(stack->port(), stack->token, stack->sessionId);
    QVERIFY(client.waitFor(QStringLiteral("ready")));
    client.sendAudio(SttTestClient::silence(1000)); // ordinary frames pass
    const QByteArray big(4 * 1024 * 1024, 'a');
    if (binary) {
        client.socket().sendBinaryMessage(big);
    } else {
        client.socket().sendTextMessage(QString::fromLatin1(big));
    }
    QVERIFY(client.waitForDisconnect());
    QCOMPARE(client.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
}

// Rows give how many sessions to open and the text the refusal must contain: the per-session cap
// of 2 with one session, and the account-wide cap of 4 with three sessions.
void TestDevstackRelay::streamsPerSessionAndAccountAreCapped_data()
{
    QTest::addColumn<int>("sessions");
    QTest::addColumn<QString>("message");
    QTest::newRow("a third stream of one session") << 1 << "already has 2 speech streams";
    QTest::newRow("a fifth stream of one account") << 3 << "already has 4 speech streams";
}

void TestDevstackRelay::streamsPerSessionAndAccountAreCapped()
{
    QFETCH(int, sessions);
    QFETCH(QString, message);
    auto stack = startStack();
    QStringList ids{stack->sessionId};
    while (ids.size() < sessions) {
        ids << startSession(*stack);
    }
    std::vector<std::unique_ptr<SttTestClient>> open;
    // Two streams per session, capped at four: with 1 session, i runs 0 and 1, both on ids[0];
    // with 3 sessions, i runs 0 to 3 on ids[0], ids[0], ids[1], ids[1]. The third session stays
    // without streams.
    for (int i = 0; i < 4 && i < 2 * sessions; ++i) {
        open.push_back(std::make_unique<SttTestClient>(stack->port(), stack->token, ids.at(i / 2)));
        QVERIFY(open.back()->waitFor(QStringLiteral("ready")));
    }
    // With one session, this is a third stream on that session; with three, it is the account's
    // fifth stream, on a session that has none.
    SttTestClient extra(stack->port(), stack->token, ids.last());
    QVERIFY(extra.waitForDisconnect());
    QCOMPARE(extra.messages().size(), 1);
    QCOMPARE(extra.messages().first().value(QLatin1String("code")).toString(),
             QStringLiteral("TOO_MANY_STREAMS"));
    QVERIFY2(extra.messages().first().value(QLatin1String("message")).toString().contains(message),
             qPrintable(extra.messages().first().value(QLatin1String("message")).toString()));
    QCOMPARE(extra.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);

    // A stream that has gone frees its place.
    open.back()->socket().close();
    QVERIFY(open.back()->waitForDisconnect());
    SttTestClient again(stack->port(), stack->token, ids.last());
    QVERIFY(again.waitFor(QStringLiteral("ready")));
}

void TestDevstackRelay::audioBeyondTheRecognisersBacklogClosesTheStream()
{
    if (!hasPocketsphinxModel()) {
        QSKIP("needs pocketsphinx-en-us (scripts/install-deps installs it)");
    }
    auto stack = startStack();
    SttTestClient client(stack->port(), stack->token, stack->sessionId,
                         QStringLiteral("provider=pocketsphinx&source_language=en"));
    QVERIFY(client.waitFor(QStringLiteral("ready")));
    // A minute of audio at once: far more than the recogniser gets through before it all arrives.
    client.sendAudio(SttTestClient::tone(60'000));
    QVERIFY(client.waitForDisconnect(30000));
    QCOMPARE(client.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    // A timeout of 0 only checks that the error message has already arrived; it must be the last
    // message, with code AUDIO_BACKLOG.
    QVERIFY(client.waitFor(QStringLiteral("error"), 0));
    QCOMPARE(client.messages().last().value(QLatin1String("code")).toString(),
             QStringLiteral("AUDIO_BACKLOG"));
}

// Two accounts hold two pocketsphinx streams each. A further stream, on a new session of the
// second account, is under both the per-session cap of 2 and the account cap of 4, so its
// RECOGNIZER_BUSY refusal comes from the relay-wide decoder cap. value(0) yields an empty object
// if no message came, so the check fails rather than crashing.
void TestDevstackRelay::pocketsphinxDecodersAreCappedRelayWide()
{
    if (!hasPocketsphinxModel()) {
        QSKIP("needs pocketsphinx-en-us (scripts/install-deps installs it)");
    }
    auto stack = startStack();
    const QString otherToken = stack->http->signIn(QStringLiteral("other@velnor.local")).accessToken;
    const QString query = QStringLiteral("provider=pocketsphinx&source_language=en");
    std::vector<std::unique_ptr<SttTestClient>> open;
    // Two streams of one account, two of another: four decoders.
    for (const QString& token : {stack->token, otherToken}) {
        const QString id = stack->http->function(QStringLiteral("session-start"), token)
                               .json()
                               .value(QLatin1String("session_id"))
                               .toString();
        for (int i = 0; i < 2; ++i) {
            open.push_back(std::make_unique<SttTestClient>(stack->port(), token, id, query));
            QVERIFY(open.back()->waitFor(QStringLiteral("ready")));
        }
    }
    const QString id = stack->http->function(QStringLiteral("session-start"), otherToken)
                           .json()
                           .value(QLatin1String("session_id"))
                           .toString();
    SttTestClient busy(stack->port(), otherToken, id, query);
    QVERIFY(busy.waitForDisconnect());
    QCOMPARE(busy.messages().value(0).value(QLatin1String("code")).toString(),
             QStringLiteral("RECOGNIZER_BUSY"));
    // The scripted recogniser holds no model: it is not capped so.
    SttTestClient scripted(stack->port(), otherToken, id, QStringLiteral("provider=scripted"));
    QVERIFY(scripted.waitFor(QStringLiteral("ready")));
}

// After a pause and resume, an utterance still yields a final. Then, once paused, further audio
// must produce no new transcripts and end with a SESSION_PAUSED error and a policy-violation
// close.
void TestDevstackRelay::aPausedSessionHearsNothing()
{
    auto stack = startStack();
    SttTestClient client(stack->port(), stack->token, stack->sessionId);
    QVERIFY(client.waitFor(QStringLiteral("ready")));
    // Paused and resumed, the stream goes on as before.
    QCOMPARE(stack->http->function(QStringLiteral("session-pause"), stack->token, stack->sessionId).status,
             200);
    QCOMPARE(stack->http->function(QStringLiteral("session-resume"), stack->token, stack->sessionId).status,
             200);
    client.sendAudio(SttTestClient::tone(1000) + SttTestClient::silence(1000));
    QVERIFY(client.waitForFinal());
    const qsizetype heard = client.transcripts().size();

    // Paused, the audio that was on its way is dropped; speech that goes on is refused.
    QCOMPARE(stack->http->function(QStringLiteral("session-pause"), stack->token, stack->sessionId).status,
             200);
    client.sendAudio(SttTestClient::tone(3000) + SttTestClient::silence(1000));
    QVERIFY(client.waitForDisconnect());
    QCOMPARE(client.socket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QCOMPARE(client.transcripts().size(), heard);
    QCOMPARE(client.messages().last().value(QLatin1String("type")).toString(), QStringLiteral("error"));
    QCOMPARE(client.messages().last().value(QLatin1String("code")).toString(),
             QStringLiteral("SESSION_PAUSED"));
}

// silentAfterSecs is 1. Every 100 ms the timer sends 100 ms of tone and moves the clock 30
// seconds, so metered time runs 300 times faster than real time. At least 60 active seconds, and
// at least one used minute, must be charged once the connection drops.
void TestDevstackRelay::aStreamWithoutHeartbeatsIsChargedAndCutOffAtTheTimeout()
{
    DevstackOptions options = testOptions();
    options.silentAfterSecs = 1;
    auto stack = startStack(options);
    DeafWebSocket client(stack->port(), stack->token, stack->sessionId);
    // QTRY_VERIFY spins the event loop while polling, so readyRead can deliver the server's
    // frames.
    QTRY_VERIFY(client.received().contains("\"ready\""));
    // Audio goes on, heartbeats never come (and metered time runs fast): the session times out,
    // its stream is cut off even though the client never answers the close, and the time it
    // streamed is charged.
    QTimer speaking;
    QObject::connect(&speaking, &QTimer::timeout, [&] {
        client.sendAudio(SttTestClient::tone(100));
        stack->clock.advance(30'000);
    });
    speaking.start(100);
    // connected() turns false only when the server drops the TCP connection, since this client
    // never completes a close.
    QTRY_VERIFY_WITH_TIMEOUT(!client.connected(), 15000);
    speaking.stop();
    QVERIFY(client.received().contains("\"closed\""));
    const auto end = stack->http->function(QStringLiteral("session-end"), stack->token, stack->sessionId);
    QVERIFY2(end.json().value(QLatin1String("active_seconds")).toInteger() >= 60, end.body.constData());
    const auto billing =
        stack->http->backend("GET", QStringLiteral("/functions/v1/billing-status"), stack->token);
    QVERIFY(billing.json().value(QLatin1String("used_minutes")).toInteger() >= 1);
}

// Each row sets sphinxLm to the language model pocketsphinx decodes with.
void TestDevstackRelay::pocketsphinxHearsSpokenEnglish_data()
{
    QTest::addColumn<QString>("languageModel");
    // The general English model mishears the question; the interview model gets it right.
    QTest::newRow("general") << QStringLiteral("general");
    QTest::newRow("interview") << QStringLiteral("interview");
    QTest::newRow("interview only") << QStringLiteral("interview-only");
}

// Speech is synthesised with espeak-ng, then converted by sox to 16 kHz, mono, 16-bit signed raw
// samples, and streamed between stretches of silence. The interview models may get at most one
// word wrong against the spoken sentence. The general model needs only three of five key words.
void TestDevstackRelay::pocketsphinxHearsSpokenEnglish()
{
    QFETCH(QString, languageModel);
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    const QString sox = QStandardPaths::findExecutable(QStringLiteral("sox"));
    if (espeak.isEmpty() || sox.isEmpty() ||
        !QFile::exists(QStringLiteral("/usr/share/pocketsphinx/model/en-us"))) {
        QSKIP("needs espeak-ng, sox and pocketsphinx-en-us (scripts/install-deps installs them)");
    }
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    const QString raw = dir.filePath(QStringLiteral("speech.raw"));
    QCOMPARE(
        QProcess::execute(espeak, {QStringLiteral("-w"), wav,
                                   QStringLiteral("what is the difference between a process and a thread")}),
        0);
    // Without dither: sox's dither is random, and pocketsphinx would hear a slightly different
    // recording on each run.
    QCOMPARE(QProcess::execute(sox, {QStringLiteral("-D"), wav, QStringLiteral("-r"), QStringLiteral("16000"),
                                     QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                     QStringLiteral("16"), QStringLiteral("-e"),
                                     QStringLiteral("signed-integer"), raw}),
             0);
    QFile file(raw);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray speech = file.readAll();
    // At 16000 samples per second and 2 bytes per sample, 32000 bytes is one second, so this
    // requires more than a second of speech.
    QVERIFY(speech.size() > 32000);

    DevstackOptions options = testOptions();
    options.sphinxLm = languageModel;
    auto stack = startStack(options);
    SttTestClient client(stack->port(), stack->token, stack->sessionId,
                         QStringLiteral("provider=pocketsphinx&source_language=en&target_language=en"
                                        "&translation_enabled=false&lang=en"));
    QVERIFY(client.waitFor(QStringLiteral("ready")));
    // The trailing 1.5 s of silence ends the utterance, so a final transcript comes.
    client.sendAudio(SttTestClient::silence(500) + speech + SttTestClient::silence(1500));
    QVERIFY(client.waitForFinal(60000));

    const QList<QJsonObject> transcripts = client.transcripts();
    const QString finalText = transcripts.last().value(QLatin1String("text")).toString();
    qInfo() << "heard:" << finalText << "after" << transcripts.size() - 1 << "partials";
    QVERIFY2(transcripts.size() >= 2, "expected partial transcripts before the final");
    // The first transcript must be a partial; the default of true makes a missing is_final fail.
    QCOMPARE(transcripts.first().value(QLatin1String("is_final")).toBool(true), false);
    if (languageModel.startsWith(QLatin1String("interview"))) {
        // The recording is the same on every run, but espeak-ng and pocketsphinx differ a little
        // between versions: one word wrong ("a process a thread") still hears the question.
        const QStringList expected =
            QStringLiteral("what is the difference between a process and a thread").split(u' ');
        // SkipEmptyParts keeps doubled or trailing spaces from adding empty words to the heard
        // list.
        QVERIFY2(wordErrors(expected, finalText.split(u' ', Qt::SkipEmptyParts)) <= 1, qPrintable(finalText));
        return;
    }
    int known = 0;
    // contains matches substrings, so "threads" would also count for "thread".
    for (const char* word : {"what", "difference", "between", "process", "thread"}) {
        known += finalText.contains(QLatin1String(word)) ? 1 : 0;
    }
    QVERIFY2(known >= 3, qPrintable(finalText));
}

QTEST_GUILESS_MAIN(TestDevstackRelay)
#include "tst_devstack_relay.moc"
