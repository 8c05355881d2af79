// Server-sent events of a solve reply: line splitting, trimming, dispatch and the event table.
#include "LogCapture.h"
#include "SolveEventText.h"
#include "qa/LineReader.h"
#include "qa/SSEParser.h"

#include <QTest>

using velnor::LineReader;
using velnor::SSEParser;

namespace {

// The logging category the parser writes to; logLines and eventOverTheLimit read its debug and
// critical messages back through LogCapture.
const QString kCategory = QStringLiteral("com.velnor.app.QAClient");

// A complete done payload, which describe renders as "done T | A | 10/20/300 | m1"; rows below
// build broken variants from it by replacing one substring, such as the token count or the model
// field.
const QByteArray kDone = R"({"question":{"title":"T","body":"B"},"answer_markdown":"A","usage":)"
                         R"({"input_tokens":10,"output_tokens":20,"latency_ms":300},"model":"m1"})";

// What one pass of a body through the parser yields.
struct Parsed {
    QStringList items; // events and errors, in order
    // Starts true and is overwritten with the parser's own flag once finish has run.
    bool firstEventPending = true;
};

// Feeds body in pieces cut at the given positions, the way the network might deliver it.
Parsed parse(const QByteArray& body, const QList<qsizetype>& cuts = {})
{
    // Each result from the callback is turned into one string, events through describe and
    // failures prefixed "error ", so events and errors keep their relative order in a single list.
    Parsed parsed;
    SSEParser parser([&parsed](SSEParser::Result result) {
        parsed.items << (result ? velnor::test::describe(*result)
                                : QStringLiteral("error ") + result.error().description());
    });
    // The parser only ever sees whole lines; splitting the raw bytes, including across pieces, is
    // left to the LineReader.
    LineReader lines;
    qsizetype from = 0;
    // The body's size is appended as the last end so the final piece reaches the end: with cuts
    // {3} and a 10-byte body the pieces are [0,3) and [3,10).
    QList<qsizetype> ends = cuts;
    ends << body.size();
    for (qsizetype end : ends) {
        // Cuts are expected in ascending order inside the body; a repeated cut gives an empty
        // piece, which adds nothing.
        lines.append(QByteArrayView(body).sliced(from, end - from));
        from = end;
        // All complete lines are drained after every piece, so a line split across pieces comes
        // out only once its line feed has arrived, and only once.
        while (auto line = lines.nextLine()) {
            parser.parseLine(*line);
        }
    }
    // The last line may have no line feed; takeRest hands it over, which the "last event without a
    // line feed" row depends on.
    if (auto rest = lines.takeRest()) {
        parser.parseLine(*rest);
    }
    // finish dispatches an event still being collected when the body ends, as in "last event
    // without a blank line".
    parser.finish();
    // Read only after finish, since finish may still dispatch an event.
    parsed.firstEventPending = parser.firstEventPending();
    return parsed;
}

} // namespace

class TestSSEParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a reply body with the strings expected from it, in order;
    // everySplitGivesTheSameEvents reuses the same rows.
    void events_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("items");

        QTest::newRow("one question")
            << QByteArray("event: question\ndata: {\"title\":\"T\",\"body\":\"B\"}\n\n")
            << QStringList{"question T | B"};
        QTest::newRow("a whole answer, CRLF")
            << QByteArray("event: question\r\ndata: {\"title\":\"T\",\"body\":\"B\"}\r\n\r\n"
                          "event: answer_delta\r\ndata: {\"delta\":\"Hel\"}\r\n\r\n"
                          "event: answer_delta\r\ndata: {\"delta\":\"lo \\n\"}\r\n\r\n"
                          "event: done\r\ndata: " +
                          kDone + "\r\n\r\n")
            << QStringList{"question T | B", "delta Hel", "delta lo \n", "done T | A | 10/20/300 | m1"};
        // The two data lines are joined with a line feed into {"title":"T",\n"body":"two\nlines"},
        // which is still valid JSON because the joining line feed falls between tokens.
        QTest::newRow("two data lines joined by a line feed")
            << QByteArray("event: question\ndata: {\"title\":\"T\",\ndata: \"body\":\"two\\nlines\"}\n\n")
            << QStringList{"question T | two\nlines"};
        // A new event field dispatches the event being collected even without a blank line in
        // between.
        QTest::newRow("next event without a blank line")
            << QByteArray("event: question\ndata: {\"title\":\"T\",\"body\":\"B\"}\nevent: answer_delta\n"
                          "data: {\"delta\":\"x\"}\n\n")
            << QStringList{"question T | B", "delta x"};
        QTest::newRow("last event without a blank line")
            << QByteArray("event: answer_delta\ndata: {\"delta\":\"x\"}\n") << QStringList{"delta x"};
        QTest::newRow("last event without a line feed")
            << QByteArray("event: answer_delta\ndata: {\"delta\":\"x\"}") << QStringList{"delta x"};
        // Data that arrives before any event name is discarded, and the blank line after it
        // produces nothing.
        QTest::newRow("data before any event is dropped")
            << QByteArray("data: {\"delta\":\"lost\"}\n\nevent: answer_delta\ndata: {\"delta\":\"kept\"}\n\n")
            << QStringList{"delta kept"};
        QTest::newRow("empty event name")
            << QByteArray("event:\ndata: {\"delta\":\"x\"}\n\n") << QStringList{};
        // Neither the blank line nor finish dispatches an event that has a name but no data.
        QTest::newRow("event without data")
            << QByteArray("event: answer_delta\n\nevent: done\n") << QStringList{};
        // An unknown name yields no item, but it is still logged, as logLines shows.
        QTest::newRow("unknown event skipped")
            << QByteArray("event: ping\ndata: {}\n\nevent: answer_delta\ndata: {\"delta\":\"x\"}\n\n")
            << QStringList{"delta x"};
        // Whitespace around field names and values is trimmed, while the spaces inside the JSON
        // string are kept; the line of three spaces counts as the blank line.
        QTest::newRow("spaces and tabs around fields")
            << QByteArray("  event: \t answer_delta \t\ndata: \t  {\"delta\":\"  x  \"}  \t\n   \n")
            << QStringList{"delta   x  "};
        QTest::newRow("no space after the colons")
            << QByteArray("event:answer_delta\ndata:{\"delta\":\"x\"}\n\n") << QStringList{"delta x"};
        // A line starting with a colon is a comment, and id and retry fields are ignored rather
        // than breaking the event they sit in.
        QTest::newRow("comments, ids and retries ignored")
            << QByteArray(": keep-alive\nid: 7\nevent: answer_delta\nretry: 100\ndata: {\"delta\":\"x\"}\n\n")
            << QStringList{"delta x"};
        QTest::newRow("field names are case-sensitive")
            << QByteArray("Event: answer_delta\nDATA: {\"delta\":\"x\"}\n\n") << QStringList{};
        // When the body is cut at every byte, this row also splits the multi-byte characters, and
        // they must still decode.
        QTest::newRow("multi-byte text")
            << QByteArray("event: answer_delta\ndata: {\"delta\":\"进程与线程 ✓\"}\n\n")
            << QStringList{QStringLiteral(u"delta 进程与线程 ✓")};
        QTest::newRow("error event") << QByteArray(
                                            "event: question\ndata: {\"title\":\"T\",\"body\":\"B\"}\n\n"
                                            "event: error\ndata: {\"error\":\"boom\"}\n\n")
                                     << QStringList{"question T | B", "error Request failed (500): boom"};
        // An error payload that is not JSON still ends with an error item, using "stream_error" as
        // its text.
        QTest::newRow("error event that does not decode")
            << QByteArray("event: error\ndata: boom\n\n")
            << QStringList{"error Request failed (500): stream_error"};
        // One event that fails to decode produces an error item, and the parser goes on to the
        // next event.
        QTest::newRow("question without a body")
            << QByteArray("event: question\ndata: {\"title\":\"T\"}\n\nevent: answer_delta\ndata: "
                          "{\"delta\":\"x\"}\n\n")
            << QStringList{"error Could not read the reply: \"body\" is missing or not a string", "delta x"};
        QTest::newRow("delta that is not JSON")
            << QByteArray("event: answer_delta\ndata: x\n\n")
            << QStringList{"error Could not read the reply: not valid JSON (illegal value)"};
        QTest::newRow("done with a fractional token count")
            << QByteArray("event: done\ndata: " +
                          QByteArray(kDone).replace("\"input_tokens\":10", "\"input_tokens\":1.5") + "\n\n")
            << QStringList{
                   "error Could not read the reply: \"usage.input_tokens\" is missing or not an integer"};
        QTest::newRow("done without model")
            << QByteArray("event: done\ndata: " + QByteArray(kDone).replace(",\"model\":\"m1\"", "") + "\n\n")
            << QStringList{"error Could not read the reply: \"model\" is missing or not a string"};
    }
    void events()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, items);
        QCOMPARE(parse(body).items, items);
    }

    // However the network cuts the body, the events are the same.
    void everySplitGivesTheSameEvents_data() { events_data(); }
    // Every single cut position is tried first, then every byte as its own piece: a 10-byte body
    // gives cuts 1 to 9 one at a time, then all nine at once for ten one-byte pieces. The CRLF row
    // is also cut between each carriage return and its line feed.
    void everySplitGivesTheSameEvents()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, items);
        for (qsizetype cut = 1; cut < body.size(); ++cut) {
            QCOMPARE(parse(body, {cut}).items, items);
        }
        QList<qsizetype> everyByte;
        for (qsizetype cut = 1; cut < body.size(); ++cut) {
            everyByte << cut;
        }
        QCOMPARE(parse(body, everyByte).items, items);
    }

    // The flag clears only at a blank line that follows an event field, whether or not that event
    // is known.
    void firstEventIsTakenAtTheFirstBlankLineAfterANamedEvent_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("pending");
        QTest::newRow("blank line after an event") << QByteArray("event: ping\n\n") << false;
        // The delta is still dispatched at finish, but no blank line ever came, so the first event
        // stays pending.
        QTest::newRow("no blank line at all")
            << QByteArray("event: answer_delta\ndata: {\"delta\":\"x\"}") << true;
        // The blank line comes before any event field, and no blank line follows "event: a", so
        // the flag is still set.
        QTest::newRow("blank line before any event") << QByteArray("data: x\n\nevent: a\ndata: y\n") << true;
    }
    void firstEventIsTakenAtTheFirstBlankLineAfterANamedEvent()
    {
        QFETCH(QByteArray, body);
        QTEST(parse(body).firstEventPending, "pending");
    }

    // Known events log at debug level, an unknown name logs "unknown event", and decode failures
    // and error events log at critical level. The answer_delta with {} after done is the decode
    // failure.
    void logLines()
    {
        velnor::test::LogCapture capture;
        parse("event: question\ndata: {\"title\":\"T\",\"body\":\"B\"}\n\n"
              "event: answer_delta\ndata: {\"delta\":\"abc\"}\n\n"
              "event: ping\ndata: {}\n\n"
              "event: done\ndata: " +
              kDone +
              "\n\n"
              "event: answer_delta\ndata: {}\n\n"
              "event: error\ndata: {\"error\":\"boom\"}\n\n");
        QCOMPARE(capture.messages(kCategory, QtDebugMsg),
                 (QStringList{"SSE question title=\"T\"", "SSE answer_delta len=3", "SSE unknown event: ping",
                              "SSE done title=\"T\" answer_len=1"}));
        QCOMPARE(
            capture.messages(kCategory, QtCriticalMsg),
            (QStringList{
                "SSE decode error for event=answer_delta: Could not read the reply: \"delta\" is missing "
                "or not a string",
                "SSE error: boom"}));
    }

    // A line longer than the limit is never given, whether it has ended or is still arriving, and
    // nothing after it is; the bytes held for it are let go.
    void lineReaderLimit_data()
    {
        // The reader below is built with a limit of 8 bytes.
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("lines");
        // "12345678" is exactly 8 bytes and passes; "abc" and "defgh" join across pieces into 8
        // bytes; the CRLF is stripped; "x" comes from takeRest.
        QTest::newRow("lines at the limit") << QList<QByteArray>{"12345678\nabc", "defgh\r\n", "x"}
                                            << QStringList{"12345678", "abcdefgh", "x"};
        // The first piece ends with the carriage return, so "12345678\r" is 9 bytes until the line
        // feed arrives, yet the line passes: the trailing carriage return is not counted against
        // the limit.
        QTest::newRow("line at the limit, its carriage return and line feed in two pieces")
            << QList<QByteArray>{"ab\n12345678\r", "\nx"} << QStringList{"ab", "12345678", "x"};
        // The 9-byte line is refused, and so is "next", which comes after it.
        QTest::newRow("complete line over the limit")
            << QList<QByteArray>{"ok\n123456789\nnext\n"} << QStringList{"ok"};
        // The line reaches 9 bytes (4+4+1) before its line feed arrives and is refused then; the
        // later line feed and "next" bring nothing back.
        QTest::newRow("line that never ends, in small pieces")
            << QList<QByteArray>{"ok\n1234", "5678", "9", "more", "\nnext\n"} << QStringList{"ok"};
        // takeRest also refuses a trailing line that is over the limit.
        QTest::newRow("last line over the limit without a line feed")
            << QList<QByteArray>{"ok\n", "123456789"} << QStringList{"ok"};
    }
    void lineReaderLimit()
    {
        QFETCH(QList<QByteArray>, pieces);
        LineReader reader(8);
        QStringList lines;
        for (const QByteArray& piece : pieces) {
            reader.append(piece);
            while (auto line = reader.nextLine()) {
                lines << *line;
            }
        }
        if (auto rest = reader.takeRest()) {
            lines << *rest;
        }
        QTEST(lines, "lines");
        // Only the over-limit rows expect fewer than three lines; each of the three passing rows
        // yields exactly three.
        QCOMPARE(reader.lineTooLong(), lines.size() < 3);
    }

    // An event whose data lines add up past the limit ends the answer with an error; the event is
    // dropped, and the parser reads on.
    void eventOverTheLimit()
    {
        velnor::test::LogCapture capture;
        QStringList items;
        SSEParser parser([&items](SSEParser::Result result) {
            items << (result ? velnor::test::describe(*result)
                             : QStringLiteral("error ") + result.error().description());
        });
        // Each data line carries 1 MiB of 'x' after the field name.
        const QString piece = QStringLiteral("data: ") + QString(1024 * 1024, QLatin1Char('x'));
        parser.parseLine(u"event: answer_delta");
        // The loop alone sends more data than kMaxEventLength; the line after it checks that more
        // data for an event already over the limit does not raise a second error.
        for (qsizetype sent = 0; sent <= SSEParser::kMaxEventLength; sent += 1024 * 1024) {
            parser.parseLine(piece);
        }
        parser.parseLine(piece);
        // The blank line ends the oversized event, which is dropped rather than dispatched.
        parser.parseLine(u"");
        // This event has no blank line after it, so finish dispatches it, showing the parser still
        // works after the error.
        parser.parseLine(u"event: answer_delta");
        parser.parseLine(u"data: {\"delta\":\"after\"}");
        parser.finish();
        QCOMPARE(items, (QStringList{"error Invalid response: the answer stream sent an oversized event",
                                     "delta after"}));
        // The oversized event is logged once, however many lines went past the limit.
        QCOMPARE(capture.messages(kCategory, QtCriticalMsg),
                 QStringList{"SSE error: Invalid response: the answer stream sent an oversized event"});

        items.clear();
        // The parser's own lineTooLong entry point raises the same error item, once.
        parser.lineTooLong();
        QCOMPARE(items, QStringList{"error Invalid response: the answer stream sent an oversized event"});
    }
};

// The parser and reader need no GUI, so the test application is started without one.
QTEST_GUILESS_MAIN(TestSSEParser)
#include "tst_sseparser.moc"
