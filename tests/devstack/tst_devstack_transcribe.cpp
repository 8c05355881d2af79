// The relay's openai recogniser against a stand-in transcription server on loopback that speaks
// POST /v1/audio/transcriptions: utterances cut by the voice detector go out as WAV files and come
// back as finals in the order they were said; a server that fails (an HTTP error, a reply that is
// no JSON or has no text, no answer at all, a reply cut off, nobody listening) gives the app the
// relay's error message, and the next utterance is still heard.
#include "Devstack.h"
#include "DevstackHttp.h"
#include "DevstackTestOptions.h"
#include "ManualClock.h"
#include "SttTestClient.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <memory>

using namespace velnor::devstack;
using velnor::test::DevstackHttp;
using velnor::test::ManualClock;
using velnor::test::SttTestClient;

namespace {
// The key handed to the relay as its transcription key; the tests check that it arrives as "Bearer
// " plus the key and that no error message shown to the app contains it.
const QByteArray kKey = "sk-test-transcribe";

// What the stand-in does with one request.
enum class Answer { Text, ServerError, Unauthorized, NotJson, NoText, Never, CutOff, NobodyListens };

// A transcription server that answers each request as told (in order; then with text), and
// keeps what it was sent. Its text says how long the audio was ("audio of N ms"). Told to hold
// its answers, it answers once it has that many requests, the last one first.
class StandIn : public QObject {
public:
    struct Request {
        QByteArray authorization;
        QMap<QByteArray, QByteArray> fields; // form fields by name; the file under "file"
    };

    StandIn()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }
    QString url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/v1/audio/transcriptions").arg(m_server.serverPort());
    }
    // Consumed front first, one for each answered request; once the list is empty every answer is
    // Text.
    QList<Answer> answers;
    QList<Request> requests;
    // With 0 each request is answered as soon as it has fully arrived; with 3 the first two wait,
    // and when the third arrives all three are answered, newest first.
    int holdUntil = 0;

private:
    // Bytes build up per socket until the header and Content-Length bytes of body are there; an
    // early return keeps the partial buffer for the next readyRead.
    void read(QTcpSocket* socket)
    {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        QByteArray contentType;
        qsizetype length = 0;
        Request request;
        // Lines are split on '\n' and trimmed, which also drops '\r'; the request line has no
        // colon, so it is taken whole as a name and matches no header.
        for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                length = value.toLongLong();
            } else if (name == "content-type") {
                contentType = value;
            } else if (name == "authorization") {
                request.authorization = value;
            }
        }
        // A request without Content-Length counts as having an empty body.
        if (buffer.size() < headEnd + 4 + length) {
            return;
        }
        const QByteArray body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        // The delimiter is "--" plus the Content-Type boundary parameter with any quotes removed.
        const QByteArray boundary =
            "--" + contentType.mid(contentType.indexOf("boundary=") + 9).replace("\"", "");
        qsizetype at = body.indexOf(boundary);
        while (at >= 0) {
            const qsizetype next = body.indexOf(boundary, at + boundary.size());
            if (next < 0) {
                break;
            }
            // Skips the delimiter and the CRLF after it (+2) and drops the CRLF before the next
            // delimiter (-4 in all). Example: a 10-byte delimiter at 0 and the next at 50 give
            // body.mid(12, 36), bytes 12 to 47, while bytes 48 and 49 are the CRLF.
            const QByteArray part = body.mid(at + boundary.size() + 2, next - at - boundary.size() - 4);
            const qsizetype partHead = part.indexOf("\r\n\r\n");
            const QByteArray head = part.left(partHead);
            // Takes the part's name from the first name=" in its header; 6 is the length of
            // name=".
            const qsizetype nameAt = head.indexOf("name=\"") + 6;
            request.fields.insert(head.mid(nameAt, head.indexOf('"', nameAt) - nameAt),
                                  part.mid(partHead + 4));
            // The closing delimiter is found as next for the last part, and no delimiter follows
            // it, so the loop then stops.
            at = next;
        }
        requests.append(request);
        // The 44 bytes of WAV header are taken off, leaving the audio bytes that the Text answer
        // turns into milliseconds.
        m_audioBytes[socket] = request.fields.value("file").size() - 44;
        m_waiting.append(socket);
        if (requests.size() < holdUntil) {
            return;
        }
        // takeLast answers the newest waiting request first, while answers is still taken in
        // order.
        while (!m_waiting.isEmpty()) {
            answer(m_waiting.takeLast(), answers.isEmpty() ? Answer::Text : answers.takeFirst());
        }
    }

    void answer(QTcpSocket* socket, Answer answer)
    {
        // 16 kHz mono 16-bit audio is 32 bytes per millisecond, so 32000 audio bytes give "audio
        // of 1000 ms".
        const qsizetype audioMs = m_audioBytes.value(socket) / 32;
        const auto reply = [socket](const QByteArray& status, const QByteArray& body) {
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        };
        switch (answer) {
        case Answer::Text:
            // The text has a space at each end; audioMsOf's anchored pattern matches it only once
            // those spaces have been removed.
            reply("200 OK", R"({"text": " audio of )" + QByteArray::number(audioMs) + R"( ms "})");
            break;
        case Answer::ServerError:
            reply("500 Internal Server Error", R"({"error": {"message": "model not loaded"}})");
            break;
        case Answer::Unauthorized:
            reply("401 Unauthorized", R"({"error": "invalid api key"})");
            break;
        case Answer::NotJson:
            reply("200 OK", "<html>busy</html>");
            break;
        case Answer::NoText:
            reply("200 OK", R"({"segments": []})");
            break;
        // Nothing is written and the socket stays open, so only the relay's timeout ends the
        // request.
        case Answer::Never:
        case Answer::NobodyListens:
            break;
        case Answer::CutOff:
            // Promises 100 bytes of body, sends four, then closes, so the relay gets a reply cut
            // off mid-body.
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"te");
            socket->flush();
            socket->disconnectFromHost();
            break;
        }
    }

    QTcpServer m_server;
    // Unparsed bytes for each socket.
    QHash<QTcpSocket*, QByteArray> m_buffers;
    // Sockets whose requests are held until holdUntil is reached.
    QList<QTcpSocket*> m_waiting;
    QHash<QTcpSocket*, qsizetype> m_audioBytes;
};

