// The velnor executable with its panels, as separate processes against a spawned devstack on the test X
// server: a second start hands its sign-in link to the first and exits, a link the app did not ask for
// is never taken without the user, no token stays in the process's arguments, a socket left by a killed
// instance does not stop the next launch, SIGTERM quits at once when idle and cleanly while a backend
// call is still waiting, and a start without any display says so.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

namespace {

const QString kAnonKey = QStringLiteral("velnor-devstack-anon-key");

class Devstack {
public:
    Devstack()
    {
        m_process.setProgram(QStringLiteral(VELNOR_DEVSTACK));
        m_process.setArguments({"--listen", "127.0.0.1:0", "--db", ":memory:", "--anon-key", kAnonKey});
        m_process.start();
        const QRegularExpression listening(QStringLiteral("listening on port (\\d+)"));
        QString seen;
        (void)QTest::qWaitFor(
            [&] {
                seen += QString::fromUtf8(m_process.readAllStandardOutput());
                if (const auto match = listening.match(seen); match.hasMatch()) {
                    m_port = match.captured(1).toInt();
                }
                return m_port != 0 || m_process.state() == QProcess::NotRunning;
            },
            20000);
    }
    ~Devstack()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    int port() const { return m_port; }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // A sign-in link of the site, as the sign-in page gives it to a browser that came without a state
    // (not through the app's Log In).
    QString signIn()
    {
        QNetworkRequest request(QUrl(baseURL() + QStringLiteral("/login")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = m_network.post(request, "email=demo%40velnor.local");
        (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000);
        const QString location = QString::fromUtf8(reply->rawHeader("Location"));
        reply->deleteLater();
        return location;
    }

private:
    QProcess m_process;
    QNetworkAccessManager m_network;
    int m_port = 0;
};

// A backend that takes every request and never answers, except a token refresh when given the reply
// for it (then the app goes on to its next call, which hangs).
class SilentServer {
public:
    explicit SilentServer(QByteArray refreshReply = {})
        : m_refreshReply(std::move(refreshReply))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] {
                    const QByteArray bytes = socket->readAll();
                    m_received += bytes;
                    if (!m_refreshReply.isEmpty() && bytes.startsWith("POST /auth/v1/token")) {
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(m_refreshReply.size()) + "\r\n\r\n" + m_refreshReply);
                    }
                });
            }
        });
    }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QByteArray& received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_received;
    QByteArray m_refreshReply;
};

