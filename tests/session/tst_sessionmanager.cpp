// The listening-session state machine over a local backend and the real transcription service:
// start and its failures, the heartbeat and its failure count, forced and relay ends, pause and
// resume, stop with a time limit, orphan recovery, billing, and what is kept in the settings.
#include "ClientFixture.h"
#include "LogCapture.h"
#include "RelayTestServer.h"
#include "session/SessionManager.h"
#include "session/SupabaseBillingService.h"
#include "session/SupabaseSessionService.h"
#include "speech/STTService.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace velnor;
using namespace velnor::test;
using namespace std::chrono_literals;

namespace {

// The manager's logging category; most checks compare its info, debug or critical lines exactly,
// in order.
const QString kCategory = QStringLiteral("com.velnor.session.SessionManager");
// Holds the id of a session that was started and not yet known to be ended: a start writes it, a
// confirmed end or a recovery attempt removes it, and recoverOrphanedSession reads it.
const QString kPendingKey = QStringLiteral("Velnor.PendingEndSessionID");
// The last known minute balance, which a newly built manager shows before the backend answers, as
// storedMinutesAtConstruction checks.
const QString kMinutesKey = QStringLiteral("Velnor.RemainingMinutes");

// The session-start reply; its minutes become remainingMinutes and the stored balance, and its id
// (s-1 by default) is what endedSessions and the pending key are checked against.
QByteArray startReply(qint64 minutes, const QString& sessionId = QStringLiteral("s-1"))
{
    return QJsonDocument(QJsonObject{{"session_id", sessionId},
                                     {"started_at", "2026-12-13T01:00:00Z"},
                                     {"remaining_quota_minutes", minutes}})
        .toJson(QJsonDocument::Compact);
}

// A successful heartbeat: active_seconds replaces the manager's count, remaining replaces its
// balance, and forceEnded true starts the forced end.
HttpResponse heartbeatOK(qint64 active, qint64 remaining, bool forceEnded = false)
{
    return HttpResponse::json(200, QJsonDocument(QJsonObject{{"active_seconds", active},
                                                             {"remaining_quota_minutes", remaining},
                                                             {"force_ended", forceEnded}})
                                       .toJson(QJsonDocument::Compact));
}

HttpResponse serverError()
{
    return HttpResponse::json(500, R"({"error":"boom"})");
}

// The exact text the manager logs for a serverError reply, so critical lines can be compared in
// full.
const QString kServerError =
    QStringLiteral(R"(Edge Function returned a non-2xx status code: 500 {"error":"boom"})");

// billingAndPlan checks only plan_id and remaining_minutes; the other fields just fill out a reply
// that decodes.
QByteArray billingReply(const QString& planId, qint64 remaining)
{
    return QJsonDocument(QJsonObject{{"plan_id", planId},
                                     {"plan_name", "Plan"},
                                     {"price_cents", 1900},
                                     {"status", "active"},
                                     {"monthly_minutes", 600},
                                     {"used_minutes", 12},
                                     {"bonus_minutes", 0},
                                     {"remaining_minutes", remaining},
                                     {"cancel_at_period_end", false},
                                     {"has_payment_provider", true}})
        .toJson(QJsonDocument::Compact);
}

SessionManagerOptions quickOptions()
{
    SessionManagerOptions options;
    options.heartbeatInterval = 10s; // out of the way unless a test is about it
    // At 50 ms a tick, a 600 ms heartbeat is twelve display ticks, which pauseAndResume relies on.
    options.displayTimerInterval = 50ms;
    // aForcedEndClosesTheSessionAfterTheDelay checks that at least this long passes before the
    // session goes idle.
    options.forcedEndDelay = 300ms;
    return options;
}

// A signed-in backend with a well-behaved session API, the real transcription service (no audio
// sources unless a test asks for the speaker) and a manager whose settings live in a private file.
struct Rig {
    // The local backend and a client signed in by the constructor.
    ClientFixture f;
    // A private directory per rig, so settings never leak between tests or into the user's own.
    QTemporaryDir settingsDir;
    // Read by the transcription service's token callback whenever it needs a token; clearing it
    // makes the transcription start fail.
    QString relayToken = QStringLiteral("relay-token");
    std::unique_ptr<STTService> stt;
    std::shared_ptr<SupabaseSessionService> sessions;
    std::shared_ptr<SupabaseBillingService> billing;
    // Declared last and reset first in the destructor, so the manager is gone before the service
    // it uses is torn down.
    std::unique_ptr<SessionManager> manager;
    // Heartbeat answers in order; once used up every heartbeat succeeds.
    QList<HttpResponse> heartbeats;
    // Read at request time by the session-end handler, so a test may swap it after construction;
    // its 61 s, 2 min and 40 min are what aSessionStartsAndEnds checks.
    HttpResponse endResponse = HttpResponse::json(200, R"({"status":"ended","active_seconds":61,
        "used_minutes_delta":2,"ended_at":"2026-12-13T01:02:00Z","remaining_quota_minutes":40})");

    // requestTimeout goes to the client, so a request that hangs fails after that long;
    // aStopWithATimeLimitLeavesTheSessionForRecovery uses 1500 ms.
    explicit Rig(SessionManagerOptions options = quickOptions(), STTConfig config = silentConfig(),
                 std::chrono::milliseconds requestTimeout = 5s)
        : f(ClientFixture::quietAuthOptions(), requestTimeout)
    {
        // Sign-in comes before any session call, since every session function is called by the
        // signed-in client.
        f.signIn();
        setStartReply(HttpResponse::json(200, startReply(42)));
        // Scripted answers are taken from the front of the queue; after the last one the default
        // reply reports 30 s active and 41 min left.
        f.backend.setFunction("session-heartbeat", [this](const HttpRequest&) {
            return heartbeats.isEmpty() ? heartbeatOK(30, 41) : heartbeats.takeFirst();
        });
        // The 31 seconds here is the count pauseAndResume expects right after a pause.
        f.backend.setFunction("session-pause", [](const HttpRequest&) {
            return HttpResponse::json(200, R"({"status":"paused","active_seconds":31})");
        });
        f.backend.setFunction("session-resume", [](const HttpRequest&) {
            return HttpResponse::json(200, R"({"status":"active"})");
        });
        f.backend.setFunction("session-end", [this](const HttpRequest&) { return endResponse; });

        // The lambda reads relayToken each time it is called, so changing the field later changes
        // the next token.
        stt = std::make_unique<STTService>(config, nullptr, [this] { return relayToken; });
        sessions = std::make_shared<SupabaseSessionService>(f.client.get());
        billing = std::make_shared<SupabaseBillingService>(f.client.get());
        // Built after the service and backends because its constructor takes them.
        manager = makeManager(options);
    }

