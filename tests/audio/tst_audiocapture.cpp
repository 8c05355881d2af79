// The two captures against a real sound server: speech played on the output arrives as system
// audio, speech fed to the virtual microphone arrives as microphone chunks (with and without echo
// cancellation), the echo of the output in the microphone is cancelled, and the errors of a busy
// capture, a missing sound server and a stop during a pending start.
#include "LogCapture.h"
#include "TestAudio.h"
#include "audio/MicCapture.h"
#include "audio/MicTap.h"
#include "audio/SoundServer.h"
#include "audio/SpeakerCapture.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QTest>

using velnor::AsyncStream;
using velnor::MicCapture;
using velnor::SpeakerCapture;
using velnor::test::LogCapture;

namespace {

// Logging categories that LogCapture filters by, to find messages from each capture.
const QString kMic = QStringLiteral("com.velnor.stt.MicCapture");
const QString kSpeaker = QStringLiteral("com.velnor.stt.SpeakerCapture");
const QString kSentence =
    QStringLiteral("The quick brown fox jumps over the lazy dog. Pack my box with five dozen jugs.");

// Plays file into sink and collects what stream delivers until the player has ended and 0.4 s more
// of audio (16 kHz, 16 bit) has come, so the end of what was played is in.
std::vector<QByteArray> recordWhilePlaying(AsyncStream<QByteArray>& stream, const QString& sink,
                                           const QString& file, const QString& server = {})
{
    // Chunks that arrive before the player starts are kept as well.
    std::vector<QByteArray> chunks;
    // The player starts once the capture is live (see play()).
    [[maybe_unused]] const bool live = QTest::qWaitFor(
        [&] {
            // Drains every chunk that is ready; tryNext yields nothing once the stream is empty.
            while (auto chunk = stream.tryNext()) {
                chunks.push_back(*chunk);
            }
            // Gives up after 10 s even if nothing came, and the player is started anyway.
            return !chunks.empty();
        },
        10000);
    auto player = velnor::test::play(sink, file, server);
    // If paplay does not start, its state reads NotRunning, so the wait below treats playback as
    // ended from the first poll.
    player->waitForStarted(5000);
    qsizetype bytesAfterTheEnd = 0;
    // Whatever did not come in time shows in the checks of what came.
    [[maybe_unused]] const bool done = QTest::qWaitFor(
        [&] {
            // ended is read before draining, so chunks drained in the poll that first sees the
            // player gone count as after the end.
            const bool ended = player->state() == QProcess::NotRunning;
            while (auto chunk = stream.tryNext()) {
                bytesAfterTheEnd += ended ? chunk->size() : 0;
                chunks.push_back(*chunk);
            }
            // 16000 × 2 × 4 / 10 = 12800 bytes, which is 6400 samples or 0.4 s of 16 kHz 16-bit
            // mono.
            return ended && bytesAfterTheEnd >= 16000 * 2 * 4 / 10;
        },
        30000);
    // Whatever arrived is returned even when the 30 s wait ran out.
    return chunks;
}

// Empty on success, so the result can serve directly as a QVERIFY2 message.
template <typename T> QString describe(const velnor::Expected<T, velnor::STTError>& result)
{
    return result.hasValue() ? QString() : result.error().description();
}

// The chunks are concatenated before conversion, so only a trailing odd byte at the very end could
// be dropped.
std::vector<float> joined(const std::vector<QByteArray>& chunks)
{
    QByteArray all;
    for (const QByteArray& chunk : chunks) {
        all += chunk;
    }
    return velnor::test::samplesOf(all);
}

} // namespace

// Most cases use the shared test server named by PULSE_SERVER; two start a PrivateSoundServer and
// one points at a socket that does not exist.
class TestAudioCapture : public QObject {
    Q_OBJECT

private:
    // Holds the generated WAV files for the whole run.
    QTemporaryDir m_dir;
    QString m_speech;

private Q_SLOTS:
    void initTestCase()
    {
        // A QSKIP in initTestCase skips every test function in the class.
        if (!velnor::test::haveSoundServer()) {
            QSKIP("needs the test sound server: run through scripts/test, or source scripts/services.sh and "
                  "call "
                  "velnor_services_start");
        }
        // Blocks for up to 30 s while espeak-ng runs.
        m_speech = velnor::test::speechFile(m_dir, QStringLiteral("speech"), kSentence);
        QVERIFY2(!m_speech.isEmpty(), "espeak-ng could not make the test speech");
    }

