// Load on the velnor-devstack executable over loopback, in three bounded phases:
//   sessions: N clients, each its own account: start, heartbeats, end, a few rounds;
//   speech:   M streams at once into /stt with the scripted recogniser, audio paced in real time;
//   quota:    10 sessions of one free account (30 minutes) at once, until the server ends them.
// Prints requests/s, latency percentiles and the CPU the server used.
//   bench_devstack_load [N clients] [M streams]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <unistd.h>

namespace {
// The same key goes to the devstack as --anon-key and into the apikey header of every request, so
// the server accepts the requests.
const QByteArray kAnonKey = "bench-anon-key";

// CPU seconds (user + system) a process has used, from /proc.
double cpuSeconds(qint64 pid)
{
    // Reads the process's stat line, which holds its CPU time in clock ticks; if the file cannot
    // be opened, the result is 0 seconds.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray line = stat.readAll();
    // The process name sits in parentheses and may itself hold spaces or ')', so the split starts
    // two bytes after the last ')'. Index 0 is then the state field, and indexes 11 and 12 are the
    // user and system tick counts.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Ticks become seconds by dividing by the kernel's ticks per second; for example, 250 + 50
    // ticks at 100 ticks/s gives 3.0 s.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Runs the event loop until done() or the deadline; false on the deadline.
bool runUntil(const std::function<bool()>& done, int deadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    // done() is checked before every pass, so a condition that is already true returns at once
    // without touching the event loop. The deadline is only checked between passes, so one long
    // pass can run past it.
    while (!done()) {
        if (clock.elapsed() > deadlineMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Nearest-rank percentile over a copy, so the caller's order is kept; an empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // For 10 values, p = 0.5 gives ceil(5) - 1 = index 4, p = 0.99 gives ceil(9.9) - 1 = 9, and p
    // = 1.0 gives 9, the maximum. p = 0 takes nothing off, so it gives index 0, and the min()
    // keeps the index inside the vector.
    return values[std::min(values.size() - 1,
                           size_t(std::ceil(p * double(values.size()))) - (p > 0 ? 1 : 0))];
}

class Api {
public:
    explicit Api(quint16 port)
        : m_port(port)
    {
        // Redirects are not followed, so the login's redirect reply stays the finished reply and
        // signIn can read the token from its Location header.
        m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    using Done = std::function<void(int status, const QJsonObject& json, const QNetworkReply* reply)>;

    // Posts the body and, once the reply finishes, records its latency under kind, counts it as
    // failed if it had no HTTP status or a 5xx status, and calls done. Replies with a 4xx status
    // are not counted as failures.
    void call(const QByteArray& kind, const QString& path, const QString& token, const QByteArray& body,
              Done done)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
        request.setRawHeader("apikey", kAnonKey);
        if (!token.isEmpty()) {
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        }
        // Only "login" sends a form-encoded body; every other kind is JSON.
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          kind == "login" ? QByteArray("application/x-www-form-urlencoded")
                                          : QByteArray("application/json"));
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QNetworkReply* reply = m_nam.post(request, body);
        // The reply is the connection's context object. done runs before deleteLater, so the reply
        // pointer passed to done is still valid inside it.
        QObject::connect(reply, &QNetworkReply::finished, reply, [=, this] {
            // The latency runs from just before the post to the finished signal, in milliseconds.
            latencies[kind].push_back(double(clock->nsecsElapsed()) / 1e6);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 0 || status >= 500) {
                ++failures;
            }
            // A body that is not a JSON object reaches done as an empty object.
            done(status, QJsonDocument::fromJson(reply->readAll()).object(), reply);
            reply->deleteLater();
        });
    }

    void signIn(const QString& email, std::function<void(QString token)> done)
    {
        // The status is ignored. If the Location header has no access_token in its fragment, done
        // gets an empty token, and later calls then go out without an Authorization header.
        call("login", QStringLiteral("/login"), {}, "email=" + QUrl::toPercentEncoding(email),
             [done](int, const QJsonObject&, const QNetworkReply* reply) {
                 const QUrlQuery fragment(QUrl(QString::fromLatin1(reply->rawHeader("Location"))).fragment());
                 done(fragment.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded));
             });
    }

    static QByteArray sessionBody(const QString& id)
    {
        return QJsonDocument(QJsonObject{{QStringLiteral("session_id"), id}}).toJson(QJsonDocument::Compact);
    }

    std::map<QByteArray, std::vector<double>> latencies;
    int failures = 0;

private:
    QNetworkAccessManager m_nam;
    quint16 m_port;
};

// One client of the sessions phase: rounds of start, heartbeats and end, one request at a time.
struct SessionClient {
    // Each client owns its own Api, so its latencies and failures stay separate until main merges
    // them.
    std::unique_ptr<Api> api;
    QString token;
    int roundsLeft = 0;
    int beatsPerRound = 0;
    bool finished = false;

