// The manual, screenshot and automatic solves against a relay on loopback: when they run at all,
// what they send, what they make of the answer stream, what they log, and how they end when the
// auto-judge loop is cancelled under them.
#include "HttpTestServer.h"
#include "LogCapture.h"
#include "config/ASRRuntimeConfigStore.h"
#include "core/Sleep.h"
#include "qa/QAClient.h"
#include "qa/QAState.h"
#include "solve/SolveFlows.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using velnor::ASRRuntimeConfigStore;
using velnor::Expected;
using velnor::QAClient;
using velnor::QAState;
using velnor::ScreenshotCaptureError;
using velnor::SolveFlows;
using velnor::test::HttpTestServer;
using velnor::test::LogCapture;
using Request = velnor::test::HttpTestServer::Request;
using Response = velnor::test::HttpTestServer::Response;
using ScreenshotResult = Expected<QByteArray, ScreenshotCaptureError>;
// Transcript results in order: the source (0 the microphone, 1 the other party) and whether final.
using SpeechResults = QList<std::pair<int, bool>>;

// Drives SolveFlows end to end against an HttpTestServer, with every dependency rebuilt per test
// in init. The server handler sends /qa/judge to m_judgeReply, recording each arrival time on
// m_clock, and every other target to m_solveReply. The flows read sign-in, session, session id and
// transcript lines through lambdas over fixture fields, so a test steers them by assigning those
// fields. Checks cover the recorded request bodies, QAState entries and status, and log lines
// captured under kQA. cleanup destroys the flows first and lets cancelled work unwind before the
// state, client, config and server go. The metatype lets Response be a QTest data column.
Q_DECLARE_METATYPE(velnor::test::HttpTestServer::Response)

namespace {

// The logging category whose lines LogCapture reads. initTestCase enables its debug level, so
// captured messages include debug lines as well as info and critical ones.
const QString kQA = QStringLiteral("com.velnor.app.QA");
// The text that both the status message and the failure log are expected to carry when the
// auto-judge loop is cancelled under a running request.
const QString kCancelled = QStringLiteral("Operation canceled");

// The title "Processes" has 9 characters, which is where title_len=9 in the expected "question
// received" and "done" log lines comes from.
const QByteArray kQuestion =
    "event: question\ndata: {\"title\":\"Processes\",\"body\":\"What differs?\"}\n\n";
// The fenced python block is expected to become the entry's codeBlock "fork()". The markdown has
// 22 + 1 + 9 + 1 + 6 + 1 + 3 = 43 characters, matching answer_len=43. The usage and model values
// reappear in the expected "done" log line.
const QByteArray kDone =
    "event: done\ndata: {\"question\":{\"title\":\"Processes\",\"body\":\"What differs?\"},"
    "\"answer_markdown\":\"A process owns memory.\\n```python\\nfork()\\n```\","
    "\"usage\":{\"input_tokens\":12,\"output_tokens\":34,\"latency_ms\":567},"
    "\"model\":\"m1\"}\n\n";
// streamFailures expects this event's text to surface as "Request failed (500): boom".
const QByteArray kErrorEvent = "event: error\ndata: {\"error\":\"boom\"}\n\n";

// The delta text goes through QJsonDocument, so quotes and line breaks are escaped. Compact output
// keeps the whole payload on the single data line the frame needs.
QByteArray delta(const QByteArray& text)
{
    return "event: answer_delta\ndata: " +
           QJsonDocument(QJsonObject{{"delta", QString::fromUtf8(text)}}).toJson(QJsonDocument::Compact) +
           "\n\n";
}

// The two deltas concatenate to "A process owns memory.", which is the answerText the manual solve
// test expects on the finished entry.
Response fullAnswer()
{
    return Response::events({kQuestion, delta("A process "), delta("owns memory."), kDone}, 5);
}

// A delayed verdict keeps the judge pending, so tests can change readers or start a manual solve
// "while the judge thinks".
Response judgeSays(bool shouldSolve, int delayMs = 0)
{
    Response response =
        Response::json(200, shouldSolve ? R"({"should_solve":true})" : R"({"should_solve":false})");
    if (delayMs > 0) {
        response.pieces.prepend(QByteArray()); // an empty piece only delays the body
        response.pieceDelayMs = delayMs;
    }
    return response;
}

// Keeps a judge or solve in flight until the client gives up or is cancelled. With no pieces, only
// the status line and headers arrive.
Response heldOpen(QList<QByteArray> pieces = {})
{
    Response response = Response::events(std::move(pieces), 5);
    response.end = Response::End::holdOpen;
    return response;
}

// A body that is not a JSON object yields an empty object, so key comparisons fail instead of
// crashing.
QJsonObject bodyOf(const Request& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Lets body keys be compared as a set, whatever order keys() returns them in.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Serves both as the default screenshot and as the reference bytes. screenshotSolveSendsTheImage
// compares a second call's output with what was sent, so it relies on equal images encoding to
// equal bytes.
QByteArray png()
{
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Lines "line 1 ..." to "line n ...", long enough that 20 of them run past the log preview.
QStringList numberedLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i) {
        // Each line is 23 or more characters, so about five of them already fill a 100-character
        // preview.
        lines << QStringLiteral("line %1 of what was said").arg(i);
    }
    return lines;
}

// The 10 ms sleep makes the capture finish asynchronously. That is why tests can assert
// qaRequestInFlight() right after solveFromScreenshot(), even when the capture fails.
QCoro::Task<ScreenshotResult> deliverScreenshot(ScreenshotResult result)
{
    co_await velnor::sleepFor(10ms);
    co_return result;
}

} // namespace

