// The shared speech vocabulary: error texts and the pipeline counters with their log lines.
#include "LogCapture.h"
#include "speechtypes/STTDebugStats.h"
#include "speechtypes/STTError.h"
#include "speechtypes/TranscriptMessage.h"

#include <QTest>

using velnor::STTDebugStats;
using velnor::STTError;
using namespace std::chrono_literals;

namespace {
// Logging category under which the stats lines are captured and looked up.
const QString kStats = QStringLiteral("com.velnor.stt.DebugStats");

// A clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    STTDebugStats::Clock fn()
    {
        return [this] { return now; };
    }
};
} // namespace

class TestSpeechTypes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each factory's text is fixed. The factories that take a payload put it after their prefix,
    // and the others have a single fixed sentence.
    void errorTexts_data()
    {
        QTest::addColumn<STTError>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("connectionFailed")
            << STTError::connectionFailed("refused") << "Connection failed: refused";
        QTest::newRow("unsupportedProvider")
            << STTError::unsupportedProvider("x") << "Unsupported ASR provider/model: x";
        QTest::newRow("captureError")
            << STTError::captureError("Already running") << "Audio capture error: Already running";
        QTest::newRow("invalidConfig")
            << STTError::invalidConfig("Invalid proxy URL") << "Invalid configuration: Invalid proxy URL";
        QTest::newRow("micPermissionDenied")
            << STTError::micPermissionDenied()
            << "Microphone permission denied. Please choose a microphone as the default input in your "
               "desktop's sound settings (PulseAudio or PipeWire).";
        QTest::newRow("screenCapturePermissionDenied")
            << STTError::screenCapturePermissionDenied()
            << "Screen recording permission denied. The screen cannot be captured in this desktop session; "
               "an X11 session allows it.";
        QTest::newRow("connectionTimeout") << STTError::connectionTimeout() << "Connection timeout";
        QTest::newRow("disconnected") << STTError::disconnected() << "WebSocket disconnected";
        QTest::newRow("noInputDevice") << STTError::noInputDevice() << "No microphone device found";
    }
    void errorTexts()
    {
        QFETCH(STTError, error);
        QTEST(error.description(), "text");
    }

    // Errors compare by both case and payload: the same case with a different text differs, and
    // the same text in a different case differs.
    void errorsEqualByCaseAndPayload()
    {
        QCOMPARE(STTError::captureError("a"), STTError::captureError("a"));
        QVERIFY(STTError::captureError("a") != STTError::captureError("b"));
        QVERIFY(STTError::captureError("a") != STTError::invalidConfig("a"));
    }

    // The id comes from create and stays the same while content and isFinal change. A second
    // create gives a different id.
    void transcriptLinesKeepTheirIdentity()
    {
        auto line = velnor::TranscriptMessage::create(velnor::TranscriptSource::speaker,
                                                      QStringLiteral("hel"), false);
        const QUuid id = line.id;
        line.content = QStringLiteral("hello");
        line.isFinal = true;
        QCOMPARE(line.id, id);
        QVERIFY(velnor::TranscriptMessage::create(velnor::TranscriptSource::mic, {}, false).id != id);
        QCOMPARE(velnor::toString(velnor::TranscriptSource::mic), QStringLiteral("mic"));
        QCOMPARE(velnor::toString(velnor::TranscriptSource::speaker), QStringLiteral("speaker"));
    }

    // Below 1024 the value is shown as whole bytes. From 1024 to just under 1048576 it is shown as
    // KB with one decimal, and above that as MB with one decimal and no larger unit. For example,
    // 1048575 / 1024 = 1023.999 rounds to "1024.0KB", and 5 GiB shows as "5120.0MB".
    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0B";
        QTest::newRow("1023") << qint64(1023) << "1023B";
        QTest::newRow("1024") << qint64(1024) << "1.0KB";
        QTest::newRow("1048575") << qint64(1048575) << "1024.0KB";
        QTest::newRow("1048576") << qint64(1048576) << "1.0MB";
        QTest::newRow("5 GiB") << qint64(5) * 1024 * 1024 * 1024 << "5120.0MB";
    }
    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QTEST(STTDebugStats::formatBytes(bytes), "text");
    }

    // The interval is 5.0 s. The mic sends 10 × 1068 = 10680 B, which is 10.4KB at 10 / 5 = 2.0/s.
    // Sent is 1068 + 640 = 1708 B, which is 1.7KB at 2 / 5 = 0.4/s. The speaker sends 640B at
    // 0.2/s.
    void summaryLineOncePerIntervalThenANewPeriod()
    {
        velnor::test::LogCapture capture;
        ManualClock clock;
        STTDebugStats stats(5.0, clock.fn());
        for (int i = 0; i < 10; ++i) {
            stats.addMicChunk(1068);
        }
        stats.addSpeakerChunk(640);
        stats.addSentChunk(1068);
        stats.addSentChunk(640);
        stats.addASREvent();

        // 4.9 s is short of the 5.0 s interval, so nothing is logged yet.
        clock.now += 4900ms;
        stats.logIfDue();
        QVERIFY(capture.messages(kStats).isEmpty());

        // At exactly 5.0 s one line is logged. The second call right after it adds nothing,
        // because the new period starts at that moment.
        clock.now += 100ms;
        stats.logIfDue();
        stats.logIfDue();
        QCOMPARE(
            capture.messages(kStats, QtInfoMsg),
            QStringList{"[STT Stats 5.0s] mic: 10 chunks (10.4KB, 2.0/s) | speaker: 1 chunks (640B, 0.2/s) | "
                        "sent: 2 chunks (1.7KB, 0.4/s) | asr_events: 1"});

        // The new period starts empty and covers only what came after the line.
        clock.now += 2500ms;
        stats.addMicChunk(100);
        // The final line names the current period (2.5 s since the summary) and the whole run (7.5
        // s since construction). It gives totals but no rates.
        stats.logFinal(QStringLiteral("Final"));
        QCOMPARE(capture.messages(kStats).last(),
                 QStringLiteral("[Final STT Stats last 2.5s of a 7.5s run] mic: 1 chunks (100B) | speaker: 0 "
                                "chunks (0B) | sent: 0 "
                                "chunks (0B) | asr_events: 0"));
    }

    // With no summary logged before it, the period and the run both begin at construction, so both
    // read 1.2 s.
    void finalLineWithNoChunksAtAll()
    {
        velnor::test::LogCapture capture;
        ManualClock clock;
        STTDebugStats stats(5.0, clock.fn());
        clock.now += 1200ms;
        stats.logFinal(QStringLiteral("Final"));
        QCOMPARE(capture.messages(kStats),
                 QStringList{"[Final STT Stats last 1.2s of a 1.2s run] mic: 0 chunks (0B) | speaker: 0 "
                             "chunks (0B) | sent: 0 chunks "
                             "(0B) | asr_events: 0"});
    }
};

QTEST_GUILESS_MAIN(TestSpeechTypes)
#include "tst_speechtypes.moc"