    void systemAudioArrivesAsSixteenKilohertzChunks()
    {
        LogCapture log;
        SpeakerCapture capture;
        auto started = velnor::test::waitFor(capture.start(nullptr, 0.0));
        QVERIFY2(started.hasValue(), qPrintable(describe(started)));
        QVERIFY(capture.isCapturing());
        QVERIFY(log.contains(kSpeaker, QStringLiteral("Speaker capture started")));

        const auto chunks = recordWhilePlaying(started.value(), QStringLiteral("speaker"), m_speech);
        QCoro::waitFor(capture.stop());
        QVERIFY(!capture.isCapturing());
        QVERIFY(log.contains(kSpeaker, QStringLiteral("Speaker capture stopped")));

        QVERIFY(chunks.size() > 10);
        for (const QByteArray& chunk : chunks) {
            // Every chunk must hold whole 16-bit samples.
            QVERIFY(chunk.size() % 2 == 0);
        }
        const auto samples = joined(chunks);
        // Real time at 16 kHz: about as many samples as seconds recorded, and the speech is there.
        QVERIFY2(samples.size() > 16000 * 3, qPrintable(QString::number(samples.size())));
        // An RMS of 0.01 is 20·log10(0.01) = -40 dB below full scale, so silence fails this check.
        QVERIFY2(velnor::test::rmsOf(samples) > 0.01,
                 qPrintable(QString::number(velnor::test::rmsOf(samples))));
        // Expects at least one energy log line per delivered chunk.
        QVERIFY(log.messages(kSpeaker).filter(QStringLiteral("Speaker energy: RMS=")).size() >=
                qsizetype(chunks.size()));

        log.clear();
        QCoro::waitFor(capture.stop()); // a second stop does nothing
        // An empty list after clear() shows that the second stop logged nothing.
        QVERIFY(log.messages(kSpeaker).isEmpty());
    }

    // Runs the microphone test twice: once without and once with echo cancellation.
    void microphoneArrivesAsSixteenKilohertzChunks_data()
    {
        QTest::addColumn<bool>("aec");
        QTest::newRow("plain") << false;
        QTest::newRow("echo cancelled") << true;
    }

    void microphoneArrivesAsSixteenKilohertzChunks()
    {
        QFETCH(bool, aec);
        LogCapture log;
        MicCapture capture;
        auto started = velnor::test::waitFor(capture.start(aec, nullptr, 5.0));
        QVERIFY2(started.hasValue(), qPrintable(describe(started)));
        // The expected log lines print the rate with six decimals and VP as true or false.
        const QString vp = aec ? QStringLiteral("true") : QStringLiteral("false");
        QVERIFY(log.contains(kMic, QStringLiteral("Input format: ch=1 rate=48000.000000 (VP=%1)").arg(vp)));
        QVERIFY(log.contains(kMic,
                             QStringLiteral("Converter: 1 ch, 48000 Hz, Float32 -> 1 ch, 16000 Hz, Int16")));
        QVERIFY(
            log.contains(kMic, QStringLiteral("Mic capture started (AEC=%1, rate=48000.000000)").arg(vp)));
        // The "Voice Processing enabled" line must appear exactly when aec is set.
        QCOMPARE(log.contains(kMic, QStringLiteral("Voice Processing enabled (AEC active)")), aec);

        // Speech played into micsink reaches the virtual microphone.
        const auto chunks = recordWhilePlaying(started.value(), QStringLiteral("micsink"), m_speech);
        QCoro::waitFor(capture.stop());
        QVERIFY(log.contains(kMic, QStringLiteral("Mic capture stopped")));

        // The limit is in bytes: twice what MicTap::outputCapacity returns for kBufferFrames at
        // 48000 Hz.
        const std::size_t most = 2 * velnor::MicTap::outputCapacity(velnor::MicTap::kBufferFrames, 48000);
        for (const QByteArray& chunk : chunks) {
            QVERIFY2(std::size_t(chunk.size()) <= most, qPrintable(QString::number(chunk.size())));
        }
        const auto samples = joined(chunks);
        QVERIFY2(samples.size() > 16000 * 3, qPrintable(QString::number(samples.size())));
        QVERIFY2(velnor::test::rmsOf(samples) > 0.01,
                 qPrintable(QString::number(velnor::test::rmsOf(samples))));
        QVERIFY(!log.messages(kMic).filter(QStringLiteral("Energy: rawRMS=")).isEmpty());
    }