    ~Rig()
    {
        // The manager goes first so nothing drives the transcription service while its teardown is
        // awaited.
        manager.reset();
        // The transcription service's background teardown finishes before it goes.
        QCoro::waitFor(stt->teardownFinished());
    }

    // Without audio sources the service starts and stops without a sound server or a relay.
    static STTConfig silentConfig()
    {
        STTConfig config;
        config.enableMic = false;
        config.enableSpeaker = false;
        config.proxyURL = QUrl(QStringLiteral("ws://127.0.0.1:9/stt"));
        return config;
    }

    // The system audio of the test sound server goes to relay.
    static STTConfig speakerConfig(const RelayTestServer& relay)
    {
        STTConfig config = silentConfig();
        config.enableSpeaker = true;
        config.proxyURL = relay.url();
        return config;
    }

    // A new manager over the same service, backends and settings file, which is how tests imitate
    // the next launch.
    std::unique_ptr<SessionManager> makeManager(SessionManagerOptions options = quickOptions())
    {
        return std::make_unique<SessionManager>(stt.get(), sessions, billing, settings(), options);
    }

    // Each call opens a fresh QSettings on the same file, so a rig can write a key before the
    // manager reads it.
    std::unique_ptr<QSettings> settings() const
    {
        return std::make_unique<QSettings>(settingsDir.filePath(QStringLiteral("Velnor.conf")),
                                           QSettings::IniFormat);
    }

    // Gives an invalid QVariant for a missing key, which the tests check with isValid.
    QVariant stored(const QString& key) const { return settings()->value(key); }

    // The reply is captured by value, so each start gets the same answer until this is called
    // again.
    void setStartReply(HttpResponse response)
    {
        f.backend.setFunction("session-start", [response](const HttpRequest&) { return response; });
    }

    QList<HttpRequest> requests(const char* function) const
    {
        return f.backend.requests(QStringLiteral("/functions/v1/") + QLatin1String(function));
    }

    // The identifiers the backend was asked to end, in order.
    QStringList endedSessions() const
    {
        // One id per session-end request, including ends that failed or timed out, in order, with
        // repeats kept: a failed end followed by a recovery gives s-1 twice.
        QStringList ids;
        for (const HttpRequest& request : requests("session-end")) {
            ids << QJsonDocument::fromJson(request.body).object().value("session_id").toString();
        }
        return ids;
    }

    // False for any start that does not reach recording, including refused and failed starts.
    bool start()
    {
        awaitTask(manager->startSession());
        return manager->state() == RecordingState::recording;
    }

    void stop() { awaitTask(manager->stopSession()); }
};

} // namespace

class TestSessionManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aSessionStartsAndEnds()
    {
        Rig rig;
        LogCapture log;
        // Set up before the start so the counts below include its changes.
        QSignalSpy stateSpy(rig.manager.get(), &SessionManager::stateChanged);
        QSignalSpy idSpy(rig.manager.get(), &SessionManager::sessionIdChanged);
        QSignalSpy alertSpy(rig.manager.get(), &SessionManager::pendingAlertChanged);

        QVERIFY(rig.start());
        QCOMPARE(rig.manager->sessionId(), QStringLiteral("s-1"));
        // The sessionId property carries the id in a QVariant, and an invalid one once no session
        // is open.
        QCOMPARE(rig.manager->property("sessionId"), QVariant(QStringLiteral("s-1")));
        QCOMPARE(rig.manager->remainingMinutes(), 42);
        QCOMPARE(rig.manager->activeSeconds(), 0);
        QCOMPARE(rig.stt->state(), STTState::running());
        // The id is stored as soon as the session starts, so a crash mid-session leaves it for
        // recovery.
        QCOMPARE(rig.stored(kPendingKey), QVariant(QStringLiteral("s-1")));
        QCOMPARE(rig.stored(kMinutesKey).toLongLong(), 42);
        QVERIFY(!rig.manager->pendingAlert());
        QCOMPARE(alertSpy.size(), 0);
        // A successful start logs these five info lines, in this order.
        QCOMPARE(
            log.messages(kCategory, QtInfoMsg),
            (QStringList{"startSession() called — state=idle, isStarting=false, isEnding=false",
                         "Calling session-start Edge Function...", "Session created: s-1, remaining=42min",
                         "Starting STT...", "Session started successfully, state -> recording"}));

        // The display timer counts the active seconds.
        QTRY_VERIFY(rig.manager->activeSeconds() >= 3);

        // The time limit is not reached when the backend answers: the stop ends with the end's reply.
        log.clear();
        QSignalSpy reasonSpy(rig.manager.get(), &SessionManager::lastEndReasonChanged);
        // The limit is in seconds; the log prints it as "5.000000s".
        awaitTask(rig.manager->stopSession(5.0));
        QVERIFY(!rig.manager->isEnding());
        QCOMPARE(rig.manager->lastEndReason(), SessionManager::EndReason::stoppedByUser);
        QCOMPARE(rig.manager->property("lastEndReason").value<SessionManager::EndReason>(),
                 SessionManager::EndReason::stoppedByUser);
        QCOMPARE(reasonSpy.size(), 1);
        QVERIFY(!rig.manager->wasEndedByServer());
        QCOMPARE(rig.manager->state(), RecordingState::idle);
        QVERIFY(!rig.manager->sessionId());
        QCOMPARE(rig.manager->property("sessionId"), QVariant());
        QCOMPARE(rig.stt->state(), STTState::idle());
        QCOMPARE(rig.endedSessions(), QStringList{"s-1"});
        // The balance now comes from the end reply (40), not the start reply (42), and is stored
        // too.
        QCOMPARE(rig.manager->remainingMinutes(), 40);
        QCOMPARE(rig.stored(kMinutesKey).toLongLong(), 40);
        // The pending id is removed only because the backend confirmed the end.
        QVERIFY(!rig.stored(kPendingKey).isValid());
        QVERIFY(rig.manager->activeSeconds() >= 3); // kept until the next start
        QCOMPARE(log.messages(kCategory, QtInfoMsg),
                 (QStringList{"Stopping session with timeout: 5.000000s", "Stopping session...",
                              "Ending session s-1...",
                              "Session ended: active=61s used_delta=2min remaining=40min"}));
        QVERIFY(log.messages(kCategory, QtCriticalMsg).isEmpty());
        // Two state changes: to recording and back to idle.
        QCOMPARE(stateSpy.size(), 2); // recording, idle
        // Two id changes: set at start and cleared at the end.
        QCOMPARE(idSpy.size(), 2);

        // A stop when nothing runs does nothing.
        log.clear();
        // Neither stop logs anything or calls the backend, so there is still only one session-end
        // request.
        rig.stop();
        awaitTask(rig.manager->stopSession(1.0));
        QVERIFY(log.messages(kCategory).isEmpty());
        QCOMPARE(rig.requests("session-end").size(), 1);
    }

    // An alert appears only for a balance from 1 to 9 minutes; the text says "minutes" even for 1.
    void lowBalanceAlert_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("message");
        QTest::newRow("9 left") << 9 << "You have about 9 minutes left.";
        QTest::newRow("1 left") << 1 << "You have about 1 minutes left.";
        QTest::newRow("10 left") << 10 << QString();
        QTest::newRow("none left") << 0 << QString();
    }

    void lowBalanceAlert()
    {
        QFETCH(int, minutes);
        QFETCH(QString, message);
        Rig rig;
        rig.setStartReply(HttpResponse::json(200, startReply(minutes)));
        QVERIFY(rig.start());
        if (message.isEmpty()) {
            QVERIFY(!rig.manager->pendingAlert());
        } else {
            QVERIFY(rig.manager->pendingAlert());
            QCOMPARE(rig.manager->pendingAlert()->title, QStringLiteral("Low Time Balance"));
            QCOMPARE(rig.manager->pendingAlert()->message, message);
            QCOMPARE(rig.manager->property("pendingAlert").value<UserFacingAlert>(),
                     *rig.manager->pendingAlert());
            // Dismissing clears the alert.
            rig.manager->dismissPendingAlert();
            QVERIFY(!rig.manager->pendingAlert());
        }
        rig.stop();
    }

    void nothingElseRunsWhileAStartWaits()
    {
        Rig rig;
        // The start reply is held back 300 ms, so the calls below all happen while the first start
        // is still waiting.
        rig.f.backend.setReplyDelay("/functions/v1/session-start", 300);
        LogCapture log;
        QSignalSpy stateSpy(rig.manager.get(), &SessionManager::stateChanged);

        // Kept without awaiting, so the manager stays in its starting phase.
        auto first = rig.manager->startSession();
        QVERIFY(rig.manager->isStarting());
        // A second start is refused and logs the guard failure.
        awaitTask(rig.manager->startSession());
        // Pause, resume, stop and recovery all do nothing here: no requests, no state change, no
        // critical line.
        rig.manager->pauseSession();
        rig.manager->resumeSession();
        awaitTask(rig.manager->stopSession());
        awaitTask(rig.manager->recoverOrphanedSession());
        QCOMPARE(log.messages(kCategory, QtCriticalMsg),
                 QStringList{"startSession() SKIPPED — guard failed"});
        QCOMPARE(log.messages(kCategory, QtInfoMsg).value(2),
                 QStringLiteral("startSession() called — state=idle, isStarting=true, isEnding=false"));
        QCOMPARE(stateSpy.size(), 0);

        // Only now does the first start finish, and it reaches recording untouched by the calls
        // above.
        awaitTask(std::move(first));
        QCOMPARE(rig.manager->state(), RecordingState::recording);
        QCOMPARE(rig.requests("session-start").size(), 1);
        QCOMPARE(rig.requests("session-pause").size(), 0);
        QCOMPARE(rig.requests("session-end").size(), 0);

        // A start while recording is refused as well.
        log.clear();
        awaitTask(rig.manager->startSession());
        QCOMPARE(log.messages(kCategory, QtCriticalMsg),
                 QStringList{"startSession() SKIPPED — guard failed"});
        QCOMPARE(log.messages(kCategory, QtInfoMsg),
                 QStringList{"startSession() called — state=recording, isStarting=false, isEnding=false"});
        rig.stop();
    }

    // A 402 status, or "quota_exhausted" in any case anywhere in the body, gives the balance
    // message; any other failure shows "Error: " followed by the client's error text.
    void aFailedSessionStartShowsWhy_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QString insufficient =
            QStringLiteral("Your time balance is insufficient. Please upgrade or wait for renewal.");
        QTest::newRow("402") << 402 << QByteArray(R"({"error":"payment required"})") << insufficient;
        // A 403 counts only because of the body text.
        QTest::newRow("quota_exhausted in any case")
            << 403 << QByteArray(R"({"error":"Quota_EXHAUSTED"})") << insufficient;
        // A 402 needs no JSON body to give the balance message.
        QTest::newRow("402 whatever it says") << 402 << QByteArray("pay") << insufficient;
        QTest::newRow("other") << 500 << QByteArray("internal")
                               << "Error: Edge Function returned a non-2xx status code: 500 internal";
        // Digits in a text are not a status.
        QTest::newRow("402 in the text of another failure")
            << 500 << QByteArray("request 4021 failed")
            << "Error: Edge Function returned a non-2xx status code: 500 request 4021 failed";
    }

    void aFailedSessionStartShowsWhy()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        Rig rig;
        rig.setStartReply(HttpResponse::json(status, body));
        LogCapture log;

        QVERIFY(!rig.start());
        QCOMPARE(rig.manager->state(), RecordingState::idle);
        QVERIFY(!rig.manager->sessionId());
        QVERIFY(!rig.manager->isStarting());
        QVERIFY(rig.manager->pendingAlert());
        QCOMPARE(rig.manager->pendingAlert()->title, QStringLiteral("Unable to Start"));
        QCOMPARE(rig.manager->pendingAlert()->message, message);
        // No backend session was opened, so none is closed or remembered.
        QCOMPARE(rig.requests("session-end").size(), 0);
        QVERIFY(!rig.stored(kPendingKey).isValid());
        QCOMPARE(rig.stt->state(), STTState::idle());
        const QStringList errors = log.messages(kCategory, QtCriticalMsg);
        // Two critical lines: the failure with its error kind, then the failure text.
        QCOMPARE(errors.size(), 2);
        QVERIFY2(
            errors[0].startsWith(QStringLiteral("startSession FAILED: BackendError.http(%1): ").arg(status)),
            qPrintable(errors[0]));
        QVERIFY(errors[1].startsWith(QStringLiteral("Failed to start session: Edge Function returned")));

        // The failure left nothing behind: the next start works.
        rig.setStartReply(HttpResponse::json(200, startReply(42)));
        QVERIFY(rig.start());
        rig.stop();
    }

    void aFailedTranscriptionStartClosesTheOpenedSession_data()
    {
        QTest::addColumn<bool>("endWorks");
        QTest::newRow("end works") << true;
        QTest::newRow("end fails") << false;
    }

    void aFailedTranscriptionStartClosesTheOpenedSession()
    {
        QFETCH(bool, endWorks);
        Rig rig;
        rig.relayToken.clear(); // no token: the transcription cannot start
        // When the compensating end fails, the outcome below is the same.
        if (!endWorks) {
            rig.endResponse = serverError();
        }
        LogCapture log;

        QVERIFY(!rig.start());
        // The session opened by session-start is ended even though transcription never started.
        QCOMPARE(rig.endedSessions(), QStringList{"s-1"});
        // The pending id is cleared whether or not the compensating end worked.
        QVERIFY(!rig.stored(kPendingKey).isValid());
        QCOMPARE(rig.manager->state(), RecordingState::idle);
        QVERIFY(!rig.manager->sessionId());
        QVERIFY(rig.manager->pendingAlert());
        QCOMPARE(rig.manager->pendingAlert()->title, QStringLiteral("Unable to Start"));
        QCOMPARE(rig.manager->pendingAlert()->message,
                 QStringLiteral(
                     "Error: Invalid configuration: Missing STT auth token. Set STT_AUTH_TOKEN or login "
                     "first."));
        // The third line records the compensating end for the session that was opened.
        QCOMPARE(log.messages(kCategory, QtCriticalMsg),
                 (QStringList{
                     "startSession FAILED: STTError.invalidConfig: Invalid configuration: Missing STT auth "
                     "token. Set STT_AUTH_TOKEN or login first.",
                     "Failed to start session: Invalid configuration: Missing STT auth token. Set "
                     "STT_AUTH_TOKEN or login first.",
                     "Compensating session end for s-1"}));

        // The transcription service is back to idle, so the next session really transcribes.
        rig.relayToken = QStringLiteral("relay-token");
        // A different id shows that the second end belongs to the new session.
        rig.setStartReply(HttpResponse::json(200, startReply(42, QStringLiteral("s-2"))));
        QVERIFY(rig.start());
        QCOMPARE(rig.stt->state(), STTState::running());
        rig.stop();
        QCOMPARE(rig.endedSessions(), (QStringList{"s-1", "s-2"}));
    }

    // Failures are counted only in a row: a success resets the count, and three in a row end the
    // session.
    void heartbeatFailuresInARow_data()
    {
        QTest::addColumn<QList<bool>>("script"); // true: the heartbeat works
        QTest::addColumn<bool>("ends");
        // Two failures, a success, then two failures never reach three; the logged counts restart
        // at 1/3.
        QTest::newRow("2 failures, success, 2 failures")
            << QList<bool>{false, false, true, false, false} << false;
        QTest::newRow("3 failures") << QList<bool>{false, false, false} << true;
    }

    void heartbeatFailuresInARow()
    {
        QFETCH(QList<bool>, script);
        QFETCH(bool, ends);
        SessionManagerOptions options = quickOptions();
        // Heartbeats every 100 ms so the whole script runs within a few seconds.
        options.heartbeatInterval = 100ms;
        Rig rig(options);
        // Successful heartbeats report 100, 101, and so on, so the first one logs "active=100s".
        qint64 active = 100;
        for (bool works : script) {
            rig.heartbeats << (works ? heartbeatOK(active++, 7) : serverError());
        }
        if (!ends) {
            // Later heartbeats keep the session going while the test looks at it.
            rig.heartbeats << heartbeatOK(200, 7);
        }
        LogCapture log;
        QVERIFY(rig.start());

        // Waits for every scripted heartbeat, plus the extra one when the session should survive.
        QTRY_VERIFY_WITH_TIMEOUT(rig.requests("session-heartbeat").size() >= script.size() + (ends ? 0 : 1),
                                 5000);
        if (ends) {
            QTRY_COMPARE(rig.manager->state(), RecordingState::idle);
            QTRY_COMPARE(rig.endedSessions(), QStringList{"s-1"});
            QVERIFY(rig.manager->pendingAlert());
            QCOMPARE(rig.manager->pendingAlert()->title, QStringLiteral("Session Ended"));
            // The same alert text for three failed heartbeats in a row.
            QCOMPARE(rig.manager->pendingAlert()->message, QStringLiteral("Lost connection to the server."));
            QCOMPARE(log.messages(kCategory, QtCriticalMsg),
                     (QStringList{"Heartbeat FAILED (1/3): " + kServerError,
                                  "Heartbeat FAILED (2/3): " + kServerError,
                                  "Heartbeat FAILED (3/3): " + kServerError,
                                  "Heartbeat failed 3 times — ending session"}));
            QCOMPARE(rig.stt->state(), STTState::idle());
            // A lost connection counts as ended by the server.
            QCOMPARE(rig.manager->lastEndReason(), SessionManager::EndReason::connectionLost);
            QVERIFY(rig.manager->wasEndedByServer());
            // No heartbeat for the ended session: while the next one beats twice, the old one is quiet.
            QTRY_VERIFY(!rig.manager->isEnding());
            // The count before the new session starts; any later request must belong to s-2.
            const int sent = rig.requests("session-heartbeat").size();
            rig.setStartReply(HttpResponse::json(200, startReply(42, QStringLiteral("s-2"))));
            QVERIFY(rig.start());
            // Exactly two more, and all carry s-2: the ended session's heartbeat is no longer
            // running.
            QTRY_COMPARE(rig.requests("session-heartbeat").size(), sent + 2);
            for (const HttpRequest& request : rig.requests("session-heartbeat").mid(sent)) {
                QCOMPARE(QJsonDocument::fromJson(request.body).object().value("session_id").toString(),
                         QStringLiteral("s-2"));
            }
            rig.stop();
        } else {
            // The 200-second heartbeat comes after the whole script, so once it is logged every
            // scripted answer has been handled.
            QTRY_VERIFY(log.contains(kCategory, "Heartbeat OK: active=200s remaining=7min forceEnded=false"));
            QCOMPARE(rig.manager->state(), RecordingState::recording);
            QVERIFY(!rig.manager->pendingAlert());
            // The failure count restarted after the success, so it never reached 3/3.
            QCOMPARE(log.messages(kCategory, QtCriticalMsg),
                     (QStringList{"Heartbeat FAILED (1/3): " + kServerError,
                                  "Heartbeat FAILED (2/3): " + kServerError,
                                  "Heartbeat FAILED (1/3): " + kServerError,
                                  "Heartbeat FAILED (2/3): " + kServerError}));
            QVERIFY(log.contains(kCategory, "Heartbeat OK: active=100s remaining=7min forceEnded=false"));
            // A working heartbeat carries the backend's figures.
            QCOMPARE(rig.manager->remainingMinutes(), 7);
            QCOMPARE(rig.stored(kMinutesKey).toLongLong(), 7);
            rig.stop();
        }
    }

    void aForcedEndClosesTheSessionAfterTheDelay()
    {
        SessionManagerOptions options = quickOptions();
        options.heartbeatInterval = 100ms;
        Rig rig(options);
        // The first heartbeat forces the end with 95 s active and no minutes left.
        rig.heartbeats << heartbeatOK(95, 0, true);
        LogCapture log;
        // Started before the delay can begin, so a slow machine only makes the wait look longer.
        QElapsedTimer sinceStart;
        sinceStart.start();
        QVERIFY(rig.start());

        QSignalSpy alertSpy(rig.manager.get(), &SessionManager::pendingAlertChanged);
        // The alert arrives while the session is still recording; the end waits for
        // forcedEndDelay.
        QVERIFY(alertSpy.wait(5000));
        QCOMPARE(rig.manager->pendingAlert()->title, QStringLiteral("Session Ended"));
        QCOMPARE(rig.manager->pendingAlert()->message, QStringLiteral("Your time quota has been exhausted."));
        QCOMPARE(rig.manager->state(), RecordingState::recording); // the user reads why first
        // During the delay the count and balance are the heartbeat's own figures.
        QCOMPARE(rig.manager->activeSeconds(), 95);
        QCOMPARE(rig.manager->remainingMinutes(), 0);

        QTRY_COMPARE(rig.manager->state(), RecordingState::idle);
        // At least the 300 ms forcedEndDelay from quickOptions has passed.
        QVERIFY2(sinceStart.elapsed() >= 300, qPrintable(QString::number(sinceStart.elapsed())));
        QCOMPARE(rig.manager->lastEndReason(), SessionManager::EndReason::quotaExhausted);
        QTRY_COMPARE(rig.endedSessions(), QStringList{"s-1"});
        QTRY_VERIFY(!rig.stored(kPendingKey).isValid());
        QCOMPARE(
            log.messages(kCategory, QtCriticalMsg),
            (QStringList{"Server force-ended session!", "Force ending session due to quota exhaustion..."}));
        QVERIFY(log.contains(kCategory, "Heartbeat OK: active=95s remaining=0min forceEnded=true"));
    }

    void aStopDuringTheForcedEndDelayEndsOnce()
    {
        SessionManagerOptions options = quickOptions();
        options.heartbeatInterval = 100ms;
        // A 10 s delay, so the stop below surely comes before the delayed end.
        options.forcedEndDelay = 10s;
        Rig rig(options);
        rig.heartbeats << heartbeatOK(95, 0, true);
        QVERIFY(rig.start());
        QTRY_VERIFY(rig.manager->pendingAlert());
        rig.stop();
        QCOMPARE(rig.manager->state(), RecordingState::idle);
        QTRY_VERIFY(!rig.manager->isEnding());
        // By the time the stop's end has finished, only one session-end request has been made.
        QCOMPARE(rig.endedSessions(), QStringList{"s-1"});
        // The backend ended it; the stop only came during the delay.
        QCOMPARE(rig.manager->lastEndReason(), SessionManager::EndReason::quotaExhausted);
    }

    void theRelayEndingTheSessionEndsIt()
    {
        // What counts here is the relay connection: the system-audio capture is kept from reaching any
        // sound server, and a capture that cannot start is logged while the service carries on.
        const QByteArray pulseServer = qgetenv("PULSE_SERVER");
        // A socket path that does not exist, so the speaker capture cannot reach any sound server.
        qputenv("PULSE_SERVER", "unix:/nonexistent/velnor-test-pulse");
        // Runs when the test returns, including an early return from a failed check, and restores
        // the earlier value or unsets the variable if there was none.
        const auto restore = qScopeGuard([&] {
            if (pulseServer.isNull()) {
                qunsetenv("PULSE_SERVER");
            } else {
                qputenv("PULSE_SERVER", pulseServer);
            }
        });
        RelayTestServer relay;
        // The same settings as speakerConfig, built here so the environment is changed before the
        // service exists.
        STTConfig config = Rig::silentConfig();
        config.enableSpeaker = true;
        config.proxyURL = relay.url();
        Rig rig(quickOptions(), config);
        LogCapture log;
        QVERIFY(rig.start());
        // The session's transcription has connected to the relay.
        QVERIFY(relay.waitForClients(1));

        // A "closed" message from the relay ends the session as if the server had ended it.
        RelayTestServer::send(relay.client(0).socket, QJsonObject{{"type", "closed"}});
        QTRY_COMPARE(rig.manager->state(), RecordingState::idle);
        QVERIFY(rig.manager->pendingAlert());
        QCOMPARE(rig.manager->pendingAlert()->title, QStringLiteral("Session Ended"));
        QCOMPARE(rig.manager->pendingAlert()->message,
                 QStringLiteral("The session was ended by the server."));
        QTRY_COMPARE(rig.endedSessions(), QStringList{"s-1"});
        QTRY_VERIFY(!rig.stored(kPendingKey).isValid());
        QVERIFY(log.contains(kCategory, "Relay disconnected — ending session"));
        QCOMPARE(rig.manager->lastEndReason(), SessionManager::EndReason::endedByRelay);
        QCOMPARE(rig.stt->state(), STTState::idle());
        // The service closes its relay connection as part of the end.
        QVERIFY(relay.waitForClosed(0));
    }

    // A relay that says "ready" and then hangs up at once: the session that was starting is over.
    void aRelayThatClosesRightAfterReadyEndsTheSession()
    {
        RelayTestServer relay;
        // Every connection gets "ready" and is then closed at once.
        relay.onConnection = [](QWebSocket* socket) {
            RelayTestServer::sendReady(socket);
            socket->close();
        };
        Rig rig(quickOptions(), Rig::speakerConfig(relay));
        LogCapture log;
        // The start's result is not checked, only where the session ends up once the relay has
        // closed.
        awaitTask(rig.manager->startSession());
        QTRY_COMPARE(rig.manager->state(), RecordingState::idle);
        QVERIFY(rig.manager->pendingAlert());
        QCOMPARE(rig.manager->pendingAlert()->title, QStringLiteral("Session Ended"));
        QCOMPARE(rig.manager->pendingAlert()->message,
                 QStringLiteral("The session was ended by the server."));
        QCOMPARE(rig.manager->lastEndReason(), SessionManager::EndReason::endedByRelay);
        QTRY_COMPARE(rig.endedSessions(), QStringList{"s-1"});
        QTRY_VERIFY(!rig.stored(kPendingKey).isValid());
        QCOMPARE(rig.stt->state(), STTState::idle());
        // At most one "Send error" is logged for the closed socket.
        QVERIFY(log.messages(QStringLiteral("com.velnor.stt.STTService"), QtCriticalMsg)
                    .filter("Send error")
                    .size() <= 1);
    }

    // An identifier with a line break would have written a header of its own into the relay request.
    void aSessionIdWithALineBreakIsRefused()
    {
        RelayTestServer relay;
        Rig rig(quickOptions(), Rig::speakerConfig(relay));
        // A session id with a carriage return and line feed in it.
        rig.setStartReply(HttpResponse::json(200, startReply(42, QStringLiteral("abc\r\nX-Injected: yes"))));
        QVERIFY(!rig.start());
        QVERIFY(rig.manager->pendingAlert());
        QCOMPARE(rig.manager->pendingAlert()->title, QStringLiteral("Unable to Start"));
        QCOMPARE(
            rig.manager->pendingAlert()->message,
            QStringLiteral(R"(Error: The reply could not be decoded: dataCorrupted: "session_id" contains a )"
                           "control character"));
        // The id is refused while the reply is decoded, before any relay connection is made.
        QCOMPARE(relay.clientCount(), 0);
        QVERIFY(!rig.stored(kPendingKey).isValid());
        // The refused reply never counted as an open session, so there is nothing to end or
        // remember.
        QCOMPARE(rig.requests("session-end").size(), 0);
    }

    void pauseAndResume()
    {
        SessionManagerOptions options = quickOptions();
        // 600 ms heartbeats, twelve 50 ms display ticks apart.
        options.heartbeatInterval = 600ms;
        Rig rig(options);
        // Two heartbeats report 77 s; after them the default reply takes over.
        rig.heartbeats << heartbeatOK(77, 30) << heartbeatOK(77, 30);
        LogCapture log;

        // Nothing to pause or resume while idle.
        rig.manager->pauseSession();
        rig.manager->resumeSession();
        QCOMPARE(rig.manager->state(), RecordingState::idle);

        QVERIFY(rig.start());
        rig.manager->resumeSession(); // not paused: nothing happens
        QCOMPARE(rig.manager->state(), RecordingState::recording);
        QTRY_VERIFY(rig.manager->activeSeconds() >= 2);

        // The state changes at once, and the pause reply then sets the count to 31.
        rig.manager->pauseSession();
        QCOMPARE(rig.manager->state(), RecordingState::paused);
        QVERIFY(rig.stt->isAudioForwardingPaused());
        QVERIFY(log.waitFor(kCategory, "Pause OK: active=31s"));
        QCOMPARE(rig.manager->activeSeconds(), 31);
        // The display timer is stopped; the heartbeat goes on and brings the backend's count. Between
        // two heartbeats (a dozen display ticks apart) nothing else changes the count.
        QVERIFY(log.waitFor(kCategory, "Heartbeat OK: active=77s"));
        QCOMPARE(rig.manager->activeSeconds(), 77);
        QCOMPARE(rig.manager->state(), RecordingState::paused);
        // Started after the first 77, so any change before the second heartbeat would show up
        // here.
        QSignalSpy secondsSpy(rig.manager.get(), &SessionManager::activeSecondsChanged);
        QTRY_COMPARE(log.messages(kCategory, QtInfoMsg).filter("Heartbeat OK: active=77s").size(), 2);
        // No change: the second heartbeat brings the same 77, and the display timer is stopped.
        QCOMPARE(secondsSpy.size(), 0);
        QCOMPARE(rig.manager->activeSeconds(), 77);

        // A second pause sends nothing: the pause request count below is still 1.
        rig.manager->pauseSession(); // already paused: nothing happens
        rig.manager->resumeSession();
        QCOMPARE(rig.manager->state(), RecordingState::recording);
        QVERIFY(!rig.stt->isAudioForwardingPaused());
        QVERIFY(log.waitFor(kCategory, "Resume OK"));
        // The display timer counts on from 77 once recording resumes.
        QTRY_VERIFY(rig.manager->activeSeconds() >= 79);

        // One log line each for pause and resume, though each was called twice.
        QCOMPARE(log.messages(kCategory, QtInfoMsg).filter(QRegularExpression("^(pause|resume)Session")),
                 (QStringList{"pauseSession() — sid=s-1", "resumeSession() — sid=s-1"}));
        QCOMPARE(rig.requests("session-pause").size(), 1);
        QCOMPARE(rig.requests("session-resume").size(), 1);
        rig.stop();
    }

    void failedPauseAndResumeKeepTheNewState()
    {
        Rig rig;
        rig.f.backend.setFunction("session-pause", [](const HttpRequest&) { return serverError(); });
        rig.f.backend.setFunction("session-resume", [](const HttpRequest&) { return serverError(); });
        LogCapture log;
        QVERIFY(rig.start());
        rig.manager->pauseSession();
        QVERIFY(log.waitFor(kCategory, "Pause FAILED: " + kServerError));
        // A failed backend pause still leaves the local state paused, and a failed resume leaves
        // it recording.
        QCOMPARE(rig.manager->state(), RecordingState::paused);
        rig.manager->resumeSession();
        QVERIFY(log.waitFor(kCategory, "Resume FAILED: " + kServerError));
        QCOMPARE(rig.manager->state(), RecordingState::recording);
        rig.stop();
    }

    void aStopWithATimeLimitLeavesTheSessionForRecovery()
    {
        // session-end never answers; the client gives up after 1.5 s.
        Rig rig(quickOptions(), Rig::silentConfig(), 1500ms);
        // session-end never answers, so only the 1.5 s client timeout ends it.
        rig.endResponse = HttpResponse::hang();
        LogCapture log;
        QVERIFY(rig.start());

        QElapsedTimer clock;
        clock.start();
        // The stop gives up after 0.3 s, well before the request's own 1.5 s timeout.
        awaitTask(rig.manager->stopSession(0.3));
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= 250, qPrintable(QString::number(took))); // timers may fire a little early
        // The stop gave up waiting: the end call is still under way.
        QVERIFY(rig.manager->isEnding());
        // The end request has not failed yet; its timeout is still more than a second away.
        QVERIFY(!log.contains(kCategory, "End session FAILED: The request timed out."));
        QCOMPARE(rig.manager->state(), RecordingState::idle);
        QCOMPARE(rig.stt->state(), STTState::idle());
        // The end is not confirmed, so the id stays stored for recovery.
        QCOMPARE(rig.stored(kPendingKey), QVariant(QStringLiteral("s-1")));
        QVERIFY(log.contains(kCategory, "Stopping session with timeout: 0.300000s"));

        // The end goes on in the background and fails; the identifier stays.
        QVERIFY(log.waitFor(kCategory, "End session FAILED: The request timed out."));
        QTRY_VERIFY(!rig.manager->isEnding());
        // Even the failed end leaves the id stored.
        QCOMPARE(rig.stored(kPendingKey), QVariant(QStringLiteral("s-1")));

        // The next launch closes it, once.
        rig.endResponse =
            HttpResponse::json(200, R"({"status":"ended","active_seconds":1,"used_minutes_delta":1,
            "ended_at":"x","remaining_quota_minutes":39})");
        // Replacing the manager imitates the next launch: the old one is destroyed, and the new
        // one reads the same settings file.
        rig.manager = rig.makeManager();
        log.clear();
        // The recovery sends a second end for s-1 and clears the stored id once it succeeds.
        awaitTask(rig.manager->recoverOrphanedSession());
        QCOMPARE(rig.endedSessions(), (QStringList{"s-1", "s-1"}));
        QVERIFY(!rig.stored(kPendingKey).isValid());
        QCOMPARE(log.messages(kCategory, QtInfoMsg),
                 (QStringList{"Recovering orphaned session: s-1", "Orphaned session ended successfully"}));
        // The failed end never updated the stored 42 from the start, and the recovery ignores the
        // 39 in its reply.
        QCOMPARE(rig.manager->remainingMinutes(), 42); // the reply is not used

        log.clear();
        // With nothing stored, recovery logs one debug line and sends no request: still two ends
        // in all.
        awaitTask(rig.manager->recoverOrphanedSession());
        QCOMPARE(log.messages(kCategory), QStringList{"No pending session to recover"});
        QCOMPARE(log.messages(kCategory, QtDebugMsg), QStringList{"No pending session to recover"});
        QCOMPARE(rig.requests("session-end").size(), 2);
    }

    void aFailedRecoveryIsNotTriedAgain()
    {
        Rig rig;
        // Imitates an id left behind by an earlier run.
        rig.settings()->setValue(kPendingKey, QStringLiteral("old"));
        rig.endResponse = serverError();
        LogCapture log;
        awaitTask(rig.manager->recoverOrphanedSession());
        QCOMPARE(rig.endedSessions(), QStringList{"old"});
        QCOMPARE(log.messages(kCategory, QtCriticalMsg),
                 QStringList{"Failed to recover orphaned session: " + kServerError});
        // The id is cleared even though the end failed, so the next launch does not try again.
        QVERIFY(!rig.stored(kPendingKey).isValid());
    }

    void aSessionStartedDuringRecoveryStaysRemembered()
    {
        Rig rig;
        rig.settings()->setValue(kPendingKey, QStringLiteral("old"));
        // The recovery's end is held back 400 ms, so the start below runs while the recovery is
        // still waiting.
        rig.f.backend.setReplyDelay("/functions/v1/session-end", 400);
        auto recovery = rig.manager->recoverOrphanedSession();
        QVERIFY(rig.start());
        // The new session's id replaces "old" in the stored key.
        QCOMPARE(rig.stored(kPendingKey), QVariant(QStringLiteral("s-1")));
        awaitTask(std::move(recovery));
        // The recovery ended only "old".
        QCOMPARE(rig.endedSessions(), QStringList{"old"});
        // Should this run crash now, the next launch still knows about s-1.
        QCOMPARE(rig.stored(kPendingKey), QVariant(QStringLiteral("s-1")));
        rig.stop();
        // Only the confirmed end of s-1 clears the key.
        QVERIFY(!rig.stored(kPendingKey).isValid());
    }

    // A stored number is shown as a qint64; a missing or non-numeric value gives no balance.
    void storedMinutesAtConstruction_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("shown");
        QTest::newRow("0") << QVariant(0) << QVariant(qint64(0));
        QTest::newRow("25") << QVariant(25) << QVariant(qint64(25));
        QTest::newRow("nothing stored") << QVariant() << QVariant();
        QTest::newRow("not a number") << QVariant(QStringLiteral("lots")) << QVariant();
    }

    void storedMinutesAtConstruction()
    {
        QFETCH(QVariant, stored);
        QFETCH(QVariant, shown);
        Rig rig;
        // With nothing to store, the key stays absent.
        if (stored.isValid()) {
            rig.settings()->setValue(kMinutesKey, stored);
        }
        // The stored balance is read when the manager is built, so a new one is needed after the
        // write.
        rig.manager = rig.makeManager();
        QCOMPARE(rig.manager->property("remainingMinutes"), shown);
        QCOMPARE(rig.manager->remainingMinutes().has_value(), shown.isValid());
    }

    // Only an exact "pro" counts: no case folding and no trimming.
    void billingAndPlan_data()
    {
        QTest::addColumn<QString>("planId");
        QTest::addColumn<bool>("pro");
        QTest::newRow("pro") << "pro" << true;
        QTest::newRow("Pro") << "Pro" << false;
        QTest::newRow("pro with a space") << "pro " << false;
        QTest::newRow("free") << "free" << false;
    }

    void billingAndPlan()
    {
        QFETCH(QString, planId);
        QFETCH(bool, pro);
        Rig rig;
        // Before any refresh there is no billing status, and the plan is not pro.
        QVERIFY(!rig.manager->isPro());
        QCOMPARE(rig.manager->property("billingStatus"), QVariant());
        QSignalSpy proSpy(rig.manager.get(), &SessionManager::isProChanged);
        // The plan id is copied into the handler.
        rig.f.backend.setFunction("billing-status", [=](const HttpRequest&) {
            return HttpResponse::json(200, billingReply(planId, 77));
        });

        awaitTask(rig.manager->refreshBillingStatus());
        QVERIFY(rig.manager->billingStatus());
        QCOMPARE(rig.manager->billingStatus()->planId, planId);
        QCOMPARE(rig.manager->isPro(), pro);
        QCOMPARE(rig.manager->property("isPro").toBool(), pro);
        // isProChanged fires only when the value turns true, never for a plan that stays false.
        QCOMPARE(proSpy.size(), pro ? 1 : 0);
        // The billing reply's 77 replaces the start reply's 42, both shown and stored.
        QCOMPARE(rig.manager->remainingMinutes(), 77);
        QCOMPARE(rig.stored(kMinutesKey).toLongLong(), 77);

        // A failed refresh keeps what was read before.
        rig.f.backend.setFunction("billing-status", [](const HttpRequest&) { return serverError(); });
        LogCapture log;
        awaitTask(rig.manager->refreshBillingStatus());
        // A failed refresh logs once and leaves the status, balance and pro flag as the last
        // successful refresh set them.
        QCOMPARE(log.messages(kCategory, QtCriticalMsg),
                 QStringList{"Failed to refresh billing status: " + kServerError});
        QCOMPARE(rig.manager->billingStatus()->planId, planId);
        QCOMPARE(rig.manager->remainingMinutes(), 77);
        QCOMPARE(proSpy.size(), pro ? 1 : 0);
    }
};

// The session manager tests need no GUI, so the application is started without one.
QTEST_GUILESS_MAIN(TestSessionManager)
#include "tst_sessionmanager.moc"
