// The velnor executable with its panels, as separate processes against a spawned devstack on the test X
// server: a second start hands its sign-in link to the first and exits, a socket left by a killed
// instance does not stop the next launch, SIGTERM quits at once when idle and cleanly while a backend
// call is still waiting, and a start without any display says so.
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

// A backend that takes every request and never answers.
class SilentServer {
public:
    SilentServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead,
                                 [this, socket] { m_received += socket->readAll(); });
            }
        });
    }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    const QByteArray& received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_received;
};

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

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("home/config")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_root.filePath(QStringLiteral("home/state")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        environment.insert(QStringLiteral("STT_ENABLE_MIC"), QStringLiteral("false"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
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

    void aSecondStartHandsItsLinkToTheFirst()
    {
        Devstack devstack;
        QVERIFY(devstack.port() != 0);
        Installation installation(devstack);
        auto first = installation.start({});
        QVERIFY(listening(installation.socketPath()));
        QVERIFY(!installation.isSignedIn());

        auto second = installation.start({devstack.signIn()});
        // The first answers once its event loop runs, after its panels are made: slow in a loaded
        // sanitizer build.
        QVERIFY(finished(*second, 30000));
        QVERIFY(exitedCleanly(*second));
        QVERIFY(second->readAllStandardOutput().contains("already running"));
        QTRY_VERIFY_WITH_TIMEOUT(installation.isSignedIn(), 10000);
        QCOMPARE(first->state(), QProcess::Running);

        // No session: SIGTERM quits at once (the billing status of the new sign-in may still be on its way).
        first->terminate();
        QVERIFY(finished(*first));
        QVERIFY(exitedCleanly(*first));
    }

    void quittingWhileTheBackendKeepsACallWaitingEndsCleanly()
    {
        Devstack devstack;
        SilentServer backend;
        Installation installation(devstack, backend.baseURL());
        auto app = installation.start({devstack.signIn()});
        // The sign-in link's tokens are being checked with a backend that will not answer.
        QTRY_VERIFY_WITH_TIMEOUT(backend.received().contains("/auth/v1/user"), 20000);
        app->terminate();
        // At once, without waiting out the call, and with every waiting coroutine ended: a frame left
        // suspended is a leak the sanitizer build reports as a crash.
        QVERIFY(finished(*app));
        QVERIFY(exitedCleanly(*app));
        QVERIFY(!installation.isSignedIn());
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

        // Nobody takes the link: the new instance handles it itself after its launch.
        auto next = installation.start({devstack.signIn()});
        QTRY_VERIFY_WITH_TIMEOUT(installation.isSignedIn(), 20000);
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