// Each test slot starts from the state init builds; most tests rebuild m_flows with short
// intervals or custom options before acting.
class TestSolveFlows : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Kept for the whole run and never reset; each per-test QAClient borrows it.
    QNetworkAccessManager m_network;
    // Held through unique_ptr so init can build fresh instances and cleanup can destroy them in a
    // fixed order.
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<QAClient> m_client;
    std::unique_ptr<QAState> m_state;
    std::unique_ptr<ASRRuntimeConfigStore> m_config;
    std::unique_ptr<SolveFlows> m_flows;

    // What the readers give.
    bool m_signedIn = true;
    bool m_sessionOpen = true;
    // Resetting this to nullopt is how the "no session identifier" case is produced.
    std::optional<QString> m_sessionId;
    QStringList m_lines;

    // How the relay answers, and when each judge arrived (ms since the loop was started).
    std::function<Response(const Request&)> m_judgeReply;
    std::function<Response(const Request&)> m_solveReply;
    // Restarted in init and again by the timing tests just before the moment they measure from.
    QElapsedTimer m_clock;
    // Filled by the server handler before it builds the judge reply, so inside m_judgeReply its
    // size already counts the current judge: size()==1 means the first judge.
    QList<qint64> m_judgeTimes;

    // What the screenshot gives, and the limits it was asked for.
    ScreenshotResult m_screenshot = png();
    // One entry per screenshot capture the flows ask for, holding the byte limit they passed.
    QList<qint64> m_screenshotLimits;

    // Filters every recorded request by exact target, keeping arrival order, so judges()[0] is the
    // first judge sent.
    QList<Request> requestsTo(const QByteArray& target) const
    {
        QList<Request> found;
        for (const Request& request : m_server->requests()) {
            if (request.target == target) {
                found << request;
            }
        }
        return found;
    }
    QList<Request> judges() const { return requestsTo("/qa/judge"); }
    QList<Request> solves() const { return requestsTo("/qa/solve"); }

    // Default options except for the judge period.
    std::unique_ptr<SolveFlows> makeFlows(std::chrono::milliseconds judgeInterval)
    {
        SolveFlows::Options options;
        options.judgeInterval = judgeInterval;
        return makeFlows(options);
    }
    // The readers are positional: signed in, session open, session id, lines. Each lambda reads
    // its field at call time, so assigning a field later changes what the next read sees.
    // autoJudgeAnswersAQuestion relies on that to show that a solve keeps the values read when its
    // tick began.
    std::unique_ptr<SolveFlows> makeFlows(const SolveFlows::Options& options)
    {
        SolveFlows::Readers readers{
            [this] { return m_signedIn; },
            [this] { return m_sessionOpen; },
            [this] { return m_sessionId; },
            [this] { return m_lines; },
        };
        // Records the requested limit on every call and answers with whatever m_screenshot holds
        // at that moment.
        auto screenshot = [this](qint64 maxBytes) {
            m_screenshotLimits << maxBytes;
            return deliverScreenshot(m_screenshot);
        };
        // Only raw pointers are passed; the fixture keeps ownership, and cleanup resets the flows
        // before any of these objects.
        return std::make_unique<SolveFlows>(m_client.get(), m_state.get(), m_config.get(), std::move(readers),
                                            screenshot, options);
    }

    // Waits until the solve that is running has ended.
    bool waitUntilIdle(int timeoutMs = 5000)
    {
        // qWaitFor keeps processing events while polling, which is what lets the stream and its
        // coroutines progress. It returns false if the solve is still running after timeoutMs.
        return QTest::qWaitFor([this] { return !m_flows->qaRequestInFlight(); }, timeoutMs);
    }

    // Leaves two completed entries, one still titled with the placeholder and one renamed. Tests
    // then expect existing_titles ["Answering...", "Earlier question"] and existing=2, so the
    // placeholder title still counts.
    void givenEarlierEntries()
    {
        const QUuid unnamed = m_state->startEntry(QStringLiteral("Answering..."));
        m_state->completeEntry(unnamed);
        const QUuid named = m_state->startEntry(QStringLiteral("Answering..."));
        m_state->updateQuestion(named, QStringLiteral("Earlier question"), std::nullopt);
        m_state->completeEntry(named);
    }

    // Anchored patterns must match a whole log line, so literal text containing regex characters
    // such as '+' has to be escaped by the caller.
    void verifyOrderedLines(const QStringList& actual, const QStringList& patterns)
    {
        QCOMPARE(actual.size(), patterns.size());
        for (qsizetype i = 0; i < patterns.size(); ++i) {
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(patterns[i]));
            QVERIFY2(pattern.match(actual[i]).hasMatch(), qPrintable(actual[i] + " !~ " + patterns[i]));
        }
    }

