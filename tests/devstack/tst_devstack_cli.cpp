// The velnor-devstack executable: its command line, and a database that outlives a restart.
#include "DevstackHttp.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <vector>

using velnor::test::DevstackHttp;

namespace {
// The path to the executable is fixed at build time through the VELNOR_DEVSTACK_EXE macro, and
// every test launches that binary as a separate process.
const QString kDevstack = QStringLiteral(VELNOR_DEVSTACK_EXE);

// Starts the devstack on a free port; returns the port it reports, or 0.
quint16 startDevstack(QProcess& process, const QStringList& arguments)
{
    // Listening on port 0 lets the operating system pick any free port, so parallel runs never
    // collide. The caller's arguments come after the listen pair, and the port actually bound is
    // learned only from the server's own stdout.
    process.setProgram(kDevstack);
    process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + arguments);
    // Keeping the channels separate stops stderr from mixing into the stdout text scanned for the
    // ready line, and leaves stderr readable later as a log.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    static const QRegularExpression ready(QStringLiteral("listening on port (\\d+)"));
    QByteArray out;
    // Output is accumulated across reads because the ready line may arrive split over several
    // chunks. For example, "listening on port 4321" yields 4321. If no data comes for 15 seconds,
    // or the output closes first, the loop ends and 0 reports failure.
    while (process.waitForReadyRead(15000)) {
        out += process.readAllStandardOutput();
        const auto match = ready.match(QString::fromUtf8(out));
        if (match.hasMatch()) {
            return quint16(match.captured(1).toUInt());
        }
    }
    qWarning() << "devstack did not start:" << process.readAllStandardError();
    return 0;
}

// On Unix, terminate sends SIGTERM, so each test also requires the server to shut down on that
// signal with exit code 0 within 10 seconds. A failing check here returns only from this helper,
// and the calling test carries on.
void stopDevstack(QProcess& process)
{
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}
} // namespace

class TestDevstackCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void help();
    void badArguments_data();
    void badArguments();
    void stateSurvivesARestart();
    void idleConnectionsMakeRoomUnderTheFileLimit();
    void slowRequestsDoNotHoldTheFiles();
    void listenQueueTakesABurst();
};

