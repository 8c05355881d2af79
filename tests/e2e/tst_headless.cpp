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
#include <csignal>
#include <cstdio>

namespace {

const QString kAnonKey = QStringLiteral("velnor-devstack-anon-key");

// One devstack on a free port with an in-memory database.
class Devstack {
public:
    explicit Devstack(const QStringList& extraArguments = {})
    {
        m_process.setProgram(QStringLiteral(VELNOR_DEVSTACK));
        m_process.setArguments(
            QStringList{"--listen", "127.0.0.1:0", "--db", ":memory:", "--anon-key", kAnonKey} +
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
        thaw();
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // Stops the devstack where it stands: connections are still taken (by the kernel), nothing is
    // answered until it is thawed.
    void freeze() { signal(SIGSTOP); }
    void thaw() { signal(SIGCONT); }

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

    // Signs in as a person does: through the form of the sign-in page, which shows the link to copy.
    QString signInOnThePage()
    {
        QNetworkRequest form(QUrl(baseURL() + QStringLiteral("/login?from=app")));
        QNetworkReply* page = m_network.get(form);
        if (!QTest::qWaitFor([page] { return page->isFinished(); }, 10000)) {
            page->abort();
        }
        // The form's own fields, sent back as a browser does.
        QUrlQuery fields;
        const QRegularExpression input(QStringLiteral("<input[^>]*name=\"([^\"]+)\"[^>]*value=\"([^\"]*)\""));
        for (const auto& match : input.globalMatch(QString::fromUtf8(page->readAll()))) {
            fields.addQueryItem(match.captured(1), match.captured(2));
        }
        page->deleteLater();
        QNetworkRequest request(QUrl(baseURL() + QStringLiteral("/login")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply* reply = m_network.post(request, fields.toString(QUrl::FullyEncoded).toUtf8());
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
            reply->abort();
        }
        const QString html = QString::fromUtf8(reply->readAll());
        reply->deleteLater();
        const auto shown =
            QRegularExpression(QStringLiteral("<textarea[^>]*>([^<]*)</textarea>")).match(html);
        if (!shown.hasMatch() || !html.contains(QStringLiteral("--sign-in -"))) {
            return {};
        }
        return shown.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    }

    // The billing status the backend reports for the user of a callback URL.
    QJsonObject billing(const QString& callbackURL)
    {
        const QUrlQuery fragment(QUrl(callbackURL).fragment());
        QNetworkRequest request(QUrl(baseURL() + QStringLiteral("/functions/v1/billing-status")));
        request.setRawHeader("apikey", kAnonKey.toUtf8());
        request.setRawHeader("Authorization",
                             "Bearer " + fragment.queryItemValue(QStringLiteral("access_token")).toUtf8());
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
        request.setRawHeader("Authorization",
                             "Bearer " + fragment.queryItemValue(QStringLiteral("access_token")).toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = m_network.post(
            request, QJsonDocument(QJsonObject{{"session_id", sessionId}}).toJson(QJsonDocument::Compact));
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
            reply->abort();
        }
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }

private:
    void signal(int number)
    {
        if (const qint64 pid = m_process.processId(); pid > 0) { // 0 would be the test's own group
            ::kill(pid_t(pid), number);
        }
    }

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

// How a run is started: another relay, text instead of JSON, environment variables (an empty
// value removes one). Debug lines on stderr unless VELNOR_LOG is given.
struct RunOptions {
    QString relayURL;
    bool json = true;
    QMap<QString, QString> environment;

    static RunOptions viaRelay(const QString& url)
    {
        RunOptions options;
        options.relayURL = url;
        return options;
    }
    static RunOptions text(const QMap<QString, QString>& environment = {})
    {
        RunOptions options;
        options.json = false;
        options.environment = environment;
        return options;
    }
    static RunOptions withEnvironment(const QMap<QString, QString>& environment)
    {
        RunOptions options;
        options.environment = environment;
        return options;
    }
};

// velnor --headless (--json), run from a folder of its own with an env.json that points at the
// devstack, and a home of its own (settings, credentials).
class Headless {
public:
    Headless(const QTemporaryDir& home, const Devstack& devstack, const QStringList& arguments,
             const RunOptions& options = {})
    {
        const QString& relayURL = options.relayURL;
        const QString dir = home.filePath(QStringLiteral("app"));
        QDir().mkpath(dir);
        const QString program = dir + QStringLiteral("/velnor");
        if (!QFile::exists(program)) {
            QFile::copy(QStringLiteral(VELNOR_APP), program);
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QFile env(dir + QStringLiteral("/env.json"));
        env.open(QIODevice::WriteOnly);
        env.write(QJsonDocument(
                      QJsonObject{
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
        environment.insert(QStringLiteral("VELNOR_LOG"), QStringLiteral("debug"));
        for (auto it = options.environment.begin(); it != options.environment.end(); ++it) {
            if (it.value().isEmpty()) {
                environment.remove(it.key());
            } else {
                environment.insert(it.key(), it.value());
            }
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(program);
        m_process.setArguments(QStringList{"--headless"} +
                               (options.json ? QStringList{"--json"} : QStringList{}) + arguments);
        m_process.start();
    }
    ~Headless()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        // A failed check's message keeps only its first kilobyte: the whole log goes after it.
        if (QTest::currentTestFailed()) {
            std::fprintf(stderr, "---- velnor's log ----\n%s---- end of velnor's log ----\n",
                         qPrintable(log()));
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

    // Waits for stdout to hold text after what an earlier wait found.
    bool waitForText(const QString& text, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (true) {
            readLines();
            const qsizetype at = m_text.indexOf(text, m_textNext);
            if (at >= 0) {
                m_textNext = at + text.size();
                return true;
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
                return false;
            }
            m_process.waitForReadyRead(100);
        }
    }
    QString text() const { return m_text; }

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
    void terminate() { m_process.terminate(); }
    QString log() { return m_log += QString::fromUtf8(m_process.readAllStandardError()); }

    // For a failed check: the final transcript lines so far (or the end of the text output) and
    // the end of the log, short enough for the check's message.
    const char* why()
    {
        readLines();
        QStringList heard;
        for (const QJsonObject& event : std::as_const(m_events)) {
            if (event.value("event") == QStringLiteral("transcript") && event.value("final").toBool()) {
                heard << event.value("source").toString() + QStringLiteral(": ") +
                             event.value("text").toString();
            }
        }
        // In text mode the output itself says what was heard.
        const QString said = m_events.isEmpty() ? m_text.right(300) : heard.join(QStringLiteral(" / "));
        m_why = QStringLiteral("heard [%1]; the log ends: …%2").arg(said, log().right(600)).toUtf8();
        return m_why.constData();
    }
    QList<QJsonObject> events() const { return m_events; }

private:
    void readLines()
    {
        const QByteArray read = m_process.readAllStandardOutput();
        m_text += QString::fromUtf8(read);
        m_buffer += read;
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
    QString m_text;
    qsizetype m_textNext = 0;
    QString m_log;
    QByteArray m_why;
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
        QVERIFY2(!app.waitFor({{"event", "state"}, {"state", "recording"}}).isEmpty(), app.why());
        QVERIFY(app.log().contains(QStringLiteral("can be read by every user of this machine")));

        // The other party speaks: it arrives as final lines of the speaker source, with words one
        // can recognise (the offline recogniser may cut the sentence in two, and on a busy machine it
        // hears little more than its first words, or only the last as it mishears it: "what is that if we
        // got a threat", "these are the real threat").
        playSpeech(QStringLiteral("what is the difference between a process and a thread"), home.path());
        QStringList heard;
        const QRegularExpression words(QStringLiteral("what|difference|between|process|thread|threat"));
        while (!heard.join(QLatin1Char(' ')).contains(words)) {
            const QJsonObject line =
                app.waitFor({{"event", "transcript"}, {"source", "speaker"}, {"final", true}});
            QVERIFY2(!line.isEmpty(), app.why());
            heard << line.value("text").toString();
        }

        // A manual solve answers it with a title, prose and code.
        app.send("solve");
        const QJsonObject answer = app.waitFor({{"event", "answer"}});
        QVERIFY2(!answer.isEmpty(), app.why());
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

    // The scripted recogniser hears the question whatever the offline recogniser would make of it
    // (a clipped "what is" leaves no question for the judge): this is about the judge, not hearing.
    void autoSolveAnswersAQuestionWithoutAHotkey()
    {
        Devstack devstack({"--recognizer", "scripted"});
        const QString callback = devstack.signIn();
        QTemporaryDir home;
        writeSettings(home);
        const QString linkFile = home.filePath(QStringLiteral("link"));
        QFile file(linkFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(callback.toUtf8() + '\n');
        file.close();
        Headless app(home, devstack, {"--auto-solve", "--sign-in", linkFile});
        QVERIFY(!app.waitFor({{"event", "state"}, {"state", "recording"}}).isEmpty());
        playSpeech(QStringLiteral("what is the difference between a process and a thread"), home.path());
        QVERIFY(!app.waitFor({{"event", "transcript"}, {"source", "speaker"}, {"final", true}}).isEmpty());

        // The judge asks 20 seconds after the start; the answer comes with no command.
        const QJsonObject answer = app.waitFor({{"event", "answer"}}, 60000);
        QVERIFY2(!answer.isEmpty(), app.why());
        QVERIFY(app.log().contains(QStringLiteral("auto-judge result should_solve=true")));
        app.send("stop");
        QCOMPARE(app.waitForExit(), 0);
        // For this run only: the saved setting is untouched.
        QVERIFY(!settingsText(home).contains(QStringLiteral("qa_auto_solve")));
        QVERIFY(!app.log().contains(QStringLiteral("every user of this machine"))); // no link in argv
    }

    // Ctrl+C or SIGTERM in the terminal ends the session the way "stop" does. A backend that does not
    // answer the end: the stop gives up after its time and the process exits cleanly, with no call left
    // waiting (the sanitizer build reports one as a leak), and the end is kept for the next run.
    void endingTheSession_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::addColumn<bool>("backendAnswers");
        QTest::newRow("SIGTERM, like stop") << true << true;
        QTest::newRow("stop, the backend silent") << false << false;
    }
    void endingTheSession()
    {
        QFETCH(bool, bySignal);
        QFETCH(bool, backendAnswers);
        Devstack devstack;
        const QString link = devstack.signIn();
        QTemporaryDir home;
        writeSettings(home);
        Headless app(home, devstack, {"--sign-in", "-"});
        app.send(link.toUtf8());
        QVERIFY2(!app.waitFor({{"event", "state"}, {"state", "recording"}}).isEmpty(), app.why());
        if (!backendAnswers) {
            devstack.freeze();
        }
        if (bySignal) {
            app.terminate();
        } else {
            app.send("stop");
        }
        QVERIFY2(app.waitForExit() == 0, app.why());
        if (backendAnswers) {
            QVERIFY2(app.log().contains(QStringLiteral("Session ended:")), app.why());
        } else {
            QVERIFY(settingsText(home).contains(QStringLiteral("PendingEndSessionID")));
        }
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
        const int minutesBefore = devstack.billing(callback).value("remaining_minutes").toInt();
        Headless app(home, devstack, {callback}, RunOptions::viaRelay(relay.url()));

        const QJsonObject alert = app.waitFor({{"event", "alert"}});
        QVERIFY2(!alert.isEmpty(), app.why());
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
        // It never got going: it costs nothing.
        QCOMPARE(devstack.billing(callback).value("remaining_minutes").toInt(), minutesBefore);
    }

    void notSignedIn()
    {
        Devstack devstack;
        QTemporaryDir home;
        writeSettings(home);
        Headless app(home, devstack, {});
        const QJsonObject error = app.waitFor({{"event", "error"}});
        // It says where to sign in.
        QVERIFY2(error.value("message").toString().contains(devstack.baseURL() +
                                                            QStringLiteral("/login?from=app")),
                 qPrintable(error.value("message").toString()));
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
        QVERIFY2(second.log().contains(QStringLiteral("Recovering orphaned session:")),
                 qPrintable(second.log()));
        QVERIFY(second.log().contains(QStringLiteral("Orphaned session ended successfully")));
        second.closeInput(); // end of input ends the session
        QVERIFY(!second.waitFor({{"event", "state"}, {"state", "idle"}}).isEmpty());
        QCOMPARE(second.waitForExit(), 0);
        QVERIFY(!settingsText(home).contains(QStringLiteral("PendingEndSessionID")));
    }

    // The README's first session: sign in on the page, hand the link over on stdin, English for this
    // run, a solve before anything was said, speech, an answer, stop. Nothing saved is changed, and
    // stderr carries no chatter.
    void aFirstSessionAsTheReadmeTellsIt()
    {
        Devstack devstack;
        const QString link = devstack.signInOnThePage();
        QVERIFY2(link.startsWith(QStringLiteral("velnor://auth#access_token=")), qPrintable(link));
        const int minutesBefore = devstack.billing(link).value("remaining_minutes").toInt();
        QTemporaryDir home; // no settings: the default meeting language

        Headless app(home, devstack, {"--language", "en", "--sign-in", "-"},
                     RunOptions::text({{"VELNOR_LOG", ""}}));
        app.send(link.toUtf8());
        QVERIFY2(app.waitForText(QStringLiteral("State: recording")), app.why());
        app.send("solve");
        QVERIFY2(app.waitForText(QStringLiteral("Nothing to answer yet")), qPrintable(app.text()));

        playSpeech(QStringLiteral("what is the difference between a process and a thread"), home.path());
        QVERIFY2(app.waitForText(QStringLiteral("[speaker] ")), app.why());
        app.send("solve");
        QVERIFY2(app.waitForText(QStringLiteral("Answer: ")), app.why());
        QVERIFY2(app.waitForText(QStringLiteral("--- code ---")), qPrintable(app.text()));
        app.send("stop");
        QCOMPARE(app.waitForExit(), 0);
        QVERIFY(app.waitForText(QStringLiteral("State: idle")));

        QCOMPARE(devstack.billing(link).value("remaining_minutes").toInt(), minutesBefore - 1);
        QVERIFY(!settingsText(home).contains(QStringLiteral("asr_source_language")));
        const QRegularExpression chatter(QStringLiteral("^\\S+ [DI] "), QRegularExpression::MultilineOption);
        QVERIFY2(!app.log().contains(chatter), app.why());
    }

    // A meeting language the local recogniser refuses: the refusal says what to type, and the start
    // that never happened costs nothing.
    void aRefusedLanguageNamesTheWayOutAndCostsNothing()
    {
        Devstack devstack;
        const QString link = devstack.signIn();
        const int minutesBefore = devstack.billing(link).value("remaining_minutes").toInt();
        QTemporaryDir home;
        Headless app(home, devstack, {"--sign-in", "-", "--language", "de"});
        app.send(link.toUtf8());
        const QJsonObject alert = app.waitFor({{"event", "alert"}});
        QCOMPARE(alert.value("title").toString(), QStringLiteral("Unable to Start"));
        QVERIFY2(alert.value("message").toString().contains(QStringLiteral("--language en")),
                 qPrintable(alert.value("message").toString()));
        QCOMPARE(app.waitForExit(), 1);
        QCOMPARE(devstack.billing(link).value("remaining_minutes").toInt(), minutesBefore);
    }

    // No sound server: the session runs (and is metered) as before, and the user hears of it at once.
    void withoutASoundServerTheUserIsToldAtOnce()
    {
        Devstack devstack;
        const QString link = devstack.signIn();
        QTemporaryDir home;
        writeSettings(home);
        Headless app(
            home, devstack, {"--sign-in", "-"},
            RunOptions::withEnvironment(
                {{"STT_ENABLE_MIC", "true"}, {"PULSE_SERVER", "unix:" + home.filePath("no-sound-server")}}));
        app.send(link.toUtf8());
        const QJsonObject alert = app.waitFor({{"event", "alert"}, {"title", "No Audio"}});
        QVERIFY2(!alert.isEmpty(), app.why());
        const QString message = alert.value("message").toString();
        QVERIFY2(message.contains(QStringLiteral("microphone")) &&
                     message.contains(QStringLiteral("computer's audio")),
                 qPrintable(message));
        app.send("stop");
        QCOMPARE(app.waitForExit(), 0);
        QVERIFY2(app.log().count(QStringLiteral("Nothing is captured")) == 1, app.why());
        app.waitForText(QStringLiteral("\n"), 0); // reads what is left
        QVERIFY(app.events().contains(QJsonObject{{"event", "state"}, {"state", "recording"}}));
    }

    // Without a microphone that understands English: the scripted recogniser, with no script of its
    // own, turns any sound into its interview questions, whatever the meeting language.
    void theScriptedRecogniserNeedsNoScript()
    {
        Devstack devstack({"--recognizer", "scripted"});
        const QString link = devstack.signIn();
        QTemporaryDir home; // the default meeting language
        Headless app(home, devstack, {"--sign-in", "-"});
        app.send(link.toUtf8());
        QVERIFY2(!app.waitFor({{"event", "state"}, {"state", "recording"}}).isEmpty(), app.why());
        playSpeech(QStringLiteral("hello there"), home.path());
        const QJsonObject line = app.waitFor({{"event", "transcript"}, {"source", "speaker"}});
        QCOMPARE(line.value("text").toString(),
                 QStringLiteral("What is the difference between a process and a thread?"));
        app.send("stop");
        QCOMPARE(app.waitForExit(), 0);
    }

    void theCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        const QString link = QStringLiteral("velnor://auth#access_token=SECRET&refresh_token=SECRET");
        QTest::newRow("version") << QStringList{"--version"} << QByteArray() << 0 << "velnor ";
        QTest::newRow("two links") << QStringList{link, link} << QByteArray() << 64
                                   << "Only one sign-in link";
        QTest::newRow("no link on stdin")
            << QStringList{"--sign-in", "-"} << QByteArray() << 2 << "No sign-in link was given";
        QTest::newRow("not a link on stdin")
            << QStringList{"--sign-in", "-"} << QByteArray("hello\n") << 2 << "Not a sign-in link";
        QTest::newRow("no such file") << QStringList{"--sign-in", "/nonexistent/link"} << QByteArray() << 2
                                      << "Cannot read the sign-in link from /nonexistent/link";
    }

    void theCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        Devstack devstack;
        QTemporaryDir home;
        Headless app(home, devstack, arguments, RunOptions::text());
        if (!input.isEmpty()) {
            app.send(input.trimmed());
        }
        app.closeInput();
        QCOMPARE(app.waitForExit(), exitCode);
        app.waitForText(QStringLiteral("\n"), 0);
        const QString everything = app.text() + app.log();
        QVERIFY2(everything.contains(said), qPrintable(everything));
        QVERIFY(!everything.contains(QStringLiteral("SECRET")));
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
        QVERIFY2(!alert.isEmpty(), app.why());
        QVERIFY(!app.waitFor({{"event", "state"}, {"state", "idle"}}).isEmpty());
        QCOMPARE(app.waitForExit(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
