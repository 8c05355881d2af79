// The transcription service over real sockets: a loopback relay, and the real capture manager (with
// the test sound server when it runs; without it the captures fail, are logged, and the service
// carries on, as it does for users without a sound device).
#include "LogCapture.h"
#include "RelayTestServer.h"
#include "speech/STTService.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using velnor::STTConfig;
using velnor::STTService;
using velnor::STTState;
using velnor::test::LogCapture;
using velnor::test::RelayTestServer;

namespace {

const QString kCategory = QStringLiteral("com.velnor.stt.STTService");
const QString kStatsCategory = QStringLiteral("com.velnor.stt.DebugStats");

// One periodic line of the pipeline counters: chunks captured and chunks sent in its period.
struct StatsPeriod {
    int speakerChunks = -1;
    int sentChunks = -1;
};

// Waits for the periodic counters line after the first `seen` ones and reads it.
StatsPeriod nextStatsPeriod(const LogCapture& log, qsizetype seen)
{
    const auto lines = [&log] { return log.messages(kStatsCategory).filter(QStringLiteral("[STT Stats ")); };
    if (!QTest::qWaitFor([&] { return lines().size() > seen; }, 10000)) {
        return {};
    }
    static const QRegularExpression counts(QStringLiteral(R"(speaker: (\d+) chunks.*\| sent: (\d+) chunks)"));
    const auto match = counts.match(lines().at(seen));
    return match.hasMatch() ? StatsPeriod{match.captured(1).toInt(), match.captured(2).toInt()}
                            : StatsPeriod{};
}

bool hasTestServices()
{
    return !qEnvironmentVariableIsEmpty("VELNOR_TEST_SERVICES");
}

} // namespace

class TestSTTService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<velnor::ASRRuntimeConfigStore> m_store;

    STTConfig configFor(const RelayTestServer& relay, bool mic, bool speaker,
                        const QString& token = "env-token")
    {
        STTConfig config;
        config.proxyURL = relay.url();
        config.authToken = token;
        config.enableMic = mic;
        config.enableSpeaker = speaker;
        config.enableAEC = false;
        return config;
    }

    // Starts and waits, as the session manager does.
    static velnor::Expected<void, velnor::STTError> startAndWait(STTService& service,
                                                                 const QString& sessionId)
    {
        return QCoro::waitFor(service.start(sessionId));
    }

    // Waits for a stop's background teardown, so that the service goes away with nothing open.
    static void awaitTeardown(STTService& service) { QCoro::waitFor(service.teardownFinished()); }