// devstack is declared after clock, so it is destroyed first and the clock pointer it was given
// stays valid for its whole life.
struct Stack {
    ManualClock clock;
    std::unique_ptr<Devstack> devstack;
    QString token;
    QString sessionId;
};

// Starts a devstack whose openai recogniser posts to transcribeUrl, then signs in and starts a
// session; if the stack cannot start, qFatal aborts the test run.
std::unique_ptr<Stack> startStack(const QString& transcribeUrl)
{
    DevstackOptions options = velnor::test::devstackTestOptions();
    options.recognizer = QStringLiteral("openai");
    options.transcribeUrl = transcribeUrl;
    options.transcribeKey = kKey;
    options.transcribeModel = QStringLiteral("whisper-large-v3");
    // One second keeps the "never answers" case short and is the "within 1 s" in its expected
    // message.
    options.transcribeTimeoutSecs = 1;
    auto stack = std::make_unique<Stack>();
    stack->devstack = std::make_unique<Devstack>(std::move(options), &stack->clock);
    QString error;
    if (!stack->devstack->start(&error)) {
        qFatal("devstack did not start: %s", qPrintable(error));
    }
    DevstackHttp http(stack->devstack->port());
    stack->token = http.signIn(QStringLiteral("demo@velnor.local")).accessToken;
    stack->sessionId = http.function(QStringLiteral("session-start"), stack->token)
                           .json()
                           .value(QLatin1String("session_id"))
                           .toString();
    return stack;
}

// One utterance for the voice detector: the sound, then enough quiet to end it.
QByteArray utterance(int ms = 600)
{
    return SttTestClient::tone(ms) + SttTestClient::silence(900);
}

int audioMsOf(const QJsonObject& transcript)
{
    static const QRegularExpression said(QStringLiteral("^audio of (\\d+) ms$"));
    const auto match = said.match(transcript.value(QLatin1String("text")).toString());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Counts every message, including the initial ready.
bool waitForMessages(SttTestClient& client, qsizetype count, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return client.messages().size() >= count; }, timeoutMs);
}
} // namespace

class TestDevstackTranscribe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void utterancesGoOutAsWavAndComeBackInOrder();
    void failuresAreReportedAndTheNextUtteranceIsHeard_data();
    void failuresAreReportedAndTheNextUtteranceIsHeard();
};

