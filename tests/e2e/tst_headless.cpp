// The whole system end to end: the velnor executable in headless mode against the local devstack
// (backend, relay with offline recognition, offline answers) and the test sound server. Speech
// played into the default sink becomes transcript lines, a solve becomes an answer, the session is
// metered and ended; and the failures a user can meet end the way they should.
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

namespace {

const QString kAnonKey = QStringLiteral("velnor-devstack-anon-key");

// One devstack on a free port with an in-memory database.
class Devstack {
public:
    explicit Devstack(const QStringList& extraArguments = {})
    {
        m_process.setProgram(QStringLiteral(VELNOR_DEVSTACK));
        m_process.setArguments(QStringList{"--listen", "127.0.0.1:0", "--db", ":memory:", "--anon-key", kAnonKey} +
                               extraArguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        QVERIFY2(m_process.waitForStarted(10000), "devstack did not start");
        const QRegularExpression listening(QStringLiteral("listening on port (\\d+)"));
        QString seen;
        for (int i = 0; i < 200 && m_port == 0; ++i) {
            m_process.waitForReadyRead(100);
            seen += QString::fromUtf8(m_process.readAllStandardOutput());
            if (const auto match = listening.match(seen); match.hasMatch()) {
                m_port = match.captured(1).toInt();
            }
        }
        QVERIFY2(m_port != 0, "devstack did not say its port");
    }
    ~Devstack()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // Signs the demo user in through the site and returns the callback URL it redirects to.
    QString signIn(const QString& email = QStringLiteral("demo@velnor.local"))
    {
        QNetworkRequest request(QUrl(baseURL() + QStringLiteral("/login")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = m_network.post(request, "email=" + QUrl::toPercentEncoding(email));
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
            reply->abort();
        }
        const QString location = QString::fromUtf8(reply->rawHeader("Location"));
        reply->deleteLater();
        return location;
    }

    // The billing status the backend reports for the user of a callback URL.
    QJsonObject billing(const QString& callbackURL)
    {
        const QUrlQuery fragment(QUrl(callbackURL).fragment());
        QNetworkRequest request(QUrl(baseURL() + QStringLiteral("/functions/v1/billing-status")));
        request.setRawHeader("apikey", kAnonKey.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + fragment.queryItemValue(QStringLiteral("access_token")).toUtf8());
        QNetworkReply* reply = m_network.get(request);
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
            reply->abort();
        }
        const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return object;
    }

    // Calls a session function for the user of a callback URL; returns the HTTP status.
    int callSessionFunction(const QString& callbackURL, const QString& function, const QString& sessionId)
    {
        const QUrlQuery fragment(QUrl(callbackURL).fragment());
        QNetworkRequest request(QUrl(baseURL() + QStringLiteral("/functions/v1/") + function));
        request.setRawHeader("apikey", kAnonKey.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + fragment.queryItemValue(QStringLiteral("access_token")).toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply =
            m_network.post(request, QJsonDocument(QJsonObject{{"session_id", sessionId}}).toJson(QJsonDocument::Compact));
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
            reply->abort();
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

private:
    QProcess m_process;
    QNetworkAccessManager m_network;
    int m_port = 0;
};

// A relay that refuses every WebSocket upgrade with one HTTP status. It runs on a thread of its own,
// so it answers while the test blocks on the app's output.
class RefusingRelay : public QThread {
public:
    explicit RefusingRelay(int status)
        : m_status(status)
    {
        start();
        m_listening.acquire();
    }
    ~RefusingRelay() override
    {
        quit();
        wait();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    int upgradeRequests() const { return m_upgradeRequests.loadAcquire(); }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n")) {
                        return;
                    }
                    const QByteArray head = socket->readAll();
                    if (head.toLower().contains("upgrade: websocket")) {
                        m_upgradeRequests.fetchAndAddRelease(1);
                    }
                    const QByteArray body = R"({"error":"refused"})";
                    socket->write(QStringLiteral("HTTP/1.1 %1 Refused\r\nContent-Type: application/json\r\n"
                                                 "Content-Length: %2\r\nConnection: close\r\n\r\n")
                                      .arg(m_status)
                                      .arg(body.size())
                                      .toLatin1() +
                                  body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_listening.release();
        exec();
    }

private:
    const int m_status;
    int m_port = 0;
    QAtomicInt m_upgradeRequests;
    QSemaphore m_listening;
};

// velnor --headless --json, run from a folder of its own with an env.json that points at the
// devstack, and a home of its own (settings, credentials).
class Headless {
public:
    Headless(const QTemporaryDir& home, const Devstack& devstack, const QStringList& arguments,
             const QString& relayURL = {})
    {
        const QString dir = home.filePath(QStringLiteral("app"));
        QDir().mkpath(dir);
        const QString program = dir + QStringLiteral("/velnor");
        if (!QFile::exists(program)) {
            QFile::copy(QStringLiteral(VELNOR_APP), program);
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QFile env(dir + QStringLiteral("/env.json"));
        env.open(QIODevice::WriteOnly);
        env.write(QJsonDocument(QJsonObject{
                                    {"supabase", QJsonObject{{"url", devstack.baseURL()}, {"anon_key", kAnonKey}}},
                                    {"relay", QJsonObject{{"url", relayURL.isEmpty() ? devstack.baseURL() : relayURL}}},
                                    {"site", QJsonObject{{"url", devstack.baseURL()}}},
                                })
                      .toJson());
        env.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("STT_ENABLE_MIC"), QStringLiteral("false"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(program);
        m_process.setArguments(QStringList{"--headless", "--json"} + arguments);
        m_process.start();
    }
    ~Headless()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits for an event whose fields include all of those given; returns it (empty on timeout).
    QJsonObject waitFor(const QJsonObject& fields, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            for (; m_next < m_events.size(); ++m_next) {
                const QJsonObject& event = m_events.at(m_next);
                bool matches = true;
                for (auto it = fields.begin(); it != fields.end(); ++it) {
                    matches = matches && event.value(it.key()) == it.value();
                }
                if (matches) {
                    return m_events.at(m_next++);
                }
            }
            if (m_process.state() == QProcess::NotRunning) {
                readLines();
                if (m_next >= m_events.size()) {
                    return {};
                }
                continue;
            }
            m_process.waitForReadyRead(100);
            readLines();
        }
        return {};
    }

    void send(const QByteArray& command) { m_process.write(command + '\n'); }
    void closeInput() { m_process.closeWriteChannel(); }
    int waitForExit(int timeoutMs = 15000)
    {
        if (!m_process.waitForFinished(timeoutMs)) {
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString log() { return m_log += QString::fromUtf8(m_process.readAllStandardError()); }
    QList<QJsonObject> events() const { return m_events; }

private:
    void readLines()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype newline;
        while ((newline = m_buffer.indexOf('\n')) >= 0) {
            const QJsonDocument line = QJsonDocument::fromJson(m_buffer.left(newline));
            m_buffer.remove(0, newline + 1);
            if (line.isObject()) {
                m_events.append(line.object());
            }
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QList<QJsonObject> m_events;
    qsizetype m_next = 0;
    QString m_log;
};

// The meeting language English, which the offline recogniser understands.
void writeSettings(const QTemporaryDir& home, const QString& extra = {})
{
    QDir().mkpath(home.filePath(QStringLiteral("config/Velnor")));
    QFile file(home.filePath(QStringLiteral("config/Velnor/Velnor.conf")));
    file.open(QIODevice::WriteOnly);
    file.write(("[General]\nasr_source_language=en\nasr_target_language=en\n" + extra).toUtf8());
}

QString settingsText(const QTemporaryDir& home)
{
    QFile file(home.filePath(QStringLiteral("config/Velnor/Velnor.conf")));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

void playSpeech(const QString& text, const QString& folder)
{
    const QString wav = folder + QStringLiteral("/speech.wav");
    QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"), {"-w", wav, text}), 0);
    QProcess::startDetached(QStringLiteral("paplay"), {"-d", "speaker", wav});
}

} // namespace

class TestHeadless : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VELNOR_TEST_SERVICES")) {
            QSKIP("needs the test sound server (scripts/test starts it)");
        }
    }

    void aWholeMeteredSession()
    {
        Devstack devstack;
        const QString callback = devstack.signIn();
        QVERIFY(callback.startsWith(QStringLiteral("velnor://auth")));
        QTemporaryDir home;
        writeSettings(home);
        const int minutesBefore = devstack.billing(callback).value("remaining_minutes").toInt();

        Headless app(home, devstack, {callback});
        QVERIFY2(!app.waitFor({{"event", "state"}, {"state", "recording"}}).isEmpty(), qPrintable(app.log()));

        // The other party speaks: it arrives as final lines of the speaker source, with words one
        // can recognise (the offline recogniser may cut the sentence in two).
        playSpeech(QStringLiteral("what is the difference between a process and a thread"), home.path());
        QStringList heard;
        const QRegularExpression words(QStringLiteral("difference|process|thread"));
        while (!heard.join(QLatin1Char(' ')).contains(words)) {
            const QJsonObject line = app.waitFor({{"event", "transcript"}, {"source", "speaker"}, {"final", true}});
            QVERIFY2(!line.isEmpty(), qPrintable(heard.join(QStringLiteral(" / ")) + app.log()));
            heard << line.value("text").toString();
        }

        // A manual solve answers it with a title, prose and code.
        app.send("solve");
        const QJsonObject answer = app.waitFor({{"event", "answer"}});
        QVERIFY2(!answer.isEmpty(), qPrintable(app.log()));
        QVERIFY(!answer.value("title").toString().isEmpty());
        QVERIFY(answer.value("title").toString() != QStringLiteral("Answering..."));
        QVERIFY(!answer.value("answer").toString().isEmpty());
        QVERIFY(answer.value("code").isString());

        // Pause and resume, then stop: the session is ended and charged.
        app.send("pause");
        QVERIFY(!app.waitFor({{"event", "state"}, {"state", "paused"}}).isEmpty());
        app.send("resume");
        QVERIFY(!app.waitFor({{"event", "state"}, {"state", "recording"}}).isEmpty());
        app.send("stop");
        QVERIFY(!app.waitFor({{"event", "state"}, {"state", "idle"}}).isEmpty());
        QCOMPARE(app.waitForExit(), 0);

        QCOMPARE(devstack.billing(callback).value("remaining_minutes").toInt(), minutesBefore - 1);
        QVERIFY(!settingsText(home).contains(QStringLiteral("PendingEndSessionID")));
        // Signed in from the callback, the next run needs no link.
        QVERIFY(QFile::exists(home.filePath(QStringLiteral(".velnor/auth"))));
    }

    void autoSolveAnswersAQuestionWithoutAHotkey()
    {
        Devstack devstack;
        const QString callback = devstack.signIn();
        QTemporaryDir home;
        writeSettings(home);
        Headless app(home, devstack, {"--auto-solve", callback});
        QVERIFY(!app.waitFor({{"event", "state"}, {"state", "recording"}}).isEmpty());
        playSpeech(QStringLiteral("what is the difference between a process and a thread"), home.path());
        QVERIFY(!app.waitFor({{"event", "transcript"}, {"source", "speaker"}, {"final", true}}).isEmpty());

        // The judge asks 20 seconds after the start; the answer comes with no command.
        const QJsonObject answer = app.waitFor({{"event", "answer"}}, 60000);
        QVERIFY2(!answer.isEmpty(), qPrintable(app.log()));
        QVERIFY(app.log().contains(QStringLiteral("auto-judge result should_solve=true")));
        app.send("stop");
        QCOMPARE(app.waitForExit(), 0);
        // For this run only: the saved setting is untouched.
        QVERIFY(!settingsText(home).contains(QStringLiteral("qa_auto_solve")));
    }

    void noQuotaNoSession()
    {
        Devstack devstack({"--demo-minutes", "0"});
        const QString callback = devstack.signIn();
        QTemporaryDir home;
        writeSettings(home);
        Headless app(home, devstack, {callback});
        const QJsonObject alert = app.waitFor({{"event", "alert"}});
        QCOMPARE(alert.value("title").toString(), QStringLiteral("Unable to Start"));
        QCOMPARE(alert.value("message").toString(),
                 QStringLiteral("Your time balance is insufficient. Please upgrade or wait for renewal."));
        QCOMPARE(app.waitForExit(), 1);
    }

    void aRelayThatRefusesTheUpgradeEndsTheStart_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("401") << 401;
        QTest::newRow("500") << 500;
    }

    // The backend opens the session, the relay refuses it: the user is told, the backend session is
    // closed again, and the run fails cleanly.
    void aRelayThatRefusesTheUpgradeEndsTheStart()
    {
        QFETCH(int, status);
        Devstack devstack;
        const QString callback = devstack.signIn();
        QTemporaryDir home;
        writeSettings(home);
        RefusingRelay relay(status);
        Headless app(home, devstack, {callback}, relay.url());

        const QJsonObject alert = app.waitFor({{"event", "alert"}});
        QVERIFY2(!alert.isEmpty(), qPrintable(app.log()));
        QCOMPARE(alert.value("title").toString(), QStringLiteral("Unable to Start"));
        const QString message = alert.value("message").toString();
        QVERIFY2(message.startsWith(QStringLiteral("Error: ")) && message.contains(QString::number(status)),
                 qPrintable(message));
        QCOMPARE(app.waitForExit(), 1);
        QVERIFY(relay.upgradeRequests() >= 1);

        // The session the backend opened was ended by the app: it can no longer be paused.
        const QString log = app.log();
        QVERIFY2(!log.contains(QStringLiteral("AddressSanitizer")), qPrintable(log));
        const auto created = QRegularExpression(QStringLiteral("Session created: (\\S+),")).match(log);
        QVERIFY2(created.hasMatch(), qPrintable(log));
        const QString sessionId = created.captured(1);
        QVERIFY2(log.contains(QStringLiteral("Compensating session end for ") + sessionId), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("session-end body={session_id=%1}").arg(sessionId)));
        QCOMPARE(devstack.callSessionFunction(callback, QStringLiteral("session-pause"), sessionId), 409);
        QVERIFY(!settingsText(home).contains(QStringLiteral("PendingEndSessionID")));
    }

    void notSignedIn()
    {
        Devstack devstack;
        QTemporaryDir home;
        writeSettings(home);
        Headless app(home, devstack, {});
        QVERIFY(!app.waitFor({{"event", "error"}}).isEmpty());
        QCOMPARE(app.waitForExit(), 2);
    }

    void aKilledRunIsEndedByTheNext()
    {
        Devstack devstack;
        const QString callback = devstack.signIn();
        QTemporaryDir home;
        writeSettings(home);
        {
            Headless first(home, devstack, {callback});
            QVERIFY(!first.waitFor({{"event", "state"}, {"state", "recording"}}).isEmpty());
            first.kill();
        }
        QVERIFY(settingsText(home).contains(QStringLiteral("PendingEndSessionID")));

        Headless second(home, devstack, {});
        QVERIFY(!second.waitFor({{"event", "state"}, {"state", "recording"}}).isEmpty());
        QVERIFY2(second.log().contains(QStringLiteral("Recovering orphaned session:")), qPrintable(second.log()));
        QVERIFY(second.log().contains(QStringLiteral("Orphaned session ended successfully")));
        second.closeInput(); // end of input ends the session
        QVERIFY(!second.waitFor({{"event", "state"}, {"state", "idle"}}).isEmpty());
        QCOMPARE(second.waitForExit(), 0);
        QVERIFY(!settingsText(home).contains(QStringLiteral("PendingEndSessionID")));
    }

    void theServerEndsASessionWhoseTimeRunsOut()
    {
        // One minute of quota, metered sixty times faster: the backend ends the session.
        Devstack devstack({"--demo-minutes", "1", "--time-scale", "60"});
        const QString callback = devstack.signIn();
        QTemporaryDir home;
        writeSettings(home);
        Headless app(home, devstack, {callback});
        QVERIFY(!app.waitFor({{"event", "state"}, {"state", "recording"}}).isEmpty());
        const QJsonObject alert = app.waitFor({{"event", "alert"}, {"title", "Session Ended"}}, 60000);
        QVERIFY2(!alert.isEmpty(), qPrintable(app.log()));
        QVERIFY(!app.waitFor({{"event", "state"}, {"state", "idle"}}).isEmpty());
        QCOMPARE(app.waitForExit(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