private Q_SLOTS:
    void init()
    {
        m_store = std::make_unique<velnor::ASRRuntimeConfigStore>(std::make_unique<QSettings>(
            m_dir.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat));
    }

    void startsStreamsTranscriptsAndReportsTheRelayEndingOnce()
    {
        RelayTestServer relay;
        LogCapture log;
        STTService service(configFor(relay, false, true), m_store.get(),
                           [] { return QStringLiteral("user-token"); });
        int disconnects = 0;

        QVERIFY(startAndWait(service, QStringLiteral("sid-1")).hasValue());
        QCOMPARE(service.state(), STTState::running());
        service.setOnServerDisconnect([&disconnects] { ++disconnects; });
        QCOMPARE(relay.clientCount(), 1); // speaker only
        QCOMPARE(relay.lastClient().request.rawHeader("x-session-id"), QByteArray("sid-1"));
        QCOMPARE(relay.lastClient().request.rawHeader("Authorization"), QByteArray("Bearer user-token"));
        QVERIFY(
            log.contains(kCategory, QStringLiteral("Starting STT (session_id=sid-1, mic=false, speaker=true, "
                                                   "model=qwen3-asr-flash-realtime, source=zh, target=zh, "
                                                   "translation=false, debugAudio=false)")));
        QVERIFY(log.waitFor(kCategory, QStringLiteral("ASR ready (speaker)")));

        // A second start while running changes nothing.
        QVERIFY(startAndWait(service, QStringLiteral("sid-2")).hasValue());
        QVERIFY(log.contains(kCategory, QStringLiteral("start() called but state=running, ignoring")));
        QCOMPARE(relay.clientCount(), 1);

        // Partials revise one line; the event's own source field is not what counts.
        QWebSocket* socket = relay.lastClient().socket;
        RelayTestServer::send(socket, {{"type", "transcript"}, {"text", "what is"}, {"source", "mic"}});
        RelayTestServer::send(socket,
                              {{"type", "transcript"}, {"text", "what is a thread"}, {"is_final", true}});
        QTRY_COMPARE(service.transcripts()->count(), 1);
        QTRY_VERIFY(service.transcripts()->lines().first().isFinal);
        QCOMPARE(service.transcripts()->lines().first().content, QStringLiteral("what is a thread"));
        QVERIFY(service.transcripts()->lines().first().source == velnor::TranscriptSource::speaker);

        // The relay ends the session: error state, the owner told once, even when the socket then drops.
        RelayTestServer::send(socket, {{"type", "closed"}});
        QTRY_COMPARE(service.state(), STTState::failed(velnor::STTError::disconnected()));
        QCOMPARE(disconnects, 1);
        socket->close();
        QVERIFY(log.waitFor(kCategory, QStringLiteral("ASR error (speaker): ")));
        QCOMPARE(disconnects, 1);
        QVERIFY(log.contains(kCategory, QStringLiteral("ASR disconnected (speaker)")));

        service.stop();
        QCOMPARE(service.state(), STTState::idle());
        QCOMPARE(service.transcripts()->count(), 1); // kept until the next start
        awaitTeardown(service);
    }

    void aFailedStartCleansUpAndHoldsUntilStopped()
    {
        RelayTestServer relay;
        relay.onConnection = [](QWebSocket* socket) {
            RelayTestServer::send(socket,
                                  {{"type", "error"}, {"code", "UNSUPPORTED_PROVIDER"}, {"message", "nope"}});
        };
        LogCapture log;
        STTService service(configFor(relay, true, true), m_store.get(), {});

        auto started = startAndWait(service, QStringLiteral("sid"));
        QVERIFY(!started.hasValue());
        QCOMPARE(started.error(), velnor::STTError::unsupportedProvider(QStringLiteral("nope")));
        QCOMPARE(service.state(), STTState::failed(started.error()));
        QVERIFY(log.contains(kCategory,
                             QStringLiteral("ASR parallel connect failed: Unsupported ASR provider/model: "
                                            "nope — disconnecting all")));
        QVERIFY(log.contains(kCategory,
                             QStringLiteral("STT start failed: Unsupported ASR provider/model: nope")));
        QTRY_VERIFY(relay.client(0).closed && relay.client(1).closed);

        // An error state holds until stop.
        QVERIFY(startAndWait(service, QStringLiteral("sid")).hasValue());
        QVERIFY(log.contains(kCategory, QStringLiteral("start() called but state=error, ignoring")));
        QCOMPARE(relay.clientCount(), 2);
        service.stop();
        QCOMPARE(service.state(), STTState::idle());
        awaitTeardown(service);
    }

    void noTokenNoStart()
    {
        RelayTestServer relay;
        LogCapture log;
        STTService service(configFor(relay, true, true, QString()), m_store.get(), [] { return QString(); });
        service.preWarm();
        QVERIFY(!log.contains(kCategory, QStringLiteral("Pre-warming audio capture...")));

        auto started = startAndWait(service, QStringLiteral("sid"));
        QVERIFY(!started.hasValue());
        QCOMPARE(started.error().description(),
                 QStringLiteral(
                     "Invalid configuration: Missing STT auth token. Set STT_AUTH_TOKEN or login first."));
        QCOMPARE(service.state().kind(), STTState::Kind::error);
        QCOMPARE(relay.clientCount(), 0);
    }

    void aStartRightAfterAStopIsNotDisturbedByItsTeardown()
    {
        RelayTestServer relay;
        STTService service(configFor(relay, false, true), m_store.get(), {});
        QVERIFY(startAndWait(service, QStringLiteral("first")).hasValue());

        service.stop();
        auto restarted = startAndWait(service, QStringLiteral("second"));
        QVERIFY(restarted.hasValue());
        QCOMPARE(service.state(), STTState::running());
        QCOMPARE(relay.clientCount(), 2);
        QTRY_VERIFY(relay.client(0).closed);
        QCOMPARE(relay.client(0).closeCode, std::optional<int>(1001));
        // The first stop's teardown is over and left the new connection open.
        awaitTeardown(service);
        QVERIFY(!relay.client(1).closed);
        QCOMPARE(relay.client(1).request.rawHeader("x-session-id"), QByteArray("second"));

        // The new connection is alive: its transcripts arrive.
        RelayTestServer::send(relay.client(1).socket,
                              {{"type", "transcript"}, {"text", "hello"}, {"is_final", true}});
        QTRY_COMPARE(service.transcripts()->count(), 1);
        service.stop();
        awaitTeardown(service);
    }

    void pausedAudioIsDroppedAndPreWarmedCaptureIsReused()
    {
        if (!hasTestServices()) {
            QSKIP("needs the test sound server (scripts/test starts it)");
        }
        RelayTestServer relay;
        LogCapture log;
        STTConfig config = configFor(relay, false, true);
        config.debugLogIntervalSec = 0.2;
        STTService service(config, m_store.get(), {});

        service.preWarm();
        QVERIFY(log.contains(kCategory, QStringLiteral("Pre-warming audio capture...")));
        QVERIFY(startAndWait(service, QStringLiteral("sid")).hasValue());
        QVERIFY(log.contains(kCategory, QStringLiteral("Using pre-warmed audio stream")));

        // The null sink's monitor delivers (silent) audio all the time.
        QVERIFY(relay.waitForBinaryMessages(0, 5, 10000));
        QVERIFY(log.waitFor(kCategory, QStringLiteral("First speaker chunk forwarded")));

        // The counters' first period after the pause may still hold chunks sent before it; in the
        // next one the capture goes on and nothing is sent.
        service.pauseForwarding();
        const qsizetype seen = log.messages(kStatsCategory).filter(QStringLiteral("[STT Stats ")).size();
        QVERIFY(nextStatsPeriod(log, seen).speakerChunks >= 0);
        const StatsPeriod paused = nextStatsPeriod(log, seen + 1);
        QVERIFY2(paused.speakerChunks > 0, qPrintable(log.messages(kStatsCategory).join('\n')));
        QCOMPARE(paused.sentChunks, 0);

        service.resumeForwarding();
        const auto atResume = relay.client(0).binaryMessages.size();
        QVERIFY(relay.waitForBinaryMessages(0, int(atResume) + 3, 10000));

        service.stop();
        QVERIFY(log.waitFor(kCategory, QStringLiteral("Audio forwarding ended (mic=0, speaker=")));
        awaitTeardown(service);
    }

    // The relay says "ready" and hangs up while the start is still under way: the owner hears of it
    // as of any relay end, and the sends that fail from then on are logged once.
    void aRelayThatClosesRightAfterReadyIsReportedAndItsSendErrorsLoggedOnce()
    {
        if (!hasTestServices()) {
            QSKIP("needs the test sound server (scripts/test starts it)");
        }
        RelayTestServer relay;
        relay.onConnection = [](QWebSocket* socket) {
            RelayTestServer::sendReady(socket);
            socket->close();
        };
        LogCapture log;
        STTConfig config = configFor(relay, false, true);
        config.debugLogIntervalSec = 0.2;
        STTService service(config, m_store.get(), {});
        int disconnects = 0;

        QVERIFY(startAndWait(service, QStringLiteral("sid")).hasValue());
        service.setOnServerDisconnect([&disconnects] { ++disconnects; });
        QTRY_COMPARE(disconnects, 1);
        QCOMPARE(service.state().kind(), STTState::Kind::error);

        // Nobody stops the service here: the capture goes on and every chunk fails to go out.
        QVERIFY(log.waitFor(kCategory, QStringLiteral("Send error: ")));
        const qsizetype seen = log.messages(kStatsCategory).filter(QStringLiteral("[STT Stats ")).size();
        QVERIFY(nextStatsPeriod(log, seen).speakerChunks >= 0);
        QVERIFY(nextStatsPeriod(log, seen + 1).speakerChunks > 1);
        QCOMPARE(log.messages(kCategory, QtCriticalMsg).filter(QStringLiteral("Send error: ")).size(), 1);
        QCOMPARE(disconnects, 1);

        service.stop();
        awaitTeardown(service);
    }

    // The service goes away while a stop's teardown still runs, with a pre-warm and a start waiting for
    // that teardown: when it ends, neither touches the service.
    void destroyedWhileATeardownRuns()
    {
        if (!hasTestServices()) {
            QSKIP("needs the test sound server (scripts/test starts it)");
        }
        RelayTestServer relay;
        LogCapture log;
        auto service = std::make_unique<STTService>(configFor(relay, false, true), m_store.get(),
                                                    STTService::SessionTokenProvider());
        QVERIFY(startAndWait(*service, QStringLiteral("first")).hasValue());
        // A capture that delivers takes a few turns of the event loop to stop.
        QVERIFY(log.waitFor(kCategory, QStringLiteral("First speaker chunk forwarded")));

        service->stop();
        service->preWarm();
        QVERIFY(log.contains(kCategory, QStringLiteral("Pre-warming audio capture...")));
        auto restart = service->start(QStringLiteral("second"));
        service.reset();

        const auto restarted = QCoro::waitFor(std::move(restart));
        QVERIFY(!restarted.hasValue());
        QCOMPARE(relay.clientCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSTTService)
#include "tst_sttservice.moc"