    void round()
    {
        // The post-decrement makes roundsLeft = 5 run five rounds: the calls that see 5, 4, 3, 2
        // and 1 each start a round, and the sixth sees 0 and marks the client finished.
        if (roundsLeft-- == 0) {
            finished = true;
            return;
        }
        api->call("session-start", QStringLiteral("/functions/v1/session-start"), token, "{}",
                  [this](int, const QJsonObject& json, const QNetworkReply*) {
                      // Status is ignored, so a failed start still goes on with an empty session
                      // id. With 8 beats, a round is 1 start, 8 heartbeats and 1 end, which is 10
                      // requests.
                      beat(json.value(QLatin1String("session_id")).toString(), beatsPerRound);
                  });
    }
    void beat(const QString& id, int left)
    {
        // Each request is issued from the previous reply's callback, so a client never has two
        // requests in flight.
        if (left == 0) {
            api->call("session-end", QStringLiteral("/functions/v1/session-end"), token, Api::sessionBody(id),
                      [this](int, const QJsonObject&, const QNetworkReply*) { round(); });
            return;
        }
        api->call("session-heartbeat", QStringLiteral("/functions/v1/session-heartbeat"), token,
                  Api::sessionBody(id),
                  [this, id, left](int, const QJsonObject&, const QNetworkReply*) { beat(id, left - 1); });
    }
};

// The PCM is 16-bit little-endian mono at 16 kHz, 32000 bytes per second. That gives 16000 + 32000
// + 32000 = 80000 bytes, or 2.5 s.
QByteArray toneThenSilence()
{
    // 0.5 s of silence, 1 s of a 440 Hz tone, 1 s of silence: one utterance for the voice detector.
    QByteArray pcm(16000, '\0');
    for (int i = 0; i < 16000; ++i) {
        const auto s = qint16(std::lround(0.3 * 32767 * std::sin(2 * M_PI * 440 * i / 16000.0)));
        pcm.append(char(s & 0xff)).append(char((s >> 8) & 0xff));
    }
    return pcm + QByteArray(32000, '\0');
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // A missing or non-numeric argument makes atoi return 0, which the clamp raises to 1; values
    // are limited to 1–200 clients and 1–100 streams.
    const int clients = std::clamp(argc > 1 ? atoi(argv[1]) : 50, 1, 200);
    const int streams = std::clamp(argc > 2 ? atoi(argv[2]) : 20, 1, 100);

    QTemporaryFile script;
    if (!script.open()) {
        return 1;
    }
    // These lines are for the scripted recogniser. They are flushed before the devstack starts so
    // it reads them, and the file lives until main returns, while the devstack runs.
    script.write("what is a mutex\nhow does a hash map work\nthank you\n");
    script.flush();
    QProcess devstack;
    devstack.setStandardErrorFile(QProcess::nullDevice());
    devstack.start(QStringLiteral(VELNOR_DEVSTACK_EXE),
                   {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
                    QStringLiteral(":memory:"), QStringLiteral("--anon-key"), QString::fromLatin1(kAnonKey),
                    QStringLiteral("--recognizer"), QStringLiteral("scripted"), QStringLiteral("--script"),
                    script.fileName(), QStringLiteral("--time-scale"), QStringLiteral("60"),
                    QStringLiteral("--demo-email"), QStringLiteral("free@bench.local"),
                    QStringLiteral("--demo-plan"), QStringLiteral("free")});
    quint16 port = 0;
    QByteArray out;
    // Port 0 lets the system pick a free port. Output is gathered across reads because the
    // "listening on port" line may arrive in pieces, and the loop gives up after 15 s without new
    // output.
    while (port == 0 && devstack.waitForReadyRead(15000)) {
        out += devstack.readAllStandardOutput();
        const auto match =
            QRegularExpression(QStringLiteral("listening on port (\\d+)")).match(QString::fromUtf8(out));
        port = match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }
    if (port == 0) {
        std::fprintf(stderr, "the devstack did not start\n");
        return 1;
    }
    const qint64 pid = devstack.processId();

    // Sessions.
    std::vector<std::unique_ptr<SessionClient>> sessionClients;
    int signedIn = 0;
    for (int i = 0; i < clients; ++i) {
        auto client = std::make_unique<SessionClient>();
        client->api = std::make_unique<Api>(port);
        client->roundsLeft = 5;
        client->beatsPerRound = 8;
        SessionClient* c = client.get();
        // Sign-ins are counted in their callbacks. If one never answers, the 30 s wait below
        // simply ends, and that client runs its rounds with an empty token.
        c->api->signIn(QStringLiteral("client%1@bench.local").arg(i), [c, &signedIn](const QString& token) {
            c->token = token;
            ++signedIn;
        });
        sessionClients.push_back(std::move(client));
    }
    runUntil([&] { return signedIn == clients; }, 30000);
    // The CPU baseline and wall clock start after sign-in, so logins fall outside the measured
    // time.
    double cpu = cpuSeconds(pid);
    QElapsedTimer wall;
    wall.start();
    for (auto& client : sessionClients) {
        client->round();
    }
    const bool sessionsDone = runUntil(
        [&] {
            return std::all_of(sessionClients.begin(), sessionClients.end(),
                               [](auto& c) { return c->finished; });
        },
        120000);
    const double sessionWall = double(wall.elapsed()) / 1000;
    const double sessionCpu = cpuSeconds(pid) - cpu;
    std::map<QByteArray, std::vector<double>> all;
    int requests = 0;
    int failures = 0;
    for (auto& client : sessionClients) {
        for (auto& [kind, values] : client->api->latencies) {
            // Login latencies are left out of the request count and percentiles. Their failures
            // are still added to failures below, because Api counts every kind.
            if (kind != "login") {
                all[kind].insert(all[kind].end(), values.begin(), values.end());
                all["all"].insert(all["all"].end(), values.begin(), values.end());
                requests += int(values.size());
            }
        }
        failures += client->api->failures;
    }
    std::printf("sessions: %d clients x 5 rounds of start, 8 heartbeats, end%s\n", clients,
                sessionsDone ? "" : " (cut off by the deadline)");
    std::printf(
        "  %d requests in %.2f s: %.0f requests/s, %d failed; server CPU %.2f s (%.0f %% of a core)\n",
        requests, sessionWall, requests / sessionWall, failures, sessionCpu, 100 * sessionCpu / sessionWall);
    for (const auto& [kind, values] : all) {
        std::printf("  %-18s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", kind.constData(),
                    percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0));
    }