// An access token (unsigned: the app reads its claims only) that expires at expiresAt.
QByteArray accessToken(qint64 expiresAt)
{
    const auto part = [](const QJsonObject& object) {
        return QJsonDocument(object)
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return part({{"alg", "HS256"}, {"typ", "JWT"}}) + '.' +
           part({{"sub", "user-1"}, {"email", "demo@velnor.local"}, {"exp", expiresAt}}) + ".c2ln";
}

// A home of its own (credentials, settings), a private runtime folder (the instance socket) and an
// env.json beside a copy of the executable that points at the devstack.
class Installation {
public:
    // The backend is the devstack unless backendURL names another.
    explicit Installation(const Devstack& devstack, const QString& backendURL = {})
    {
        QDir().mkpath(m_root.filePath(QStringLiteral("app")));
        QDir().mkpath(runtimeDir());
        ::chmod(QFile::encodeName(runtimeDir()).constData(), 0700);
        m_program = m_root.filePath(QStringLiteral("app/velnor"));
        QFile::copy(QStringLiteral(VELNOR_APP), m_program);
        QFile::setPermissions(m_program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile env(m_root.filePath(QStringLiteral("app/env.json")));
        env.open(QIODevice::WriteOnly);
        env.write(QJsonDocument(QJsonObject{
                                    {"supabase", QJsonObject{{"url", backendURL.isEmpty() ? devstack.baseURL()
                                                                                          : backendURL},
                                                             {"anon_key", kAnonKey}}},
                                    {"relay", QJsonObject{{"url", devstack.baseURL()}}},
                                    {"site", QJsonObject{{"url", devstack.baseURL()}}},
                                })
                      .toJson());
    }

    QString runtimeDir() const { return m_root.filePath(QStringLiteral("runtime")); }
    QString socketPath() const { return runtimeDir() + QStringLiteral("/velnor.instance"); }
    QString credentialsDir() const { return m_root.filePath(QStringLiteral("home/.velnor/auth")); }
    bool isSignedIn() const
    {
        return !QDir(credentialsDir()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty();
    }
    // A sign-in stored by an earlier run whose access token has expired: the launch refreshes it.
    void storeExpiredSignIn() const
    {
        QDir().mkpath(credentialsDir());
        QFile file(credentialsDir() + QStringLiteral("/supabase.auth.token"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(
                       QJsonObject{{"access_token", QString::fromLatin1(accessToken(1))},
                                   {"token_type", "bearer"},
                                   {"expires_in", 3600},
                                   {"expires_at", 1},
                                   {"refresh_token", "stored-refresh-token"},
                                   {"user", QJsonObject{{"id", "user-1"}, {"email", "demo@velnor.local"}}}})
                       .toJson(QJsonDocument::Compact));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("home/config")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_root.filePath(QStringLiteral("home/state")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        environment.insert(QStringLiteral("STT_ENABLE_MIC"), QStringLiteral("false"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("VELNOR_LOG"), QStringLiteral("info"));
        // Mesa's software GL driver leaves a few allocations behind when it is unloaded at exit, where
        // the leak checker of the sanitizer build can no longer name them: kept loaded, they stay
        // reachable (as the window tests do in their own process).
        const QString driver = QStringLiteral("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
        if (QFileInfo::exists(driver)) {
            environment.insert(QStringLiteral("LD_PRELOAD"), driver);
            if (environment.contains(QStringLiteral("ASAN_OPTIONS"))) {
                environment.insert(QStringLiteral("ASAN_OPTIONS"),
                                   environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                       QStringLiteral(":verify_asan_link_order=0"));
            }
        }
        return environment;
    }

    std::unique_ptr<QProcess> start(const QStringList& arguments,
                                    const QProcessEnvironment& environment = {}) const
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment.isEmpty() ? this->environment() : environment);
        process->setProgram(m_program);
        process->setArguments(arguments);
        process->start();
        return process;
    }

private:
    QTemporaryDir m_root;
    QString m_program;
};

bool listening(const QString& socketPath)
{
    return QTest::qWaitFor([&] { return QFileInfo(socketPath).exists(); }, 20000);
}

// Waits until what the process wrote to stderr holds text; all it wrote so far goes into seen.
bool wroteToStderr(QProcess& process, QByteArray& seen, const QByteArray& text, int timeoutMs = 30000)
{
    return QTest::qWaitFor(
        [&] {
            seen += process.readAllStandardError();
            return seen.contains(text);
        },
        timeoutMs);
}

bool finished(QProcess& process, int timeoutMs = 10000)
{
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}

// An exit of its own with code 0; else false, after printing the end of what it wrote to stderr (a
// sanitizer's report ends the process with a crash).
bool exitedCleanly(QProcess& process)
{
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        return true;
    }
    qWarning().noquote() << "velnor ended with status" << process.exitStatus() << "code" << process.exitCode()
                         << "after writing:\n"
                         << QString::fromUtf8(process.readAllStandardError().right(20000));
    return false;
}

} // namespace

class TestWindowedApp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            QSKIP("needs the test X server (DISPLAY)");
        }
    }

    // A link through the desktop's handler may come from any web page: one the app did not ask for is
    // not taken until the user says yes, one with a state the app never issued is refused. Either way
    // the second start hands it over and exits.
    void aSecondStartHandsItsLinkToTheFirst_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("without a state: the user is asked")
            << "" << QByteArray("Sign-in link not started here: asking before signing in");
        QTest::newRow("with a state the app never issued: refused")
            << "bm90LWlzc3VlZC1oZXJl"
            << QByteArray("Sign-in link refused: its state answers no sign-in started here");
    }
    void aSecondStartHandsItsLinkToTheFirst()
    {
        QFETCH(QString, state);
        QFETCH(QByteArray, answer);
        Devstack devstack;
        QVERIFY(devstack.port() != 0);
        Installation installation(devstack);
        auto first = installation.start({});
        QVERIFY(listening(installation.socketPath()));
        QVERIFY(!installation.isSignedIn());

        const QString link =
            devstack.signIn() + (state.isEmpty() ? QString() : QStringLiteral("&state=") + state);
        auto second = installation.start({link});
        // The first answers once its event loop runs, after its panels are made: slow in a loaded
        // sanitizer build.
        QVERIFY(finished(*second, 30000));
        QVERIFY(exitedCleanly(*second));
        QVERIFY(second->readAllStandardOutput().contains("already running"));
        QByteArray log;
        QVERIFY2(wroteToStderr(*first, log, answer), log.right(4000).constData());
        QVERIFY(log.contains("Received callback URL: velnor://auth#[redacted"));
        QVERIFY(!installation.isSignedIn());
        QCOMPARE(first->state(), QProcess::Running);

        // No session: SIGTERM quits at once.
        first->terminate();
        QVERIFY(finished(*first));
        QVERIFY(exitedCleanly(*first));
        QVERIFY(!installation.isSignedIn());
    }

    // Every local user can read a process's arguments: a link the app was started with keeps no token
    // there.
    void aLinkOnTheCommandLineLeavesNoTokenInTheArguments()
    {
        Devstack devstack;
        Installation installation(devstack);
        const QString link = devstack.signIn();
        const QString accessToken =
            link.section(QStringLiteral("access_token="), 1).section(QLatin1Char('&'), 0, 0);
        const QString refreshToken =
            link.section(QStringLiteral("refresh_token="), 1).section(QLatin1Char('&'), 0, 0);
        QVERIFY(accessToken.size() > 20 && refreshToken.size() > 20);
        auto app = installation.start({link});
        QVERIFY(listening(installation.socketPath()));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(app->processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray arguments = cmdline.readAll();
        QVERIFY2(arguments.contains("velnor://auth#"), arguments.constData());
        QVERIFY(!arguments.contains(accessToken.toLatin1()));
        QVERIFY(!arguments.contains(refreshToken.toLatin1()));
        QVERIFY(!arguments.contains("access_token"));
        // Its event loop runs (and SIGTERM is its way out) once it has looked at the link.
        QByteArray log;
        QVERIFY2(wroteToStderr(*app, log, "Sign-in link not started here"), log.right(4000).constData());
        app->terminate();
        QVERIFY(finished(*app));
        QVERIFY(exitedCleanly(*app));
    }

    void quittingWhileTheBackendKeepsACallWaitingEndsCleanly()
    {
        Devstack devstack;
        const qint64 inAnHour = QDateTime::currentSecsSinceEpoch() + 3600;
        SilentServer backend(
            QJsonDocument(
                QJsonObject{{"access_token", QString::fromLatin1(accessToken(inAnHour))},
                            {"token_type", "bearer"},
                            {"expires_in", 3600},
                            {"expires_at", inAnHour},
                            {"refresh_token", "next-refresh-token"},
                            {"user", QJsonObject{{"id", "user-1"}, {"email", "demo@velnor.local"}}}})
                .toJson(QJsonDocument::Compact));
        Installation installation(devstack, backend.baseURL());
        installation.storeExpiredSignIn();
        auto app = installation.start({});
        // Signed in again from the stored sign-in, the app asks a backend that will not answer for the plan.
        QTRY_VERIFY2_WITH_TIMEOUT(backend.received().contains("/functions/v1/billing-status"),
                                  backend.received().left(400).constData(), 20000);
        app->terminate();
        // At once, without waiting out the call, and with every waiting coroutine ended: a frame left
        // suspended is a leak the sanitizer build reports as a crash.
        QVERIFY(finished(*app));
        QVERIFY(exitedCleanly(*app));
    }

    void aKilledInstanceDoesNotStopTheNextLaunch()
    {
        Devstack devstack;
        Installation installation(devstack);
        auto crashed = installation.start({});
        QVERIFY(listening(installation.socketPath()));
        crashed->kill(); // SIGKILL: the socket stays behind
        QVERIFY(finished(*crashed));
        QVERIFY(QFileInfo(installation.socketPath()).exists());

        // Nobody takes the link: the new instance handles it itself after its launch (a link it did not
        // ask for: it asks).
        auto next = installation.start({devstack.signIn()});
        QByteArray log;
        QVERIFY2(wroteToStderr(*next, log, "Sign-in link not started here: asking before signing in"),
                 log.right(4000).constData());
        QCOMPARE(next->state(), QProcess::Running);
        auto another = installation.start({});
        QVERIFY(finished(*another));
        QCOMPARE(another->exitCode(), 0);
        QCOMPARE(next->state(), QProcess::Running);
        next->terminate();
        QVERIFY(finished(*next));
        QVERIFY(exitedCleanly(*next));
    }

    void withoutADisplayItSaysSo()
    {
        Devstack devstack;
        Installation installation(devstack);
        QProcessEnvironment environment = installation.environment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        auto app = installation.start({}, environment);
        QVERIFY(finished(*app));
        QCOMPARE(app->exitCode(), 1);
        QVERIFY(app->readAllStandardError().contains("No display"));

        auto help = installation.start({"--help"}, environment);
        QVERIFY(finished(*help));
        QCOMPARE(help->exitCode(), 0);
        const QByteArray usage = help->readAllStandardOutput();
        QVERIFY(usage.contains("velnor [-v] [URL]"));
        QVERIFY(usage.contains("velnor --headless"));

        auto wrong = installation.start({"--json"}, environment);
        QVERIFY(finished(*wrong));
        QCOMPARE(wrong->exitCode(), 64);
        QVERIFY(wrong->readAllStandardError().contains("need --headless"));
    }
};

QTEST_GUILESS_MAIN(TestWindowedApp)
#include "tst_windowedapp.moc"