void TestDevstackTranscribe::utterancesGoOutAsWavAndComeBackInOrder()
{
    StandIn server;
    // Replies come back in reverse, so finals in spoken order show that the ordering does not
    // follow reply order.
    server.holdUntil = 3; // answered last one first
    auto stack = startStack(server.url());
    // source_language=en-US is what produces the "en" language field checked below.
    SttTestClient client(stack->devstack->port(), stack->token, stack->sessionId,
                         QStringLiteral("provider=qwen3-asr-flash-realtime&source_language=en-US"));
    QVERIFY(client.waitFor(QStringLiteral("ready")));
    client.sendAudio(utterance(300) + utterance(600) + utterance(900));
    QVERIFY(waitForMessages(client, 4)); // ready and three finals
    const QList<QJsonObject> transcripts = client.transcripts();
    QCOMPARE(transcripts.size(), 3);
    // In the order they were said: each longer than the one before.
    int lastMs = 0;
    for (const QJsonObject& transcript : transcripts) {
        QCOMPARE(transcript.value(QLatin1String("is_final")).toBool(), true);
        // Each utterance is sent as its tone plus quiet, so tones of 300, 600 and 900 ms give
        // rising lengths.
        QVERIFY2(audioMsOf(transcript) > lastMs,
                 qPrintable(transcript.value(QLatin1String("text")).toString()));
        lastMs = audioMsOf(transcript);
    }

    QCOMPARE(server.requests.size(), 3);
    const StandIn::Request& request = server.requests.first();
    QCOMPARE(request.authorization, "Bearer " + kKey);
    QCOMPARE(request.fields.value("model"), QByteArray("whisper-large-v3"));
    QCOMPARE(request.fields.value("language"), QByteArray("en"));
    QCOMPARE(request.fields.value("response_format"), QByteArray("json"));
    // A WAV file of 16 kHz mono 16-bit audio: the sound (the first one from the start of the stream)
    // and the 700 ms of quiet that ended it.
    const QByteArray wav = request.fields.value("file");
    // Offsets of the 44-byte canonical header: format tag at 20, channels at 22, sample rate at
    // 24, bits per sample at 34, data size at 40.
    QVERIFY(wav.startsWith("RIFF") && wav.mid(8, 8) == "WAVEfmt ");
    QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 22), quint16(1));
    QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 24), quint32(16000));
    QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), quint16(16));
    const quint32 dataBytes = qFromLittleEndian<quint32>(wav.constData() + 40);
    QCOMPARE(qsizetype(dataBytes), wav.size() - 44);
    // 32 bytes per ms times 300 ms of tone plus 700 ms of quiet is 32000 bytes; up to 200 ms more
    // (38400 bytes) is allowed.
    QVERIFY2(dataBytes >= 32 * (300 + 700) && dataBytes <= 32 * (300 + 700 + 200),
             qPrintable(QString::number(dataBytes)));
}

void TestDevstackTranscribe::failuresAreReportedAndTheNextUtteranceIsHeard_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("server error") << Answer::ServerError
                                  << QStringLiteral(
                                         "The transcription service answered HTTP 500: model not loaded");
    QTest::newRow("key refused") << Answer::Unauthorized
                                 << QStringLiteral(
                                        "The transcription service answered HTTP 401: invalid api key");
    QTest::newRow("no JSON") << Answer::NotJson
                             << QStringLiteral("The transcription service's reply holds no text");
    QTest::newRow("no text") << Answer::NoText
                             << QStringLiteral("The transcription service's reply holds no text");
    QTest::newRow("never answers") << Answer::Never
                                   << QStringLiteral("The transcription service did not answer within 1 s");
    // For the last two rows only the start of the message is fixed; the port and the rest of the
    // message vary.
    QTest::newRow("reply cut off") << Answer::CutOff
                                   << QStringLiteral("The transcription service at http://127.0.0.1:");
    QTest::newRow("nobody listens") << Answer::NobodyListens
                                    << QStringLiteral("The transcription service at http://127.0.0.1:");
}

void TestDevstackTranscribe::failuresAreReportedAndTheNextUtteranceIsHeard()
{
    QFETCH(Answer, answer);
    QFETCH(QString, message);
    StandIn server;
    server.answers = {answer};
    QString url = server.url();
    if (answer == Answer::NobodyListens) {
        // Listening only to get a free port: closed is destroyed at the end of this block, so
        // connections to that port are refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/v1/audio/transcriptions").arg(closed.serverPort());
    }
    auto stack = startStack(url);
    SttTestClient client(stack->devstack->port(), stack->token, stack->sessionId);
    QVERIFY(client.waitFor(QStringLiteral("ready")));
    client.sendAudio(utterance());
    // The ready message and then the error for the first utterance.
    QVERIFY(waitForMessages(client, 2));
    const QJsonObject error = client.messages().at(1);
    QCOMPARE(error.value(QLatin1String("type")).toString(), QStringLiteral("error"));
    QCOMPARE(error.value(QLatin1String("code")).toString(), QStringLiteral("RECOGNIZER_FAILED"));
    QVERIFY2(error.value(QLatin1String("message")).toString().startsWith(message),
             qPrintable(error.value(QLatin1String("message")).toString()));
    QVERIFY(!error.value(QLatin1String("message")).toString().contains(QString::fromLatin1(kKey)));
    // The stream stays open and the next utterance is heard (or reported again).
    client.sendAudio(utterance(800));
    QVERIFY(waitForMessages(client, 3));
    // The relay still points at the refused port, so the second utterance fails as well.
    if (answer == Answer::NobodyListens) {
        QCOMPARE(client.messages().at(2).value(QLatin1String("code")).toString(),
                 QStringLiteral("RECOGNIZER_FAILED"));
        return;
    }
    QCOMPARE(client.transcripts().size(), 1);
    QVERIFY(audioMsOf(client.transcripts().first()) >= 800 + 700);
    QCOMPARE(server.requests.last().fields.value("language"), QByteArray("en")); // source_language=en
}

QTEST_GUILESS_MAIN(TestDevstackTranscribe)
#include "tst_devstack_transcribe.moc"
