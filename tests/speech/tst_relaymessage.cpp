// The relay's text messages and the events they become.
#include "LogCapture.h"
#include "speech/RelayMessage.h"

#include <QLoggingCategory>
#include <QTest>

using velnor::ASREvent;
using velnor::STTError;
using velnor::TranscriptSource;

namespace {

// The tests read only lines from this log category, so lines from other categories never affect
// the comparisons.
const QString kCategory = QStringLiteral("com.velnor.stt.ASRClient");

// Turns a parse result into one string so each data row can state its expected event as text. A
// missing event becomes "none", and rows for rejected messages compare against that word.
QString describe(const std::optional<ASREvent>& event)
{
    if (!event) {
        return QStringLiteral("none");
    }
    // Partials and finals print their source through velnor::toString. A row like "partial mic:
    // hello" therefore also checks which source the parser chose: mic when the message names none
    // or an unknown one.
    switch (event->kind) {
    case ASREvent::Kind::partial:
        return QStringLiteral("partial %1: %2").arg(velnor::toString(event->source), event->text);
    case ASREvent::Kind::final:
        return QStringLiteral("final %1: %2").arg(velnor::toString(event->source), event->text);
    case ASREvent::Kind::error:
        return QStringLiteral("error %1").arg(event->error.description());
    case ASREvent::Kind::ready:
        return QStringLiteral("ready");
    case ASREvent::Kind::disconnected:
        return QStringLiteral("disconnected");
    }
    // Reached only for a kind outside the listed cases. The empty string then fails any row's
    // comparison.
    return {};
}

} // namespace

class TestRelayMessage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Debug output of this category is on for the whole run so that
        // whatWasSaidIsLoggedAtDebugLevelOnly can see the debug line with the spoken text. parse
        // reads only info and critical lines, so debug lines never enter its comparison.
        QLoggingCategory::setFilterRules(QStringLiteral("com.velnor.stt.ASRClient.debug=true"));
    }

    void parse_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("event");
        // An empty logLine means the row expects no info or critical line at all.
        QTest::addColumn<QString>("logLine"); // the info or error line it writes, if any

        QTest::newRow("ready") << R"({"type":"ready"})"
                               << "ready"
                               << "Session ready";
        QTest::newRow("transcript with text only") << R"({"type":"transcript","text":"hello"})"
                                                   << "partial mic: hello"
                                                   << "[Transcript partial] 5 characters";
        QTest::newRow("final from the speaker")
            << R"({"type":"transcript","text":"done","is_final":true,"source":"speaker"})"
            << "final speaker: done"
            << "[Transcript FINAL] [speaker] 4 characters";
        // The string "true" is not taken as the final flag; only a JSON boolean makes the event
        // final.
        QTest::newRow("is_final not a boolean") << R"({"type":"transcript","text":"x","is_final":"true"})"
                                                << "partial mic: x"
                                                << "[Transcript partial] 1 characters";
        QTest::newRow("unknown source is the mic, logged as received")
            << R"({"type":"transcript","text":"x","source":"room"})"
            << "partial mic: x"
            << "[Transcript partial] [room] 1 characters";
        QTest::newRow("empty text") << R"({"type":"transcript","text":""})"
                                    << "partial mic: "
                                    << "[Transcript partial] 0 characters";
        // A transcript without a string text yields no event and writes no line.
        QTest::newRow("transcript without text") << R"({"type":"transcript","is_final":true})"
                                                 << "none"
                                                 << "";
        QTest::newRow("transcript with numeric text") << R"({"type":"transcript","text":5})"
                                                      << "none"
                                                      << "";
        QTest::newRow("unsupported provider, lower case")
            << R"({"type":"error","code":"unsupported_provider","message":"bad model"})"
            << "error Unsupported ASR provider/model: bad model"
            << "ASR error: bad model";
        QTest::newRow("other error code") << R"({"type":"error","code":"QUOTA","message":"used up"})"
                                          << "error Connection failed: used up"
                                          << "ASR error: used up";
        QTest::newRow("error without message") << R"({"type":"error"})"
                                               << "error Connection failed: Unknown error"
                                               << "ASR error: Unknown error";
        QTest::newRow("error message not a string")
            << R"({"type":"error","code":"UNSUPPORTED_PROVIDER","message":1})"
            << "error Unsupported ASR provider/model: Unknown error"
            << "ASR error: Unknown error";
        QTest::newRow("closed") << R"({"type":"closed"})"
                                << "disconnected"
                                << "Session closed";
        // Every row from here on is dropped. A missing or non-string type, an unknown type, text
        // that is not JSON or not an object, and an empty message all yield no event and write no
        // info or error line.
        QTest::newRow("no type") << R"({"text":"hello"})"
                                 << "none"
                                 << "";
        QTest::newRow("type not a string") << R"({"type":1})"
                                           << "none"
                                           << "";
        QTest::newRow("unknown type") << R"({"type":"pong"})"
                                      << "none"
                                      << "";
        QTest::newRow("not JSON") << "ready"
                                  << "none"
                                  << "";
        QTest::newRow("not an object") << R"(["ready"])"
                                       << "none"
                                       << "";
        QTest::newRow("empty") << ""
                               << "none"
                               << "";
    }
    // Runs one row: parses the message, compares the described event, then checks the info lines
    // followed by the critical lines from the capture. Each row expects at most one line across
    // both levels.
    void parse()
    {
        QFETCH(QString, message);
        QFETCH(QString, logLine);
        velnor::test::LogCapture capture;
        QTEST(describe(velnor::parseRelayMessage(message)), "event");
        QStringList lines =
            capture.messages(kCategory, QtInfoMsg) + capture.messages(kCategory, QtCriticalMsg);
        QCOMPARE(lines, logLine.isEmpty() ? QStringList() : QStringList{logLine});
    }

    // The spoken text must reach only the debug level. The info line for the same transcript gives
    // its length, 14 for "my secret plan", never the words.
    void whatWasSaidIsLoggedAtDebugLevelOnly()
    {
        velnor::test::LogCapture capture;
        (void)velnor::parseRelayMessage(uR"({"type":"error","message":"m"})");
        (void)velnor::parseRelayMessage(uR"({"type":"transcript","text":"my secret plan","source":"mic"})");
        QCOMPARE(capture.messages(kCategory, QtCriticalMsg), QStringList{QStringLiteral("ASR error: m")});
        QCOMPARE(capture.messages(kCategory, QtInfoMsg),
                 QStringList{QStringLiteral("[Transcript partial] [mic] 14 characters")});
        QCOMPARE(capture.messages(kCategory, QtDebugMsg),
                 QStringList{QStringLiteral("[Transcript partial] [mic] my secret plan")});
    }
};

// Runs the slots without a GUI application. The moc include supplies the Q_OBJECT code for a class
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestRelayMessage)
#include "tst_relaymessage.moc"