    // Speech.
    struct Stream {
        std::unique_ptr<Api> api;
        QString token;
        QString sessionId;
        QWebSocket socket;
        bool ready = false;
        int finals = 0;
    };
    std::vector<std::unique_ptr<Stream>> speech;
    int prepared = 0;
    for (int i = 0; i < streams; ++i) {
        auto stream = std::make_unique<Stream>();
        stream->api = std::make_unique<Api>(port);
        Stream* s = stream.get();
        s->api->signIn(QStringLiteral("speaker%1@bench.local").arg(i), [s, &prepared](const QString& token) {
            s->token = token;
            s->api->call("session-start", QStringLiteral("/functions/v1/session-start"), token, "{}",
                         [s, &prepared](int, const QJsonObject& json, const QNetworkReply*) {
                             s->sessionId = json.value(QLatin1String("session_id")).toString();
                             ++prepared;
                         });
        });
        QObject::connect(&s->socket, &QWebSocket::textMessageReceived, [s](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            // ready latches once any message of type "ready" arrives; finals counts every message
            // with is_final set.
            s->ready = s->ready || message.value(QLatin1String("type")) == QLatin1String("ready");
            s->finals += message.value(QLatin1String("is_final")).toBool() ? 1 : 0;
        });
        speech.push_back(std::move(stream));
    }
    runUntil([&] { return prepared == streams; }, 30000);
    for (auto& s : speech) {
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/stt?provider=scripted").arg(port)));
        request.setRawHeader("Authorization", "Bearer " + s->token.toLatin1());
        // The socket is tied to the session started during preparation through this header.
        request.setRawHeader("x-session-id", s->sessionId.toLatin1());
        s->socket.open(request);
    }
    runUntil([&] { return std::all_of(speech.begin(), speech.end(), [](auto& s) { return s->ready; }); },
             30000);
    // Two copies of the 2.5 s clip are 160000 bytes, 5 s of audio, with two tones, so each stream
    // expects two final transcripts.
    const QByteArray audio = toneThenSilence().repeated(2); // 5 s
    cpu = cpuSeconds(pid);
    wall.restart();
    qsizetype offset = 0;
    QTimer pace;
    pace.setInterval(100);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        for (auto& s : speech) {
            // Each tick sends 3200 bytes, which is 1600 samples or 100 ms, to every stream, so
            // audio arrives in real time. 160000 / 3200 makes 50 ticks, after which the timer
            // stops itself.
            s->socket.sendBinaryMessage(audio.mid(offset, 3200));
        }
        offset += 3200;
        if (offset >= audio.size()) {
            pace.stop();
        }
    });
    pace.start();
    // The measured wall time includes the wait for finals after the last frame, up to a 30 s
    // deadline.
    runUntil(
        [&] {
            return !pace.isActive() &&
                   std::all_of(speech.begin(), speech.end(), [](auto& s) { return s->finals >= 2; });
        },
        30000);
    const double speechWall = double(wall.elapsed()) / 1000;
    const double speechCpu = cpuSeconds(pid) - cpu;
    int finals = 0;
    for (auto& s : speech) {
        finals += s->finals;
    }
    std::printf("speech: %d streams, %.1f s of audio each in 100 ms frames, real time\n", streams,
                double(audio.size()) / 32000);
    std::printf("  %d of %d final transcripts; server CPU %.2f s over %.2f s (%.1f %% of a core)\n", finals,
                2 * streams, speechCpu, speechWall, 100 * speechCpu / speechWall);
    for (auto& s : speech) {
        s->socket.close();
    }

    // Quota: 10 sessions of the free demo account (30 minutes) at once; a metered minute is a second.
    Api quota(port);
    QString token;
    quota.signIn(QStringLiteral("free@bench.local"), [&](const QString& t) { token = t; });
    runUntil([&] { return !token.isEmpty(); }, 10000);
    QStringList ids;
    for (int i = 0; i < 10; ++i) {
        quota.call("session-start", QStringLiteral("/functions/v1/session-start"), token, "{}",
                   [&](int, const QJsonObject& json, const QNetworkReply*) {
                       ids << json.value(QLatin1String("session_id")).toString();
                   });
    }
    runUntil([&] { return ids.size() == 10; }, 10000);
    int forceEnded = 0;
    QTimer beats;
    beats.setInterval(500);
    // Every 500 ms each of the 10 sessions gets a heartbeat, whether or not earlier ones have been
    // answered.
    QObject::connect(&beats, &QTimer::timeout, [&] {
        for (const QString& id : std::as_const(ids)) {
            quota.call("session-heartbeat", QStringLiteral("/functions/v1/session-heartbeat"), token,
                       Api::sessionBody(id), [&](int, const QJsonObject& json, const QNetworkReply*) {
                           // This counts replies, not sessions, so a session reported on several
                           // heartbeats counts more than once. The wait therefore uses >= 10, and
                           // the printout caps the figure at 10.
                           forceEnded += json.value(QLatin1String("force_ended")).toBool() ? 1 : 0;
                       });
        }
    });
    beats.start();
    wall.restart();
    runUntil([&] { return forceEnded >= 10; }, 20000);
    beats.stop();
    const double quotaWall = double(wall.elapsed()) / 1000;
    qint64 charged = 0;
    qint64 activeSeconds = 0;
    int ended = 0;
    for (const QString& id : std::as_const(ids)) {
        quota.call("session-end", QStringLiteral("/functions/v1/session-end"), token, Api::sessionBody(id),
                   [&](int, const QJsonObject& json, const QNetworkReply*) {
                       // toInteger gives 0 when a field is missing, so a reply without these
                       // fields adds nothing.
                       charged += json.value(QLatin1String("used_minutes_delta")).toInteger();
                       activeSeconds += json.value(QLatin1String("active_seconds")).toInteger();
                       ++ended;
                   });
    }
    runUntil([&] { return ended == 10; }, 10000);
    std::printf("quota: 10 parallel sessions of a 30-minute account: all ended by the server after %.1f s "
                "(%d seen); charged %lld minutes for %lld s of active time\n",
                quotaWall, std::min(forceEnded, 10), static_cast<long long>(charged),
                static_cast<long long>(activeSeconds));

    devstack.terminate();
    devstack.waitForFinished(10000);
    // The exit code reflects only the sessions phase: whether it finished before its deadline and
    // whether any of its requests, logins included, failed.
    return sessionsDone && failures == 0 ? 0 : 1;
}