    void theOutputsEchoIsCancelledFromTheMicrophone()
    {
        // The remote party plays on the output, and the microphone hears it 60 ms later.
        velnor::test::PrivateSoundServer server(velnor::test::PrivateSoundServer::withEchoPath);
        QVERIFY2(server.isReady(), "the private sound server did not start");
        // Captures in this process use the private server from here to the end of the test; paplay
        // is sent there with -s.
        velnor::test::PulseServerOverride useIt(server.address());
        // The longer speech gives the echo filter more time to adapt before the measured second
        // half.
        const QString longSpeech = velnor::test::speechFile(
            m_dir, QStringLiteral("long"),
            kSentence +
                QStringLiteral(" How vexingly quick daft zebras jump. The five boxing wizards jump quickly. "
                               "Sphinx of black quartz, judge my vow."));
        QVERIFY(!longSpeech.isEmpty());
        std::vector<double> levels;
        // The first pass runs without echo cancellation and the second with it, so levels[0] is
        // the unprocessed echo and levels[1] the cancelled one.
        for (bool aec : {false, true}) {
            MicCapture capture;
            auto started = velnor::test::waitFor(capture.start(aec, nullptr, 3600));
            QVERIFY2(started.hasValue(), qPrintable(describe(started)));
            const auto chunks =
                recordWhilePlaying(started.value(), QStringLiteral("speaker"), longSpeech, server.address());
            QCoro::waitFor(capture.stop());
            const auto samples = joined(chunks);
            // Measures only the second half of the recording.
            levels.push_back(velnor::test::rmsOf(samples, samples.size() / 2)); // once the filter has adapted
        }
        // For example, an RMS of 0.05 without and 0.005 with gives 20·log10(10) = 20 dB. The 1e-9
        // floor keeps the ratio finite when the cancelled level is 0. Passing needs more than 10
        // dB, an RMS ratio above about 3.16.
        const double reduction = 20 * std::log10(levels[0] / std::max(levels[1], 1e-9));
        qInfo("echo in the microphone reduced by %.1f dB (RMS %.4f without, %.4f with)", reduction, levels[0],
              levels[1]);
        QVERIFY2(reduction > 10, qPrintable(QString::number(reduction)));
    }

    void aSecondStartIsRefused()
    {
        MicCapture mic;
        SpeakerCapture speaker;
        auto micStarted = velnor::test::waitFor(mic.start(false, nullptr, 5.0));
        auto speakerStarted = velnor::test::waitFor(speaker.start(nullptr, 5.0));
        QVERIFY(micStarted.hasValue() && speakerStarted.hasValue());
        // Each capture is already running, so a second start must fail with the "Already
        // capturing" error.
        const auto micAgain = velnor::test::waitFor(mic.start(false, nullptr, 5.0));
        const auto speakerAgain = velnor::test::waitFor(speaker.start(nullptr, 5.0));
        QCOMPARE(micAgain.error().description(), QStringLiteral("Audio capture error: Already capturing"));
        QCOMPARE(speakerAgain.error().description(),
                 QStringLiteral("Audio capture error: Already capturing"));
        QVERIFY(mic.isCapturing() && speaker.isCapturing()); // the running captures are untouched
        QCoro::waitFor(mic.stop());
        QCoro::waitFor(speaker.stop());
    }