private Q_SLOTS:
    // Without this rule, debug messages would not be produced, and the debug preview and title
    // checks could not be made.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("com.velnor.app.QA.debug=true")); }

    // Every test starts signed in, in session-1, with three transcript lines, a judge that says
    // no, a full answer for any solve, and the PNG as screenshot.
    void init()
    {
        m_signedIn = true;
        m_sessionOpen = true;
        m_sessionId = QStringLiteral("session-1");
        m_lines = numberedLines(3);
        m_judgeReply = [](const Request&) { return judgeSays(false); };
        m_solveReply = [](const Request&) { return fullAnswer(); };
        m_judgeTimes.clear();
        m_screenshot = png();
        m_screenshotLimits.clear();

        m_server = std::make_unique<HttpTestServer>();
        // Judge arrival times are milliseconds on m_clock, so they are measured where the server
        // sees each request.
        m_server->handler = [this](const Request& request) {
            if (request.target == "/qa/judge") {
                m_judgeTimes << m_clock.elapsed();
                return m_judgeReply(request);
            }
            return m_solveReply(request);
        };
        // Each request is given the same fixed access token.
        m_client = std::make_unique<QAClient>(&m_network, m_server->url().toString(),
                                              [] { return QStringLiteral("access-token-1"); });
        m_state = std::make_unique<QAState>();
        // The temporary directory lives across tests, so the file is deleted first. Otherwise a
        // setting such as auto-solve enabled would carry into the next test instead of its
        // default.
        QFile::remove(m_dir.filePath(QStringLiteral("velnor.conf")));
        m_config = std::make_unique<ASRRuntimeConfigStore>(
            std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("velnor.conf")), QSettings::IniFormat));
        // A 20 s period keeps the loop from ticking in tests that never ask for it; tests that
        // need ticks rebuild the flows with a short period.
        m_flows = makeFlows(20s);
        m_clock.start();
    }

    void cleanup()
    {
        // Destroying the flows first cancels any running solve or judge while the state, client
        // and server it uses still exist.
        m_flows.reset();
        // The cancelled work wakes through posted events and unwinds there, before its objects go.
        QTRY_COMPARE(m_server->openConnections(), 0);
        QCoreApplication::sendPostedEvents();
        m_state.reset();
        m_client.reset();
        m_config.reset();
        m_server.reset();
    }

    void transcriptContext_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("context");
        QTest::addColumn<bool>("blank");
        QTest::newRow("no lines") << QStringList{} << QString() << true;
        QTest::newRow("fewer than twenty, in order")
            << QStringList{"first", "second"} << QStringLiteral("first\nsecond") << false;
        QTest::newRow("twenty-five: the last twenty")
            << numberedLines(25) << numberedLines(25).mid(5).join('\n') << false;
        QTest::newRow("blank lines stay, nothing is trimmed")
            << QStringList{"  a ", "", "\t"} << QStringLiteral("  a \n\n\t") << false;
        QTest::newRow("only white space and line breaks")
            << QStringList{" ", "\t", "\r\n", "\u3000"} << QStringLiteral(" \n\t\n\r\n\n\u3000") << true;
        // Twenty-one lines where only the first has text: it falls outside the last twenty, so the
        // context is twenty spaces joined by line breaks and counts as blank.
        QTest::newRow("text only beyond the last twenty")
            << (QStringList{"the question"} + QStringList(20, QStringLiteral(" ")))
            << QStringList(20, " ").join('\n') << true;
    }
    void transcriptContext()
    {
        QFETCH(QStringList, lines);
        // Both functions are static, so these rows need none of the fixture.
        const QString context = SolveFlows::transcriptContext(lines);
        QTEST(context, "context");
        QTEST(SolveFlows::isBlankContext(context), "blank");
    }

    // Signed out, no open session, no session identifier, or another solve running: nothing is
    // captured, sent, changed or logged, by any of the three flows.
    void nothingHappensWhileASolveCannotStart_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("sessionOpen");
        QTest::addColumn<bool>("hasSessionId");
        QTest::addColumn<bool>("busy");
        QTest::newRow("signed out") << false << true << true << false;
        QTest::newRow("no session open") << true << false << true << false;
        QTest::newRow("no session identifier") << true << true << false << false;
        QTest::newRow("another solve running") << true << true << true << true;
    }
    // In the busy row a held-open solve is started first, so the flows are in flight before any
    // reader is changed.
    void nothingHappensWhileASolveCannotStart()
    {
        QFETCH(bool, busy);
        // Auto-solve on with a 30 ms period means restartAutoJudge would send a judge well inside
        // the 300 ms wait below if it were allowed to.
        m_config->setAutoSolveEnabled(true);
        m_flows = makeFlows(30ms);
        QVERIFY(m_flows->canStartSolve());
        if (busy) {
            m_solveReply = [](const Request&) { return heldOpen(); };
            m_flows->solveFromTranscript();
            QVERIFY(m_flows->qaRequestInFlight());
            QVERIFY(m_server->waitForRequests(1));
        }
        // Baselines are taken after the busy row's own solve request, so only new activity counts
        // against them.
        const qsizetype requestsBefore = m_server->requests().size();
        const qsizetype entriesBefore = m_state->entries().size();
        const velnor::QAStatus statusBefore = m_state->status();
        QFETCH(bool, signedIn);
        QFETCH(bool, sessionOpen);
        QFETCH(bool, hasSessionId);
        m_signedIn = signedIn;
        m_sessionOpen = sessionOpen;
        if (!hasSessionId) {
            m_sessionId.reset();
        }

        // The capture and spy start after setup, so the busy row's own solve does not show up in
        // them.
        LogCapture capture;
        QSignalSpy inFlight(m_flows.get(), &SolveFlows::qaRequestInFlightChanged);
        QVERIFY(!m_flows->canStartSolve());
        m_flows->solveFromTranscript();
        m_flows->solveFromScreenshot();
        m_flows->restartAutoJudge();
        // 300 ms is ten 30 ms judge periods.
        QVERIFY(!m_server->waitForRequests(requestsBefore + 1, 300)); // several judge periods

        QCOMPARE(m_server->requests().size(), requestsBefore);
        QVERIFY(m_screenshotLimits.isEmpty());
        QCOMPARE(m_state->entries().size(), entriesBefore);
        QCOMPARE(m_state->status(), statusBefore);
        QCOMPARE(inFlight.size(), 0);
        QCOMPARE(capture.messages(kQA), QStringList());
    }

    void blankTranscriptIsIgnored()
    {
        // Twenty-one lines, but only the first has text; the last twenty are two spaces each, so
        // the context is blank.
        m_lines = QStringList{"the question was here"} + QStringList(20, QStringLiteral("  "));
        LogCapture capture;
        QSignalSpy inFlight(m_flows.get(), &SolveFlows::qaRequestInFlightChanged);
        m_flows->solveFromTranscript();
        // Exactly one info line is expected and nothing at any other level; no request, entry or
        // in-flight change follows.
        QCOMPARE(capture.messages(kQA, QtInfoMsg), QStringList{"Solve ignored: no transcript context"});
        QCOMPARE(capture.messages(kQA).size(), 1);
        QVERIFY(!m_server->waitForRequests(1, 100));
        QCOMPARE(inFlight.size(), 0);
        QVERIFY(m_state->entries().isEmpty());
    }

    void manualSolveAnswersTheLastTwentyLines()
    {
        m_lines = numberedLines(25); // the last ones may still be revised: they count all the same
        m_config->setCodeLanguage(QStringLiteral("Go"));
        givenEarlierEntries();
        LogCapture capture;
        QSignalSpy inFlight(m_flows.get(), &SolveFlows::qaRequestInFlightChanged);

        m_flows->solveFromTranscript();
        QVERIFY(m_flows->qaRequestInFlight());
        QVERIFY(waitUntilIdle());
        // Two emissions: one when the solve starts and one when it ends.
        QCOMPARE(inFlight.size(), 2);

        // The request.
        QCOMPARE(solves().size(), 1);
        const QString context = numberedLines(25).mid(5).join('\n');
        const QJsonObject body = bodyOf(solves()[0]);
        QCOMPARE(sorted(body.keys()), (QStringList{"code_language", "context", "existing_titles",
                                                   "input_type", "locale", "session_id"}));
        QCOMPARE(body["session_id"].toString(), QStringLiteral("session-1"));
        QCOMPARE(body["input_type"].toString(), QStringLiteral("text"));
        QCOMPARE(body["context"].toString(), context);
        QCOMPARE(body["existing_titles"].toArray(), QJsonArray({"Answering...", "Earlier question"}));
        QCOMPARE(body["code_language"].toString(), QStringLiteral("Go"));
        // No locale is set anywhere in this test, so zh-CN is what the flows send by default.
        QCOMPARE(body["locale"].toString(), QStringLiteral("zh-CN"));

        // The new entry, selected.
        QCOMPARE(m_state->entries().size(), 3);
        const velnor::QAEntry& entry = m_state->entries().last();
        QCOMPARE(entry.title, QStringLiteral("Processes"));
        QCOMPARE(entry.questionBody, std::optional<QString>(QStringLiteral("What differs?")));
        QCOMPARE(entry.answerText, QStringLiteral("A process owns memory."));
        QCOMPARE(entry.codeBlock, std::optional<QString>(QStringLiteral("fork()")));
        // The two earlier entries hold indexes 0 and 1, so index 2 means the new entry was
        // selected.
        QCOMPARE(m_state->selectedIndex(), 2);
        QVERIFY(m_state->status().isIdle());

        // context_len is the context's character count, existing counts the earlier entries, and
        // the "done" numbers come from kDone.
        verifyOrderedLines(
            capture.messages(kQA, QtInfoMsg),
            {QStringLiteral("Ctrl\\+Shift\\+Enter solve session=session-1 lang=Go existing=2 context_len=%1")
                 .arg(context.size()),
             R"(question received \d+ms title_len=9)",
             R"(done \d+ms title_len=9 deltas=2 answer_len=43 tokens_in=12 tokens_out=34 latency=567ms model=m1)",
             QRegularExpression::escape(QStringLiteral("Ctrl+Shift+Enter — Manual solve done"))});
        // What was said and asked reaches the debug level only.
        const QStringList debugLines = capture.messages(kQA, QtDebugMsg);
        // The debug preview holds the first 100 characters of the context.
        QVERIFY(debugLines.contains(QStringLiteral("context_preview=\"%1\"").arg(context.left(100))));
        QVERIFY(debugLines.contains(QStringLiteral("title=\"Processes\"")));
        // Neither the question's title nor the start of what was said may appear at info level.
        for (const QString& line : capture.messages(kQA, QtInfoMsg)) {
            QVERIFY2(!line.contains(QStringLiteral("Processes")) && !line.contains(context.left(20)),
                     qPrintable(line));
        }
    }

    // The log's preview and lengths count characters: a character outside the basic plane is never
    // cut in half.
    void previewsKeepWholeCharacters()
    {
        // 99 'a', an emoji and "bcd" make 103 characters but 104 UTF-16 units. A 100-unit preview
        // would split the emoji's surrogate pair, so the expected preview is the 99 'a' plus the
        // whole emoji, and context_len is 103.
        m_lines = {QString(99, QLatin1Char('a')) + QStringLiteral("😀bcd")};
        m_config->setAutoSolveEnabled(true);
        m_judgeReply = [](const Request&) { return judgeSays(false); };
        m_flows = makeFlows(30ms);
        LogCapture capture;
        m_flows->solveFromTranscript();
        QVERIFY(waitUntilIdle());
        // The manual solve has already added an entry, hence existing=1 in the judge line.
        m_flows->restartAutoJudge();
        QVERIFY(capture.waitFor(kQA, QStringLiteral("auto-judge result")));
        m_flows->cancelAutoJudge();

        QVERIFY(capture.contains(kQA, QStringLiteral("context_preview=\"") + QString(99, QLatin1Char('a')) +
                                          QStringLiteral("😀\"")));
        QVERIFY(capture.contains(
            kQA, QStringLiteral(
                     "Ctrl+Shift+Enter solve session=session-1 lang=Python existing=0 context_len=103")));
        QVERIFY(
            capture.contains(kQA, QStringLiteral("auto-judge session=session-1 context_len=103 existing=1")));
    }

    // A pause stops the auto-judge loop; the session is still open, so the hotkey still answers.
    void pausedSessionStillSolvesByHand()
    {
        // One judge must arrive before cancelling, so the loop was really running when it was
        // paused.
        m_config->setAutoSolveEnabled(true);
        m_flows = makeFlows(30ms);
        m_flows->restartAutoJudge();
        QVERIFY(m_server->waitForRequests(1));
        m_flows->cancelAutoJudge();
        QVERIFY(!m_flows->isAutoJudgeRunning());
        const qsizetype judged = judges().size();

        m_flows->solveFromTranscript();
        QVERIFY(waitUntilIdle());
        QCOMPARE(solves().size(), 1);
        QVERIFY(m_state->status().isIdle());
        // Two more judges would need at least two 30 ms periods, and 200 ms covers several.
        // Solving by hand must not restart the loop.
        QVERIFY(!m_server->waitForRequests(judged + 2, 200));
        QCOMPARE(judges().size(), judged);
    }

    void streamFailures_data()
    {
        QTest::addColumn<bool>("screenshot");
        QTest::addColumn<Response>("reply");
        QTest::addColumn<QString>("answerText");
        QTest::addColumn<QString>("error"); // empty: the network's own text
        // Fails before any stream event. The entry is still expected, with the failure text as its
        // answer.
        const Response quota = Response::json(402, R"({"error":"quota_exhausted"})");
        // The stream stops after partial text without an error event. The expected answer "A
        // process" lacks the delta's trailing space.
        Response cutOff = Response::events({kQuestion, delta("A process ")}, 5);
        cutOff.end = Response::End::drop;
        const Response errorEvent = Response::events({kQuestion, delta("A process "), kErrorEvent}, 5);
        // A relay that never stops sending: the answer is stopped, and what arrived stays.
        Response endless = heldOpen({kQuestion, delta("A process ")});
        // No delay between pieces, so the flood arrives as fast as the socket allows.
        endless.pieceDelayMs = 0;
        // Eight deltas of 256 KiB of spaces, 2 MiB in all. Being only spaces, they leave the kept
        // answer reading "A process".
        const QByteArray flood = delta(QByteArray(256 * 1024, ' '));
        for (int i = 0; i < 8; ++i) {
            endless.pieces << flood;
        }
        // Every failure is checked through both the manual and the screenshot flow.
        for (const bool screenshot : {false, true}) {
            const char* flow = screenshot ? "screenshot: " : "manual: ";
            QTest::addRow("%serror reply before any text", flow)
                << screenshot << quota << "Failed: Request failed (402): quota_exhausted"
                << "Request failed (402): quota_exhausted";
            QTest::addRow("%scut off after some text", flow)
                << screenshot << cutOff << "A process" << QString();
            QTest::addRow("%serror event after some text", flow) << screenshot << errorEvent << "A process"
                                                                 << "Request failed (500): boom";
            QTest::addRow("%sanswer longer than any real one", flow)
                << screenshot << endless << "A process"
                << "The answer was too long and was stopped.";
        }
    }
    void streamFailures()
    {
        QFETCH(bool, screenshot);
        QFETCH(Response, reply);
        // The Response is captured by value, so each request gets the same reply.
        m_solveReply = [reply](const Request&) { return reply; };
        LogCapture capture;
        screenshot ? m_flows->solveFromScreenshot() : m_flows->solveFromTranscript();
        QVERIFY(m_flows->qaRequestInFlight());
        QVERIFY(waitUntilIdle());

        QCOMPARE(m_state->entries().size(), 1);
        QTEST(m_state->entries()[0].answerText, "answerText");
        QVERIFY(m_state->status().isFailed());
        QFETCH(QString, error);
        // When the row leaves the error empty, whatever the status says is accepted, as long as it
        // is not empty and matches the critical log line.
        const QString description = error.isEmpty() ? m_state->status().message() : error;
        QVERIFY(!description.isEmpty());
        QCOMPARE(m_state->status().message(), description);
        const QString prefix =
            screenshot ? QStringLiteral("Screenshot failed: ") : QStringLiteral("Solve failed: ");
        // Exactly one critical line, whose prefix names the flow that failed.
        QCOMPARE(capture.messages(kQA, QtCriticalMsg), QStringList{prefix + description});
        QVERIFY(capture.messages(kQA).filter(QStringLiteral(" solve done")).isEmpty());
    }

    // "done" completes the answer even when the relay keeps the connection open: the solve ends
    // at once and the next one may start.
    void doneEndsTheSolveWhileTheRelayHoldsOn()
    {
        // After kDone the connection stays open, so the test waits for the log line rather than
        // for the request to end.
        m_solveReply = [](const Request&) { return heldOpen({kQuestion, delta("A process "), kDone}); };
        LogCapture capture;
        m_flows->solveFromTranscript();
        QVERIFY(capture.waitFor(kQA, QStringLiteral("Ctrl+Shift+Enter — Manual solve done")));
        QVERIFY(!m_flows->qaRequestInFlight());
        QVERIFY(m_state->status().isIdle());
        QCOMPARE(m_state->entries().size(), 1);
        QCOMPARE(m_state->entries()[0].codeBlock, std::optional<QString>(QStringLiteral("fork()")));
        // The relay never closes the connection, so reaching zero shows the client dropped it
        // after done.
        QTRY_COMPARE(m_server->openConnections(), 0);
        QVERIFY(m_flows->canStartSolve());
        QVERIFY(capture.messages(kQA, QtCriticalMsg).isEmpty());
    }

    void screenshotSolveSendsTheImage()
    {
        m_lines.clear(); // no transcript needed
        givenEarlierEntries();
        const QByteArray image = png();
        LogCapture capture;
        QSignalSpy thumbnail(m_state.get(), &QAState::thumbnailPreviewChanged);

        m_flows->solveFromScreenshot();
        QVERIFY(m_flows->qaRequestInFlight());
        QVERIFY(waitUntilIdle());

        // Exactly one capture is asked for, with a limit of 2,000,000 bytes.
        QCOMPARE(m_screenshotLimits, QList<qint64>{2'000'000});
        QVERIFY(thumbnail.size() >= 1);
        QCOMPARE(solves().size(), 1);
        const QJsonObject body = bodyOf(solves()[0]);
        // image_base64 takes the place of context; the transcript is not sent at all.
        QCOMPARE(sorted(body.keys()), (QStringList{"code_language", "existing_titles", "image_base64",
                                                   "input_type", "locale", "session_id"}));
        QCOMPARE(body["session_id"].toString(), QStringLiteral("session-1"));
        QCOMPARE(body["input_type"].toString(), QStringLiteral("image"));
        QCOMPARE(body["image_base64"].toString().toLatin1(), image.toBase64());
        QCOMPARE(body["existing_titles"].toArray(), QJsonArray({"Answering...", "Earlier question"}));
        QCOMPARE(body["code_language"].toString(), QStringLiteral("Python"));
        QCOMPARE(body["locale"].toString(), QStringLiteral("zh-CN"));

        QCOMPARE(m_state->entries().size(), 3);
        QCOMPARE(m_state->entries().last().title, QStringLiteral("Processes"));
        QVERIFY(m_state->status().isIdle());
        // image_bytes is the raw PNG size, not the base64 length.
        verifyOrderedLines(
            capture.messages(kQA, QtInfoMsg),
            {QRegularExpression::escape(
                 QStringLiteral(
                     "Ctrl+Shift+H screenshot session=session-1 image_bytes=%1 lang=Python existing=2")
                     .arg(image.size())),
             R"(question received \d+ms title_len=9)", R"(done \d+ms title_len=9 .*)",
             QRegularExpression::escape(QStringLiteral("Ctrl+Shift+H — Screenshot solve done"))});
    }

    void screenshotFailureLeavesNoEntry()
    {
        // Built from the limit and then the actual size; the expected description names the actual
        // size first.
        m_screenshot = velnor::unexpected(ScreenshotCaptureError::imageTooLarge(2'000'000, 2'345'678));
        LogCapture capture;
        m_flows->solveFromScreenshot();
        // The capture fails only after deliverScreenshot's sleep, so the solve counts as in flight
        // until then.
        QVERIFY(m_flows->qaRequestInFlight());
        QVERIFY(waitUntilIdle());

        const QString description = QStringLiteral("Screenshot too large (2345678 bytes), limit 2000000");
        QCOMPARE(m_state->status(), velnor::QAStatus::failed(description));
        QVERIFY(m_state->entries().isEmpty());
        QVERIFY(!m_state->thumbnailPreview());
        // This one line is the only message at any level; no solve request follows.
        QCOMPARE(capture.messages(kQA), QStringList{"Screenshot failed: " + description});
        QVERIFY(!m_server->waitForRequests(1, 100));
    }

    void autoSolveOffSendsNoJudge()
    {
        // Auto-solve is off by default here, because init removes the settings file.
        m_flows = makeFlows(20ms);
        LogCapture capture;
        m_flows->restartAutoJudge();
        QVERIFY(!m_server->waitForRequests(1, 300)); // more than ten judge periods
        QCOMPARE(capture.messages(kQA), QStringList());

        // The loop was alive all along: switching auto-solve on is enough.
        m_config->setAutoSolveEnabled(true);
        // Nothing restarts the loop here: it has to notice the setting change by itself.
        QVERIFY(m_server->waitForRequests(1));
        QCOMPARE(judges().size(), 1);
    }

    // The judged context and titles and the session read when the tick began are what the solve
    // sends, even when they change while the judge thinks.
    void autoJudgeAnswersAQuestion()
    {
        m_config->setAutoSolveEnabled(true);
        m_lines = numberedLines(30);
        const QString context = numberedLines(30).mid(10).join('\n');
        givenEarlierEntries();
        // Only the first judge says yes, after 100 ms, which leaves time to change the readers
        // while it is pending. Later judges say no, so only one solve follows.
        m_judgeReply = [this](const Request&) { return judgeSays(m_judgeTimes.size() == 1, 100); };
        const std::chrono::milliseconds interval = 150ms;
        m_flows = makeFlows(interval);
        qint64 solveEnded = -1;
        // Records when the solve ends, measured on the same clock as the judge arrivals.
        connect(m_flows.get(), &SolveFlows::qaRequestInFlightChanged, this, [&] {
            if (!m_flows->qaRequestInFlight()) {
                solveEnded = m_clock.elapsed();
            }
        });
        LogCapture capture;

        m_clock.restart();
        m_flows->restartAutoJudge();
        QVERIFY(m_server->waitForRequests(1));
        // A new session id, an extra line and a new entry: none of them may reach the judge
        // already sent or the solve it leads to.
        m_sessionId = QStringLiteral("session-2");
        m_lines << QStringLiteral("said while the judge thinks");
        const QUuid other = m_state->startEntry(QStringLiteral("Meanwhile"));
        m_state->completeEntry(other);

        QVERIFY(capture.waitFor(kQA, QStringLiteral("Auto-solve triggered by judge — done")));
        // The third request shows the loop went on judging after the answer.
        QVERIFY(m_server->waitForRequests(3)); // judge, solve, the next judge
        m_flows->cancelAutoJudge();

        const QJsonObject judged = bodyOf(judges()[0]);
        QCOMPARE(sorted(judged.keys()), (QStringList{"context", "existing_titles", "session_id"}));
        QCOMPARE(judged["session_id"].toString(), QStringLiteral("session-1"));
        QCOMPARE(judged["context"].toString(), context);
        QCOMPARE(judged["existing_titles"].toArray(), QJsonArray({"Answering...", "Earlier question"}));

        QCOMPARE(solves().size(), 1);
        const QJsonObject solved = bodyOf(solves()[0]);
        QCOMPARE(sorted(solved.keys()), (QStringList{"code_language", "context", "existing_titles",
                                                     "input_type", "locale", "session_id"}));
        QCOMPARE(solved["session_id"].toString(), QStringLiteral("session-1"));
        QCOMPARE(solved["input_type"].toString(), QStringLiteral("text"));
        QCOMPARE(solved["context"].toString(), context);
        QCOMPARE(solved["existing_titles"].toArray(), QJsonArray({"Answering...", "Earlier question"}));
        QCOMPARE(solved["code_language"].toString(), QStringLiteral("Python"));
        QCOMPARE(solved["locale"].toString(), QStringLiteral("zh-CN"));

        // The two earlier entries, "Meanwhile" and the new answer.
        QCOMPARE(m_state->entries().size(), 4);
        QCOMPARE(m_state->entries().last().title, QStringLiteral("Processes"));
        QVERIFY(m_state->status().isIdle());

        // The first judge waits one period; the next waits one period after the answer ended.
        QVERIFY2(m_judgeTimes[0] >= interval.count() - 5, qPrintable(QString::number(m_judgeTimes[0])));
        QVERIFY(solveEnded > 0);
        QVERIFY2(m_judgeTimes[1] >= solveEnded + interval.count() - 5,
                 qPrintable(QStringLiteral("%1 after %2").arg(m_judgeTimes[1]).arg(solveEnded)));

        // Only the first six info lines are compared; lines from later judges may follow.
        verifyOrderedLines(
            capture.messages(kQA, QtInfoMsg).mid(0, 6),
            {QStringLiteral("auto-judge session=session-1 context_len=%1 existing=2").arg(context.size()),
             QStringLiteral("auto-judge result should_solve=true"),
             QStringLiteral("auto-solve starting session=session-1 lang=Python context_len=%1")
                 .arg(context.size()),
             R"(question received \d+ms title_len=9)", R"(done \d+ms title_len=9 deltas=2 .*)",
             QStringLiteral("Auto-solve triggered by judge — done")});
    }

    // Auto-solve hears the other party fall quiet after a line: the line is judged then, not at the
    // next tick of the clock (set far off here).
    SolveFlows::Options questionOptions(std::chrono::milliseconds spacing = 1s)
    {
        // A 60 s period leaves the quiet after a final line from the other party as the only thing
        // that can trigger a judge here.
        SolveFlows::Options options;
        options.judgeInterval = 60s;
        options.questionQuietGap = 100ms;
        options.minJudgeSpacing = spacing;
        return options;
    }

    void aQuestionOfTheOtherPartyIsJudgedOnceTheyFallQuiet()
    {
        m_config->setAutoSolveEnabled(true);
        m_flows = makeFlows(questionOptions());
        m_flows->restartAutoJudge();
        m_lines << QStringLiteral("What is the difference between a process and a thread?");
        m_clock.restart();
        // A final result from the other party starts the 100 ms quiet gap.
        m_flows->noteTranscriptResult(velnor::TranscriptSource::speaker, true);
        QVERIFY(m_server->waitForRequests(1, 5000));
        // At least the 100 ms quiet gap, less 5 ms of slack.
        QVERIFY2(m_judgeTimes.value(0) >= 95, qPrintable(QString::number(m_judgeTimes.value(0))));
        // With four lines, fewer than twenty, the context is all of them.
        QCOMPARE(bodyOf(judges()[0])["context"].toString(), m_lines.join('\n'));
        m_flows->cancelAutoJudge();
    }

    void nothingIsJudgedWhileTheOtherPartyGoesOnOrOnlyTheUserSpeaks_data()
    {
        QTest::addColumn<SpeechResults>("results"); // source (0 mic, 1 speaker), final
        QTest::newRow("the user's own line") << SpeechResults{{0, true}};
        QTest::newRow("the other party goes on after a line") << SpeechResults{{1, true}, {1, false}};
        QTest::newRow("a partial line only") << SpeechResults{{1, false}};
    }
    void nothingIsJudgedWhileTheOtherPartyGoesOnOrOnlyTheUserSpeaks()
    {
        QFETCH(SpeechResults, results);
        m_config->setAutoSolveEnabled(true);
        m_flows = makeFlows(questionOptions());
        m_flows->restartAutoJudge();
        for (const auto& [source, isFinal] : results) {
            // Each line is named after the count before it, so every result adds a distinct line.
            m_lines << QStringLiteral("line %1").arg(m_lines.size());
            m_flows->noteTranscriptResult(
                source == 0 ? velnor::TranscriptSource::mic : velnor::TranscriptSource::speaker, isFinal);
        }
        // 400 ms is four 100 ms quiet gaps.
        QVERIFY(!m_server->waitForRequests(1, 400)); // four quiet gaps
        m_flows->cancelAutoJudge();
    }

    // Continuous speech: a final line every 50 ms for two seconds, each followed by quiet long enough
    // to be judged. The judges keep their spacing, and none overlaps another.
    void aBurstOfLinesKeepsTheJudgesSpaced()
    {
        m_config->setAutoSolveEnabled(true);
        // Each judge takes 30 ms to answer, so a judge can still be pending when the next line
        // arrives.
        m_judgeReply = [](const Request&) { return judgeSays(false, 30); };
        // Judges at least 300 ms apart; a 20 ms quiet gap, which the 50 ms between lines always
        // exceeds.
        SolveFlows::Options options = questionOptions(300ms);
        options.questionQuietGap = 20ms;
        m_flows = makeFlows(options);
        m_flows->restartAutoJudge();
        m_clock.restart();
        QTimer speech;
        int spoken = 0;
        connect(&speech, &QTimer::timeout, this, [&] {
            m_lines << QStringLiteral("line %1").arg(++spoken);
            m_flows->noteTranscriptResult(velnor::TranscriptSource::speaker, true);
        });
        speech.start(50);
        // Forty lines at 50 ms take about two seconds.
        QTRY_VERIFY_WITH_TIMEOUT(spoken >= 40, 10000);
        speech.stop();
        const qint64 lasted = m_clock.elapsed();
        QVERIFY(m_server->waitForRequests(1));
        m_flows->cancelAutoJudge();
        const qsizetype judged = judges().size();
        // At most one judge per 300 ms of speech plus one: about 2,000 ms allows at most 7.
        QVERIFY2(judged >= 2 && judged <= lasted / 300 + 1,
                 qPrintable(QStringLiteral("%1 judges in %2 ms").arg(judged).arg(lasted)));
        // Measured where the server sees them, a little apart from where they start.
        for (qsizetype i = 1; i < m_judgeTimes.size(); ++i) {
            // 250 ms leaves 50 ms of slack below the 300 ms spacing.
            QVERIFY2(m_judgeTimes[i] - m_judgeTimes[i - 1] >= 250,
                     qPrintable(QStringLiteral("%1 then %2").arg(m_judgeTimes[i - 1]).arg(m_judgeTimes[i])));
        }
    }

    // The clock's judge and the quiet's judge never ask about the same transcript twice.
    void anUnchangedTranscriptIsNotJudgedAgain()
    {
        m_config->setAutoSolveEnabled(true);
        // 10 ms spacing and a 40 ms period, so only the unchanged transcript can hold judges back.
        SolveFlows::Options options = questionOptions(10ms);
        options.judgeInterval = 40ms;
        m_flows = makeFlows(options);
        m_flows->restartAutoJudge();
        QVERIFY(m_server->waitForRequests(1));
        // A final result with no new line leaves the transcript unchanged, so no judge should
        // follow.
        m_flows->noteTranscriptResult(velnor::TranscriptSource::speaker, true);
        QVERIFY(!m_server->waitForRequests(2, 400)); // several ticks and quiet gaps
        // A new line changes the transcript, and a second judge is expected.
        m_lines << QStringLiteral("a new line");
        QVERIFY(m_server->waitForRequests(2));
        m_flows->cancelAutoJudge();
    }

    void judgeSaysNoOrFails_data()
    {
        QTest::addColumn<Response>("reply");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("no question") << judgeSays(false)
                                     << QStringList{
                                            R"(auto-judge session=session-1 context_len=\d+ existing=0)",
                                            "auto-judge result should_solve=false"};
        QTest::newRow("judge error")
            << Response::json(500, R"({"error":"boom"})")
            << QStringList{R"(auto-judge session=session-1 context_len=\d+ existing=0)",
                           QRegularExpression::escape("Auto-judge failed: Request failed (500): boom")};
    }
    void judgeSaysNoOrFails()
    {
        QFETCH(Response, reply);
        m_judgeReply = [reply](const Request&) { return reply; };
        m_config->setAutoSolveEnabled(true);
        m_flows = makeFlows(30ms);
        QSignalSpy inFlight(m_flows.get(), &SolveFlows::qaRequestInFlightChanged);
        LogCapture capture;
        m_flows->restartAutoJudge();
        // "auto-judge re" is a prefix of "auto-judge result"; the second wait covers the failure
        // row.
        QVERIFY(capture.waitFor(kQA, QStringLiteral("auto-judge re")) ||
                capture.waitFor(kQA, QStringLiteral("Auto-judge failed")));
        m_flows->cancelAutoJudge();

        QFETCH(QStringList, lines);
        // The first two captured lines at any level, checked in order.
        verifyOrderedLines(capture.messages(kQA).mid(0, 2), lines);
        QVERIFY(solves().isEmpty());
        QVERIFY(m_state->entries().isEmpty());
        QVERIFY(m_state->status().isIdle());
        // A judge alone, whether it says no or fails, never marks a solve in flight.
        QCOMPARE(inFlight.size(), 0);
    }

    void judgeTrueDuringAManualSolveStartsNoAutoSolve()
    {
        m_config->setAutoSolveEnabled(true);
        // The verdict arrives after 100 ms, while the manual solve below is already running.
        m_judgeReply = [](const Request&) { return judgeSays(true, 100); };
        m_solveReply = [](const Request&) {
            return Response::events({kQuestion, delta("slow"), kDone}, 200);
        };
        m_flows = makeFlows(30ms);
        LogCapture capture;
        m_flows->restartAutoJudge();
        QVERIFY(m_server->waitForRequests(1));
        // The manual solve takes the only slot, so the judge's later yes has to be dropped.
        m_flows->solveFromTranscript(); // while the judge thinks
        QVERIFY(capture.waitFor(kQA, QStringLiteral("auto-judge result should_solve=true")));
        m_flows->cancelAutoJudge();
        QVERIFY(waitUntilIdle());

        QCOMPARE(solves().size(), 1);
        QCOMPARE(bodyOf(solves()[0])["input_type"].toString(), QStringLiteral("text"));
        // No automatic solve was started; the single solve is the manual one.
        QVERIFY(capture.messages(kQA).filter(QStringLiteral("auto-solve starting")).isEmpty());
        QVERIFY(capture.contains(kQA, QStringLiteral("Ctrl+Shift+Enter — Manual solve done")));
        QCOMPARE(m_state->entries().size(), 1);
    }

    void cancellingTheLoopMidJudge()
    {
        m_config->setAutoSolveEnabled(true);
        m_judgeReply = [](const Request&) { return heldOpen(); };
        m_flows = makeFlows(30ms);
        LogCapture capture;
        m_flows->restartAutoJudge();
        QVERIFY(m_server->waitForRequests(1));
        // The held-open judge is the one connection.
        QTRY_COMPARE(m_server->openConnections(), 1);

        m_flows->cancelAutoJudge();
        QTRY_COMPARE(m_server->openConnections(), 0);
        // The cancelled judge is logged as a failure with the cancellation text.
        QVERIFY(capture.waitFor(kQA, QStringLiteral("Auto-judge failed: ") + kCancelled));
        // No further judge may come within 200 ms of cancelling.
        QVERIFY(!m_server->waitForRequests(2, 200));
        QVERIFY(m_state->entries().isEmpty());
        QVERIFY(!m_flows->qaRequestInFlight());
    }

    // Pause while an automatic answer streams in: the request is dropped, what arrived stays, and
    // the next solve may start at once.
    void cancellingTheLoopMidAnswer()
    {
        m_config->setAutoSolveEnabled(true);
        m_judgeReply = [](const Request&) { return judgeSays(true); };
        m_solveReply = [](const Request&) { return heldOpen({kQuestion, delta("A process ")}); };
        m_flows = makeFlows(30ms);
        LogCapture capture;
        m_flows->restartAutoJudge();
        // Waits until the first delta has been applied to the entry; value(0) gives an empty entry
        // while none exists.
        QTRY_COMPARE(m_state->entries().value(0).answerText, QStringLiteral("A process"));
        QVERIFY(m_flows->qaRequestInFlight());
        QCOMPARE(m_server->openConnections(), 1);

        m_flows->cancelAutoJudge();
        QVERIFY(waitUntilIdle());
        QTRY_COMPARE(m_server->openConnections(), 0);
        QCOMPARE(m_state->entries().size(), 1);
        QCOMPARE(m_state->entries()[0].title, QStringLiteral("Processes"));
        QCOMPARE(m_state->entries()[0].answerText, QStringLiteral("A process"));
        QCOMPARE(m_state->status(), velnor::QAStatus::failed(kCancelled));
        // The cancelled answer is logged under the auto-judge prefix, not as a failed solve.
        QCOMPARE(capture.messages(kQA, QtCriticalMsg), QStringList{"Auto-judge failed: " + kCancelled});
        QVERIFY(m_flows->canStartSolve());
        // Only the judge and the solve were ever sent.
        QVERIFY(!m_server->waitForRequests(3, 200));
    }

    // Recording starts again while an automatic answer streams in: the answers are emptied and the
    // loop restarted; the old answer ends without leaving a failure in the fresh answer list.
    void restartMidAnswerLeavesTheNewRecordingClean()
    {
        m_config->setAutoSolveEnabled(true);
        // Only the first judge says yes, so the restarted loop judges without solving again.
        m_judgeReply = [this](const Request&) { return judgeSays(m_judgeTimes.size() == 1); };
        m_solveReply = [](const Request&) { return heldOpen({kQuestion, delta("A process ")}); };
        m_flows = makeFlows(30ms);
        m_flows->restartAutoJudge();
        QTRY_COMPARE(m_state->entries().value(0).answerText, QStringLiteral("A process"));

        // The answer list is emptied first; restarting the loop then ends the old answer.
        m_state->reset();
        m_flows->restartAutoJudge();
        QVERIFY(waitUntilIdle());
        QTRY_COMPARE(m_server->openConnections(), 0);
        QVERIFY(m_state->entries().isEmpty());
        QVERIFY(m_state->status().isIdle());
        // The third request is the new loop's first judge.
        QVERIFY(m_server->waitForRequests(3)); // the new loop judges
        QVERIFY(m_flows->isAutoJudgeRunning());
    }

    void flowsGoneMidAnswer()
    {
        // The stream stops after the question, so the entry is titled but the solve never
        // finishes.
        m_solveReply = [](const Request&) { return heldOpen({kQuestion}); };
        m_flows->solveFromTranscript();
        QTRY_COMPARE(m_state->entries().value(0).title, QStringLiteral("Processes"));
        // The capture starts after the entry exists, so only what destroying the flows logs is
        // caught.
        LogCapture capture;
        m_flows.reset();
        QTRY_COMPARE(m_server->openConnections(), 0);
        QCoreApplication::sendPostedEvents();
        // Destroying the flows mid-answer logs nothing, unlike cancelling the loop.
        QCOMPARE(capture.messages(kQA), QStringList());
    }
};

// Runs every private slot under a QCoreApplication. The class is declared in this .cpp, so its moc
// output is included below.
QTEST_GUILESS_MAIN(TestSolveFlows)
#include "tst_solveflows.moc"