// The help text must exit 0 and name each listed option somewhere on stdout; the order of the
// options is not checked.
void TestDevstackCli::help()
{
    QProcess process;
    process.start(kDevstack, {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    for (const char* option : {"--listen", "--db", "--anon-key", "--demo-email", "--demo-plan",
                               "--demo-minutes", "--recognizer", "--answer-engine", "--sphinx-lm",
                               "--transcribe-url", "--transcribe-model", "--transcribe-timeout"}) {
        QVERIFY2(out.contains(option), option);
    }
}

// Each row pairs a command line that must be rejected with text expected on stderr. Only a
// fragment is needed because the check uses contains, so the minutes row matches just the option
// name.
void TestDevstackCli::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("listen") << QStringList{QStringLiteral("--listen"), QStringLiteral("nowhere")}
                            << QStringLiteral("--listen takes ADDRESS:PORT");
    QTest::newRow("plan") << QStringList{QStringLiteral("--demo-plan"), QStringLiteral("gold")}
                          << QStringLiteral("--demo-plan takes free or pro");
    QTest::newRow("minutes") << QStringList{QStringLiteral("--demo-minutes"), QStringLiteral("-3")}
                             << QStringLiteral("--demo-minutes");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")}
                                    << QStringLiteral("Unknown option 'frobnicate'");
    QTest::newRow("recognizer") << QStringList{QStringLiteral("--recognizer"), QStringLiteral("whisper")}
                                << QStringLiteral("--recognizer takes pocketsphinx, scripted or openai");
    QTest::newRow("openai recogniser without a server")
        << QStringList{QStringLiteral("--recognizer"), QStringLiteral("openai")}
        << QStringLiteral("the openai recogniser needs --transcribe-url or VELNOR_DEVSTACK_TRANSCRIBE_URL");
    QTest::newRow("transcription server not http")
        << QStringList{QStringLiteral("--recognizer"), QStringLiteral("openai"),
                       QStringLiteral("--transcribe-url"),
                       QStringLiteral("ftp://127.0.0.1/v1/audio/transcriptions")}
        << QStringLiteral("--transcribe-url takes an http or https URL");
    QTest::newRow("language model") << QStringList{QStringLiteral("--sphinx-lm"), QStringLiteral("klingon")}
                                    << QStringLiteral(
                                           "--sphinx-lm takes interview, interview-only or general");
}

void TestDevstackCli::badArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    // Appending an in-memory database means no row can touch disk. Every rejection is expected to
    // end with exit code 2.
    process.start(kDevstack, arguments + QStringList{QStringLiteral("--db"), QStringLiteral(":memory:")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
}

// The first run signs in and reads the 7 demo minutes. The second run, using the same database
// file, must still honour the refresh token from the first run and map it back to the same email.
void TestDevstackCli::stateSurvivesARestart()
{
    QTemporaryDir dir;
    // The state subdirectory does not exist in the fresh temporary directory, so the database path
    // points below a missing folder.
    const QString db = dir.filePath(QStringLiteral("state/devstack.sqlite"));
    const QStringList args{QStringLiteral("--db"),           db,
                           QStringLiteral("--anon-key"),     QStringLiteral("cli-key"),
                           QStringLiteral("--demo-email"),   QStringLiteral("cli@velnor.local"),
                           QStringLiteral("--demo-minutes"), QStringLiteral("7"),
                           QStringLiteral("--recognizer"),   QStringLiteral("scripted")};
    QString refreshToken;
    {
        QProcess process;
        const quint16 port = startDevstack(process, args);
        QVERIFY(port != 0);
        DevstackHttp http(port, "cli-key");
        const auto tokens = http.signIn(QStringLiteral("cli@velnor.local"));
        QVERIFY(tokens.location.startsWith(QLatin1String("velnor://auth#access_token=")));
        QCOMPARE(http.backend("GET", QStringLiteral("/functions/v1/billing-status"), tokens.accessToken)
                     .json()
                     .value(QLatin1String("remaining_minutes"))
                     .toInteger(),
                 7);
        // The token is copied out of the scope because the first process and its client are
        // destroyed when the block ends.
        refreshToken = tokens.refreshToken;
        stopDevstack(process);
    }
    // Nothing of the sign-in state is readable by others.
    for (const QString& file : {db, dir.filePath(QStringLiteral("state/jwt-secret"))}) {
        QCOMPARE(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
    }
    {
        QProcess process;
        const quint16 port = startDevstack(process, args);
        QVERIFY(port != 0);
        DevstackHttp http(port, "cli-key");
        // The refresh request sends no access token, only the refresh_token body, so it depends
        // solely on state kept from the first run.
        const QByteArray body =
            QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), refreshToken}}).toJson();
        const auto refreshed =
            http.backend("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), {}, body);
        QCOMPARE(refreshed.status, 200);
        const QString access = refreshed.json().value(QLatin1String("access_token")).toString();
        // A fresh access token that resolves to the original email shows the user record survived
        // the restart.
        QCOMPARE(
            http.backend("GET", QStringLiteral("/auth/v1/user"), access).json().value(QLatin1String("email")),
            QJsonValue(QStringLiteral("cli@velnor.local")));
        stopDevstack(process);
    }
}