    void aStopDuringAPendingStartLeavesNothingRunning()
    {
        LogCapture log;
        MicCapture mic;
        SpeakerCapture speaker;
        std::optional<bool> micStarted;
        std::optional<bool> speakerStarted;
        // A QCoro task runs at once until its first suspension, so both starts are pending here.
        // Capture and result are passed as coroutine parameters, not lambda captures, so the
        // coroutine frame holds them after the temporary lambda is gone.
        auto micTask = [](MicCapture& capture, std::optional<bool>& out) -> QCoro::Task<> {
            const auto started = co_await capture.start(true, nullptr, 5.0);
            out = started.hasValue();
        }(mic, micStarted);
        auto speakerTask = [](SpeakerCapture& capture, std::optional<bool>& out) -> QCoro::Task<> {
            const auto started = co_await capture.start(nullptr, 5.0);
            out = started.hasValue();
        }(speaker, speakerStarted);
        // Both stops come while both starts are still waiting for the sound server (a stop cancels
        // its start at once); only then is the event loop run again.
        QVERIFY(!micStarted && !speakerStarted);
        // Both stops are created before either is awaited, so neither start gets event-loop time
        // in between.
        auto micStop = mic.stop();
        auto speakerStop = speaker.stop();
        QCoro::waitFor(std::move(micStop));
        QCoro::waitFor(std::move(speakerStop));
        QVERIFY(micStarted.has_value() && speakerStarted.has_value()); // a stop waits for its start
        // Both cancelled starts report failure.
        QVERIFY(!*micStarted && !*speakerStarted);
        QVERIFY(!mic.isCapturing() && !speaker.isCapturing());
        // The mic never reached the started state, so it logs no stop.
        QVERIFY(!log.contains(kMic, QStringLiteral("Mic capture stopped")));
        // And both can start again afterwards.
        auto again = velnor::test::waitFor(speaker.start(nullptr, 5.0));
        QVERIFY(again.hasValue());
        QCoro::waitFor(speaker.stop());
    }

    void aCaptureDestroyedDuringItsStartEndsThatStartCancelled()
    {
        // Heap allocation lets each capture be destroyed while its start is still pending.
        auto mic = std::make_unique<MicCapture>();
        auto speaker = std::make_unique<SpeakerCapture>();
        std::optional<QString> micError;
        std::optional<QString> speakerError;
        auto micTask = [](MicCapture& capture, std::optional<QString>& out) -> QCoro::Task<> {
            const auto started = co_await capture.start(true, nullptr, 5.0);
            out = started ? QString() : started.error().description();
        }(*mic, micError);
        auto speakerTask = [](SpeakerCapture& capture, std::optional<QString>& out) -> QCoro::Task<> {
            const auto started = co_await capture.start(nullptr, 5.0);
            out = started ? QString() : started.error().description();
        }(*speaker, speakerError);
        QVERIFY(!micError && !speakerError); // both still wait for the sound server
        // The pending starts must still complete after their captures are gone, and the tasks
        // record the error they end with.
        mic.reset();
        speaker.reset();
        // Runs the event loop for up to 10 s until both tasks have written a result.
        QVERIFY(QTest::qWaitFor([&] { return micError && speakerError; }, 10000));
        QCOMPARE(*micError, velnor::captureCancelledError().description());
        QCOMPARE(*speakerError, velnor::captureCancelledError().description());
    }

    void withoutASoundServerBothSayWhy()
    {
        // The socket path lies in the test's temporary directory and is never created, so a
        // connection to it is refused; the override lasts to the end of the test.
        velnor::test::PulseServerOverride noServer(
            m_dir.filePath(QStringLiteral("no-such-socket")).prepend("unix:"));
        MicCapture mic;
        SpeakerCapture speaker;
        const auto micStarted = velnor::test::waitFor(mic.start(true, nullptr, 5.0));
        const auto speakerStarted = velnor::test::waitFor(speaker.start(nullptr, 5.0));
        QVERIFY(!micStarted.hasValue() && !speakerStarted.hasValue());
        // Both captures must report the same text.
        const QString expected =
            QStringLiteral("Audio capture error: Sound server not reachable: Connection refused");
        QCOMPARE(micStarted.error().description(), expected);
        QCOMPARE(speakerStarted.error().description(), expected);
        QVERIFY(!mic.isCapturing() && !speaker.isCapturing());
    }

    void aServerWithoutMicrophoneHasNoInputDevice()
    {
        // The outputOnly setup has the "speaker" sink but no source, so there is no input device
        // to open.
        velnor::test::PrivateSoundServer server;
        QVERIFY2(server.isReady(), "the private sound server did not start");
        velnor::test::PulseServerOverride useIt(server.address());
        LogCapture log;
        MicCapture mic;
        const auto started = velnor::test::waitFor(mic.start(true, nullptr, 5.0));
        QVERIFY(!started.hasValue());
        QCOMPARE(started.error(), velnor::STTError::noInputDevice());
        QCOMPARE(started.error().description(), QStringLiteral("No microphone device found"));
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestAudioCapture)
#include "tst_audiocapture.moc"