namespace {
// These connection tests use an in-memory database and the scripted recognizer, so they need no
// files beyond their sockets.
const QStringList kPlainArgs{QStringLiteral("--db"), QStringLiteral(":memory:"),
                             QStringLiteral("--recognizer"), QStringLiteral("scripted")};

using Sockets = std::vector<std::unique_ptr<QTcpSocket>>;

// Connects are started without waiting and complete later in the event loop. The unique_ptrs keep
// each socket at a stable address, and every socket closes when the vector is destroyed.
Sockets connectMany(quint16 port, int count)
{
    Sockets sockets;
    for (int i = 0; i < count; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    return sockets;
}

qsizetype countIn(const Sockets& sockets, QAbstractSocket::SocketState state)
{
    return std::count_if(sockets.begin(), sockets.end(), [&](const auto& s) { return s->state() == state; });
}

// The devstack with a limit of 128 open files, soft and hard.
quint16 startWithFewFiles(QProcess& process)
{
    // The modifier runs in the child after fork and before exec, so only the devstack gets the
    // 128-file limit, not the test process.
    process.setChildProcessModifier([] {
        const rlimit limit{128, 128};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    return startDevstack(process, kPlainArgs);
}
} // namespace

// Opening 150 idle connections under a 128-file limit forces the server to drop some of them
// before it can serve a new request. The wait ends once no socket is still connecting, whether it
// was accepted or refused.
void TestDevstackCli::idleConnectionsMakeRoomUnderTheFileLimit()
{
    QProcess process;
    const quint16 port = startWithFewFiles(process);
    QVERIFY(port != 0);
    // More idle connections than the process has files.
    const Sockets idle = connectMany(port, 150);
    QVERIFY(QTest::qWaitFor([&] { return countIn(idle, QAbstractSocket::ConnectingState) == 0; }, 10000));
    DevstackHttp http(port);
    const int status = http.request("GET", QStringLiteral("/help")).status;
    // Stderr is read before stopping the process so the log can explain a failed status and be
    // searched for the limit warning.
    const QByteArray log = process.readAllStandardError();
    QVERIFY2(status == 200, log.right(3000).constData());
    // At least one idle socket must have been closed by the server.
    QVERIFY(countIn(idle, QAbstractSocket::UnconnectedState) > 0); // the longest idle made room
    stopDevstack(process);
    // The log must carry the warning that names the 128 limit.
    QVERIFY2(log.contains("near the open-file limit of 128"), log.right(2000).constData());
}

void TestDevstackCli::slowRequestsDoNotHoldTheFiles()
{
    QProcess process;
    const quint16 port = startWithFewFiles(process);
    QVERIFY(port != 0);
    // Requests that never end, each sending a byte well within the idle time, on as many
    // connections as the server keeps under its open-file limit (128 - 32).
    Sockets slow;
    // Each connection sends an unfinished header line, so its request never completes. 96 matches
    // the 128 - 32 connections the comment above says the server keeps.
    for (int i = 0; i < 96; ++i) {
        slow.push_back(std::make_unique<QTcpSocket>());
        slow.back()->connectToHost(QHostAddress::LocalHost, port);
        slow.back()->write("GET /help HTTP/1.1\r\nX-Slow: ");
    }
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (const auto& socket : slow) {
            socket->write("a");
        }
    });
    // A byte every 500 ms keeps each connection active, so these connections never look idle. A
    // fresh request must still get a 200 while all 96 stay open.
    drip.start(500);
    // The check starts only after all 96 are connected and their partial headers are fully
    // flushed.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(slow.begin(), slow.end(), [](const auto& s) {
                return s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() == 0;
            });
        },
        10000));
    DevstackHttp http(port);
    const int status = http.request("GET", QStringLiteral("/help")).status;
    drip.stop();
    const QByteArray log = process.readAllStandardError();
    QVERIFY2(status == 200, log.right(3000).constData());
    stopDevstack(process);
}

// SIGSTOP freezes the server, so only the kernel completes the handshakes into the listen queue.
// All 200 connections must show as connected within 5 seconds without a single accept.
void TestDevstackCli::listenQueueTakesABurst()
{
    QProcess process;
    const quint16 port = startDevstack(process, kPlainArgs);
    QVERIFY(port != 0);
    // While the server is stopped only the kernel's listen queue takes the connections.
    const auto pid = pid_t(process.processId());
    ::kill(pid, SIGSTOP);
    // The guard sends SIGCONT when the scope is left, so the stopped server is resumed even if the
    // test leaves early; a second SIGCONT does no harm.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    const Sockets burst = connectMany(port, 200);
    const bool allQueued =
        QTest::qWaitFor([&] { return countIn(burst, QAbstractSocket::ConnectedState) == 200; }, 5000);
    ::kill(pid, SIGCONT);
    QVERIFY2(allQueued,
             qPrintable(
                 QStringLiteral("%1 of 200 connected").arg(countIn(burst, QAbstractSocket::ConnectedState))));
    // Each queued connection sends a complete request asking for the connection to close. peek
    // looks at the status line without consuming it, and all 200 must see a 200 within 20 seconds.
    for (const auto& socket : burst) {
        socket->write("GET /help HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(burst.begin(), burst.end(),
                               [](const auto& s) { return s->peek(12) == "HTTP/1.1 200"; });
        },
        20000));
    stopDevstack(process);
}

// The GUI-less main provides a QCoreApplication event loop, which the processes, sockets and timer
// here rely on.
QTEST_GUILESS_MAIN(TestDevstackCli)
#include "tst_devstack_cli.moc"
