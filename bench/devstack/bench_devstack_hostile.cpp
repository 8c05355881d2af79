// Clients that do not play fair against the velnor-devstack executable over loopback, one bounded
// phase per abuse, while a well-behaved client asks for its billing status four times a second:
//   slow heads       224 connections (the connection budget of 256 files) sending one byte of a
//                    request head every 3 s; first, as the server counts every WebSocket it has
//                    handed over against that budget;
//   audio flood      speech streams that send audio as fast as the socket takes it, reconnecting;
//   stream cap       more speech streams of one session than it may have;
//   unread replies   42 MB of pipelined requests on a connection that never reads;
//   unread pongs     100 MB of WebSocket pings on a stream that never reads;
//   early bodies     50 unauthenticated 4 MiB uploads to /qa/solve;
//   metering         audio and questions for a paused session, a stream without heartbeats;
//   protocol         a 200 KiB WebSocket frame, HEAD, a malformed chunk, a half-close, a forged log line
//                    and a flood of bad requests.
// The devstack runs with 256 open files (soft and hard). Prints, per phase, the devstack's peak RSS,
// its RSS 2 s after the phase, and how the well-behaved client fared. Under 3 minutes in all.
//   bench_devstack_hostile [DEVSTACK_EXECUTABLE]   (another build of it, to compare)
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
// The key is passed to the devstack with --anon-key in main and sent back as the apikey header by
// bearer(), so both sides use the same value.
const QByteArray kAnonKey = "bench-anon-key";
// Stays zero until main parses the port from the devstack's output; connectTo reads it, so no
// connection may be made before that.
quint16 g_port = 0;

// Measured on the steady clock, so every phase timer and probe duration ignores wall-clock
// changes.
qint64 msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Blocking TCP connect to the devstack on loopback; returns a descriptor the caller owns and must
// close, or -1.
int connectTo()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{5, 0}; // a connect the server does not take fails after 5 s
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(g_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket() and a refused or timed-out connect both end here; a socket that was
    // created is closed first, so a failure never keeps a descriptor.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Loops because send may take only part of the data; an error or a zero write returns false with
// part of it sent. MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
// SIGPIPE that would end the bench.
bool sendAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

// Sends what the socket takes now; the number of bytes, or -1 when the connection is gone.
qsizetype sendSome(int fd, const char* data, qsizetype size)
{
    // MSG_DONTWAIT keeps this call from blocking even on a blocking socket; a full send buffer
    // gives 0, which callers read as "try later", not as a close.
    const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    return n;
}

// Reads what is there without waiting; false when the peer has closed or reset the connection.
bool drain(int fd, QByteArray* into)
{
    // Everything read is appended to into, or dropped when into is null.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (into) {
                into->append(buffer, n);
            }
            continue;
        }
        // recv returning 0 (an orderly close) or a real error gives false; only
        // EAGAIN/EWOULDBLOCK, meaning the buffer is empty but the connection lives, gives true.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Reads until the peer closes, `until` has arrived, or timeoutMs passed.
QByteArray readFor(int fd, int timeoutMs, const QByteArray& until = {})
{
    QByteArray got;
    const auto start = Clock::now();
    char buffer[65536];
    // until is searched in all that has arrived so far, so a marker split across two reads is
    // still found.
    while (msSince(start) < timeoutMs && (until.isEmpty() || !got.contains(until))) {
        pollfd p{fd, POLLIN, 0};
        // Waits only for the time left, and at least 1 ms, so poll never gets 0 (no wait) or a
        // negative (wait forever); a timeout or poll error ends the read.
        if (::poll(&p, 1, int(std::max<qint64>(1, timeoutMs - msSince(start)))) <= 0) {
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        got.append(buffer, n);
    }
    return got;
}

int statusOf(const QByteArray& answer)
{
    // In "HTTP/1.1 200 OK" the bytes at 9..11 are the code, giving 200; any other start, including
    // an empty answer, gives 0, which callers count as no answer.
    return answer.startsWith("HTTP/1.") ? answer.mid(9, 3).toInt() : 0;
}

// Left at status 0 with empty head and body when the connection or the send fails.
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// One request on a connection of its own ("Connection: close"), read to its end.
Answer request(const QByteArray& method, const QByteArray& path, const QByteArray& headers = {},
               const QByteArray& body = {}, int timeoutMs = 5000)
{
    Answer answer;
    const int fd = connectTo();
    if (fd < 0) {
        return answer;
    }
    // Connection: close asks the server to end the connection after its reply, so readFor can stop
    // at the close instead of waiting out timeoutMs; headers must already end each line with CRLF.
    QByteArray raw = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers;
    // A POST always carries Content-Length, 0 for an empty body; other methods carry it only when
    // they have a body.
    if (!body.isEmpty() || method == "POST") {
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    raw += "\r\n" + body;
    if (sendAll(fd, raw)) {
        const QByteArray got = readFor(fd, timeoutMs);
        const qsizetype end = got.indexOf("\r\n\r\n");
        answer.status = statusOf(got);
        answer.head = got.left(end);
        // Without a blank line the body stays empty.
        answer.body = end < 0 ? QByteArray() : got.mid(end + 4);
    }
    ::close(fd);
    return answer;
}

// Two complete header lines, meant to be put in front of the other headers of a request.
QByteArray bearer(const QString& token)
{
    return "apikey: " + kAnonKey + "\r\nAuthorization: Bearer " + token.toLatin1() + "\r\n";
}

// The token is taken from the response head, not the body: the first access_token= value up to &,
// CR or LF, percent-decoded; an empty string when there is none, which main treats as a failed
// sign-in.
QString signIn(const QString& email)
{
    const Answer a = request("POST", "/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                             "email=" + QUrl::toPercentEncoding(email));
    const auto match =
        QRegularExpression(QStringLiteral("access_token=([^&\\r\\n]+)")).match(QString::fromLatin1(a.head));
    return match.hasMatch() ? QUrl::fromPercentEncoding(match.captured(1).toLatin1()) : QString();
}

// Posts {} or {"session_id":"..."} to a function endpoint; the HTTP status is put into the
// returned object under "status", over any field of that name, and a body that is not a JSON
// object leaves only that field.
QJsonObject function(const QString& name, const QString& token, const QString& sessionId = {})
{
    const QByteArray body =
        sessionId.isEmpty() ? QByteArray("{}") : "{\"session_id\":\"" + sessionId.toLatin1() + "\"}";
    const Answer a = request("POST", "/functions/v1/" + name.toLatin1(),
                             bearer(token) + "Content-Type: application/json\r\n", body);
    QJsonObject json = QJsonDocument::fromJson(a.body).object();
    json.insert(QStringLiteral("status"), a.status);
    return json;
}

// Empty when the reply has no session_id.
QString startSession(const QString& token)
{
    return function(QStringLiteral("session-start"), token).value(QLatin1String("session_id")).toString();
}

// A client WebSocket frame, masked with a zero key (the payload goes as it is).
QByteArray wsFrame(quint8 opcode, const QByteArray& payload)
{
    // The first byte sets FIN plus the opcode (0x2 binary and 0x9 ping below); every length byte
    // has the mask bit set, as a client frame needs. A 125-byte ping fits the one-byte length, a
    // 32,000-byte second of tone takes 126 and 16 bits, and the 200 KiB frame takes 127 and 64
    // bits.
    QByteArray frame(1, char(0x80 | opcode));
    const qsizetype n = payload.size();
    if (n <= 125) {
        frame += char(0x80 | n);
    } else if (n <= 0xffff) {
        frame += char(0x80 | 126);
        frame += char(n >> 8);
        frame += char(n & 0xff);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += char((quint64(n) >> shift) & 0xff);
        }
    }
    return frame + QByteArray(4, '\0') + payload;
}

// Opens a speech stream; the socket once "ready" came, else -1 (*refusal: what came instead).
int openStream(const QString& token, const QString& sessionId, const QByteArray& provider,
               QByteArray* refusal = nullptr)
{
    const int fd = connectTo();
    if (fd < 0) {
        return -1;
    }
    // The provider goes in the query and the session in the x-session-id header, with the token
    // headers from bearer().
    sendAll(fd, "GET /stt?provider=" + provider +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                    bearer(token) + "x-session-id: " + sessionId.toLatin1() + "\r\n\r\n");
    // Waits up to 5 s for the start of a JSON "type" field, then up to 200 ms more for a closing
    // brace, so the first message, ready or an error, is whole even when it arrives in pieces.
    QByteArray got = readFor(fd, 5000, "\"type\":\"");
    got += readFor(fd, 200, "}");
    // Anything without "ready", such as an HTTP refusal or an error message, is handed to refusal
    // and the socket is closed.
    if (!got.contains("\"ready\"")) {
        if (refusal) {
            *refusal = got;
        }
        ::close(fd);
        return -1;
    }
    return fd;
}

// 16-bit little-endian mono PCM at 16 kHz, a 440 Hz tone at 0.3 of full scale; ms × 16 samples of
// 2 bytes, so tone(1000) is 32,000 bytes, the divisor used for seconds of audio in the audio
// flood.
QByteArray tone(int ms)
{
    QByteArray pcm;
    for (int i = 0; i < ms * 16; ++i) {
        const auto s = qint16(std::lround(0.3 * 32767 * std::sin(2 * M_PI * 440 * i / 16000.0)));
        pcm.append(char(s & 0xff)).append(char((s >> 8) & 0xff));
    }
    return pcm;
}

// Reads a line such as "VmRSS:  123456 kB" from /proc and returns the number in kB; 0 when the
// process or the field is gone.
qint64 rssKb(qint64 pid, const char* field = "VmRSS:")
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            // Skips the field name, trims the padding and keeps the first word, dropping the "kB"
            // unit.
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

// Samples the devstack's RSS and asks for a billing status four times a second, on threads of
// their own, so that a phase stuck in a blocking call does not stop them.
struct Watch {
    qint64 pid = 0;
    // The prober's own sign-in, separate from the token used by the phases, so the probes run on
    // an account the phases never touch.
    QString token;
    std::atomic<bool> running{true};
    // The highest RSS seen since the last reset(), raised by compare-exchange because reset()
    // writes it from the main thread while the sampler runs.
    std::atomic<qint64> peakKb{0};
    std::atomic<int> probesOk{0};
    std::atomic<int> probesFailed{0};
    // Includes failed probes, so a probe that hits the 5 s request timeout shows as about 5,000
    // ms.
    std::atomic<qint64> probeMaxMs{0};
    std::thread sampler;
    std::thread prober;

    void start()
    {
        sampler = std::thread([this] {
            while (running) {
                const qint64 kb = rssKb(pid);
                qint64 peak = peakKb;
                // compare_exchange_weak reloads peak when it fails, so the loop ends once the
                // stored value is already at least kb or the store succeeds.
                while (kb > peak && !peakKb.compare_exchange_weak(peak, kb)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        prober = std::thread([this] {
            while (running) {
                const auto start = Clock::now();
                const Answer a = request("GET", "/functions/v1/billing-status", bearer(token), {}, 5000);
                const qint64 ms = msSince(start);
                (a.status == 200 ? probesOk : probesFailed)++;
                qint64 max = probeMaxMs;
                while (ms > max && !probeMaxMs.compare_exchange_weak(max, ms)) {
                }
                // Sleeps the rest of a 250 ms slot, so probes start about four times a second; a
                // probe that took longer is followed at once by the next.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::max<qint64>(0, 250 - ms)));
            }
        });
    }
    // Must run once after start() and before the Watch is destroyed, since destroying a joinable
    // std::thread ends the program; the join may wait for a probe in flight, up to its 5 s
    // timeout.
    void stop()
    {
        running = false;
        sampler.join();
        prober.join();
    }
    // The peak starts from the current RSS rather than 0, so a phase's peak is never below its
    // starting level; a probe already in flight is counted in the new phase.
    void reset()
    {
        peakKb = rssKb(pid);
        probesOk = 0;
        probesFailed = 0;
        probeMaxMs = 0;
    }
};

// Sessions kept alive with heartbeats while the phases run.
struct Keeper {
    // Replaced as a whole by the phases that need heartbeats.
    std::vector<std::pair<QString, QString>> sessions; // token, session
    Clock::time_point last = Clock::now();
    // Does nothing until 3 s have passed since the last beat (or since construction), keeping
    // sessions well inside the --session-timeout of 10 s given in main; the heartbeat replies are
    // ignored.
    void beat()
    {
        if (msSince(last) < 3000) {
            return;
        }
        last = Clock::now();
        for (const auto& [token, id] : sessions) {
            function(QStringLiteral("session-heartbeat"), token, id);
        }
    }
};

// Converts kB to MB with one decimal, e.g. 153600 kB gives "150.0 MB".
QString mb(qint64 kb)
{
    return QString::number(double(kb) / 1024.0, 'f', 1) + QStringLiteral(" MB");
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("devstack.log"));
    QProcess devstack;
    // The devstack's stderr goes to this file, which the protocol phase measures and searches.
    devstack.setStandardErrorFile(logPath);
    // Runs in the child between fork and exec, so only the devstack gets the 256-file limit, soft
    // and hard alike.
    devstack.setChildProcessModifier([] {
        const rlimit files{256, 256};
        ::setrlimit(RLIMIT_NOFILE, &files);
    });
    // argv[1] replaces the default executable; port 0 lets the system choose a free port, and the
    // 10 s session timeout is what the metering phase runs against.
    devstack.start(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELNOR_DEVSTACK_EXE),
                   {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"),
                    QStringLiteral(":memory:"), QStringLiteral("--anon-key"), QString::fromLatin1(kAnonKey),
                    QStringLiteral("--session-timeout"), QStringLiteral("10")});
    QByteArray out;
    // Output is accumulated, so a "listening on port N" line split across reads still matches;
    // each wait may take up to 15 s, and a wait that times out ends the loop with g_port still 0.
    while (g_port == 0 && devstack.waitForReadyRead(15000)) {
        out += devstack.readAllStandardOutput();
        const auto match =
            QRegularExpression(QStringLiteral("listening on port (\\d+)")).match(QString::fromUtf8(out));
        g_port = match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }
    if (g_port == 0) {
        std::fprintf(stderr, "the devstack did not start\n");
        return 1;
    }
    const auto benchStart = Clock::now();
    Watch watch;
    watch.pid = devstack.processId();
    watch.token = signIn(QStringLiteral("probe@bench.local"));
    const QString token = signIn(QStringLiteral("hostile@bench.local"));
    if (watch.token.isEmpty() || token.isEmpty()) {
        std::fprintf(stderr, "signing in failed\n");
        return 1;
    }
    // Lets the devstack settle before its idle RSS is read.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const qint64 idleKb = rssKb(watch.pid);
    watch.start();
    Keeper keeper;

    std::printf("| phase | what the hostile side did | what the server did | peak RSS | RSS 2 s after | "
                "normal requests (ok / failed, slowest) |\n|---|---|---|---|---|---|\n");
    std::printf("| idle | — | — | %s | — | — |\n", qPrintable(mb(idleKb)));
    // run returns what the hostile side did and what the server did. The counters are read right
    // after run and before the 2 s pause, so that pause adds nothing to the phase's peak or
    // probes; only the second RSS reading comes after it.
    const auto phase = [&](const char* name, const std::function<QPair<QString, QString>()>& run) {
        watch.reset();
        const auto [did, answered] = run();
        const qint64 peak = watch.peakKb;
        const int ok = watch.probesOk;
        const int failed = watch.probesFailed;
        const qint64 slowest = watch.probeMaxMs;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::printf("| %s | %s | %s | %s | %s | %d / %d, %lld ms |\n", name, qPrintable(did),
                    qPrintable(answered), qPrintable(mb(peak)), qPrintable(mb(rssKb(watch.pid))), ok, failed,
                    qlonglong(slowest));
        std::fflush(stdout);
    };

    phase("slow heads", [&] {
        // The head has no blank line at its end, so it never forms a whole request; each round
        // sends one more byte of it, cycling through it with sentBytes % head.size().
        const QByteArray head = "GET /help HTTP/1.1\r\nHost: b\r\n";
        std::vector<int> fds;
        // Connections that fail are skipped, so fds.size() may be below 224.
        for (int i = 0; i < 224; ++i) {
            const int fd = connectTo();
            if (fd >= 0) {
                setNonBlocking(fd);
                fds.push_back(fd);
            }
        }
        int sentBytes = 0;
        int cut = 0;
        const auto start = Clock::now();
        // Rounds start at about 0, 3, 6 and 9 s, so each connection sends 4 bytes before the 12 s
        // are up.
        while (msSince(start) < 12000) {
            for (int& fd : fds) {
                // A connection counts as cut when the send fails or drain sees a close or reset; a
                // full buffer (0) does not. Cut descriptors are set to -1 so later rounds and the
                // final close skip them.
                if (fd >= 0 && (sendSome(fd, head.constData() + sentBytes % head.size(), 1) < 0 ||
                                !drain(fd, nullptr))) {
                    ::close(fd);
                    fd = -1;
                    ++cut;
                }
            }
            ++sentBytes;
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return qMakePair(
            QStringLiteral("%1 connections (of 256 files), one byte each every 3 s for 12 s").arg(fds.size()),
            QStringLiteral("%1 cut off by the server").arg(cut));
    });

    // Speech streams that send audio as fast as the socket takes it, 1 s per frame, and come back
    // when they are closed.
    phase("audio flood", [&] {
        // offset is the position inside the current frame, so a partial send resumes mid-frame and
        // frames stay whole on the wire; closedAt is also set at each open attempt, so it paces
        // retries.
        struct Stream {
            QString session;
            int fd = -1;
            QByteArray got;
            qsizetype offset = 0;
            Clock::time_point closedAt{};
        };
        const QString a = startSession(token);
        const QString b = startSession(token);
        // Two sessions with two streams each; beat() keeps both alive through the 12 s.
        keeper.sessions = {{token, a}, {token, b}};
        std::vector<Stream> streams(4);
        for (size_t i = 0; i < streams.size(); ++i) {
            streams[i].session = i < 2 ? a : b;
        }
        // 1 s of audio per frame: 32,000 payload bytes plus 8 of header and mask.
        const QByteArray frame = wsFrame(0x2, tone(1000));
        qint64 sent = 0;
        int opened = 0, backlog = 0, otherCloses = 0;
        const auto start = Clock::now();
        while (msSince(start) < 12000) {
            keeper.beat();
            for (Stream& s : streams) {
                if (s.fd < 0) {
                    if (msSince(s.closedAt) < 500) {
                        continue; // back half a second after a close
                    }
                    // Set before the attempt, so a refused open also waits 500 ms before the next
                    // one.
                    s.closedAt = Clock::now();
                    s.fd = openStream(token, s.session, "pocketsphinx");
                    if (s.fd < 0) {
                        continue;
                    }
                    setNonBlocking(s.fd);
                    ++opened;
                    s.got.clear();
                    s.offset = 0;
                }
                const qsizetype n = sendSome(s.fd, frame.constData() + s.offset, frame.size() - s.offset);
                sent += std::max<qsizetype>(0, n);
                // After an error the offset goes back to 0, so a new stream starts on a frame
                // boundary; otherwise it wraps at the frame size, e.g. 20,000 then 12,008 bytes of
                // the 32,008-byte frame bring it back to 0.
                s.offset = n < 0 ? 0 : (s.offset + n) % frame.size();
                // The close is put down to AUDIO_BACKLOG when that text is anywhere in what this
                // stream has read since it opened.
                if (n < 0 || !drain(s.fd, &s.got)) {
                    (s.got.contains("AUDIO_BACKLOG") ? backlog : otherCloses)++;
                    ::close(s.fd);
                    s.fd = -1;
                    s.closedAt = Clock::now();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (Stream& s : streams) {
            if (s.fd >= 0) {
                ::close(s.fd);
            }
        }
        // Integer division by 32,000 bytes per second of audio; the 8 header bytes of each frame
        // are counted too.
        return qMakePair(
            QStringLiteral("4 pocketsphinx streams of 2 sessions, 12 s: %1 s of audio written, %2 "
                           "streams opened")
                .arg(sent / 32000)
                .arg(opened),
            QStringLiteral("%1 closed with AUDIO_BACKLOG, %2 otherwise").arg(backlog).arg(otherCloses));
    });

    // The 12 opens are made one after another on one session, and each stays open, so every later
    // attempt counts against the cap; a failure without TOO_MANY_STREAMS in its reply counts
    // neither as opened nor as refused.
    phase("stream cap", [&] {
        const QString s = startSession(token);
        std::vector<int> open;
        int refused = 0;
        for (int i = 0; i < 12; ++i) {
            QByteArray refusal;
            const int fd = openStream(token, s, "scripted", &refusal);
            if (fd >= 0) {
                open.push_back(fd);
            } else {
                refused += refusal.contains("TOO_MANY_STREAMS") ? 1 : 0;
            }
        }
        for (int fd : open) {
            ::close(fd);
        }
        function(QStringLiteral("session-end"), token, s);
        return qMakePair(
            QStringLiteral("12 streams of one session"),
            QStringLiteral("%1 opened, %2 refused TOO_MANY_STREAMS").arg(open.size()).arg(refused));
    });

    // Writes whole copies of a request (or frame) that the server never gets read back, as fast as it takes
    // them, until limit bytes, 12 s or the server's close; says what went in and what the server did.
    const auto floodUnread = [&](int fd, const QByteArray& unit, qint64 limit, const QString& what,
                                 const std::function<void()>& meanwhile) {
        // Also reached when connectTo or openStream returned -1.
        if (fd < 0) {
            return qMakePair(what + QStringLiteral(": no connection"), QStringLiteral("—"));
        }
        setNonBlocking(fd);
        QByteArray chunk;
        // Packs as many copies of unit as fit in 64 KiB, e.g. 500 copies of the 131-byte ping
        // frame, 65,500 bytes.
        while (chunk.size() + unit.size() <= 65536) {
            chunk += unit;
        }
        qint64 sent = 0;
        bool cut = false;
        const auto start = Clock::now();
        // Ends at limit bytes, at 12 s, or at a send error (cut); "kept it open" only means no
        // error was seen in that time.
        while (sent < limit && msSince(start) < 12000) {
            // Called each round, so a stream phase can keep heartbeats going during the flood.
            meanwhile();
            const qsizetype n = sendSome(fd, chunk.constData(), chunk.size());
            if (n < 0) {
                cut = true;
                break;
            }
            sent += n;
            if (n == 0) {
                // The socket is full; a short pause keeps the loop from spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        const qint64 tookMs = msSince(start);
        ::close(fd);
        return qMakePair(QStringLiteral("%1: %2 MB taken in %3 s")
                             .arg(what)
                             .arg(double(sent) / 1e6, 0, 'f', 1)
                             .arg(double(tookMs) / 1000, 0, 'f', 1),
                         cut ? QStringLiteral("closed the connection") : QStringLiteral("kept it open"));
    };

    phase("unread replies", [&] {
        return floodUnread(connectTo(), "GET /help HTTP/1.1\r\nHost: b\r\n\r\n", 42'000'000,
                           QStringLiteral("pipelined GET /help, never read"), [] {});
    });

    phase("unread pongs", [&] {
        const QString s = startSession(token);
        keeper.sessions = {{token, s}};
        const auto result =
            floodUnread(openStream(token, s, "scripted"), wsFrame(0x9, QByteArray(125, 'p')), 100'000'000,
                        QStringLiteral("125-byte pings on /stt, never read"), [&] { keeper.beat(); });
        function(QStringLiteral("session-end"), token, s);
        return result;
    });

    phase("early bodies", [&] {
        // 4,194,304 bytes promised by each upload's Content-Length.
        constexpr qint64 kBody = 4 * 1024 * 1024;
        struct Upload {
            int fd = -1;
            qint64 sent = 0;
            QByteArray got;
        };
        std::vector<Upload> uploads(50);
        for (Upload& u : uploads) {
            u.fd = connectTo();
            if (u.fd >= 0) {
                // Only the head goes here; the body follows in the loop below, 64 KiB at a time.
                sendAll(u.fd, "POST /qa/solve HTTP/1.1\r\nHost: b\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                                  QByteArray::number(kBody) + "\r\n\r\n");
                setNonBlocking(u.fd);
            }
        }
        const QByteArray chunk(65536, 'a');
        int early = 0;
        qint64 total = 0;
        const auto start = Clock::now();
        bool busy = true;
        while (busy && msSince(start) < 12000) {
            busy = false;
            for (Upload& u : uploads) {
                if (u.fd < 0) {
                    continue;
                }
                // An upload keeps sending only while it is open, unfinished and has had no reply;
                // otherwise it is closed and its bytes added to total.
                const bool open = drain(u.fd, &u.got);
                if (u.sent < kBody && open && u.got.isEmpty()) {
                    const qsizetype n =
                        sendSome(u.fd, chunk.constData(), std::min<qint64>(chunk.size(), kBody - u.sent));
                    u.sent += std::max<qsizetype>(0, n);
                    // The loop goes on while at least one upload made a send without error this
                    // round; once all are closed it ends before 12 s.
                    busy = busy || n >= 0;
                } else {
                    // Early means a reply arrived before the body was all sent; a close with no
                    // reply is not counted.
                    early += u.sent < kBody && !u.got.isEmpty() ? 1 : 0;
                    total += u.sent;
                    ::close(u.fd);
                    u.fd = -1;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (Upload& u : uploads) {
            if (u.fd >= 0) {
                total += u.sent;
                ::close(u.fd);
            }
        }
        return qMakePair(
            QStringLiteral("50 × POST /qa/solve, Content-Length 4 MiB, no token: %1 MB of body sent")
                .arg(double(total) / 1e6, 0, 'f', 1),
            QStringLiteral("%1 answered before their body was all sent").arg(early));
    });

    phase("metering", [&] {
        // A paused session: audio and questions.
        const QString paused = startSession(token);
        // The stream is opened before the pause, so the pause has to stop an open stream rather
        // than refuse a new one.
        const int fd = openStream(token, paused, "scripted");
        function(QStringLiteral("session-pause"), token, paused);
        const QByteArray speech = tone(5000);
        // 5 s of tone is 160,000 bytes, sent as 50 frames of 3,200 bytes (100 ms each).
        for (qsizetype offset = 0; offset < speech.size(); offset += 3200) {
            sendAll(fd, wsFrame(0x2, speech.mid(offset, 3200)));
        }
        // Whatever the server sends within 5 s is searched below for SESSION_PAUSED.
        const QByteArray streamEnd = readFor(fd, 5000);
        ::close(fd);
        int refusedAnswers = 0;
        // Nine solves on the paused session; only a 409 counts as refused.
        for (int i = 0; i < 9; ++i) {
            const QByteArray body = "{\"session_id\":\"" + paused.toLatin1() +
                                    "\",\"input_type\":\"text\",\"context\":\"what is a mutex?\"}";
            refusedAnswers +=
                request("POST", "/qa/solve", bearer(token) + "Content-Type: application/json\r\n", body)
                    .status == 409;
        }
        function(QStringLiteral("session-end"), token, paused);
        // A stream without heartbeats, in real time, until the server ends its session.
        const QString silent = startSession(token);
        // No beat() is called in this phase and keeper does not hold this session, so it gets no
        // heartbeats.
        const int stream = openStream(token, silent, "scripted");
        setNonBlocking(stream);
        // A 100 ms frame about every 100 ms keeps roughly real time; the loop ends at 25 s, at a
        // send error or when the server closes, so servedMs shows when the 10 s session timeout
        // took effect.
        const QByteArray frame = wsFrame(0x2, tone(100));
        const auto start = Clock::now();
        while (msSince(start) < 25000 && sendSome(stream, frame.constData(), frame.size()) >= 0 &&
               drain(stream, nullptr)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const qint64 servedMs = msSince(start);
        ::close(stream);
        // Its reply holds used_minutes_delta and active_seconds, reported below.
        const QJsonObject end = function(QStringLiteral("session-end"), token, silent);
        return qMakePair(
            QStringLiteral("5 s of audio and 9 solves for a paused session; a stream with no heartbeats "
                           "(--session-timeout 10)"),
            QStringLiteral("paused: %1, %2 of 9 solves refused 409; no heartbeats: cut off after %3 s, "
                           "charged %4 min for %5 active s")
                .arg(streamEnd.contains("SESSION_PAUSED") ? QStringLiteral("SESSION_PAUSED and a close")
                                                          : QStringLiteral("stream not refused"))
                .arg(refusedAnswers)
                .arg(double(servedMs) / 1000, 0, 'f', 1)
                .arg(end.value(QLatin1String("used_minutes_delta")).toInteger())
                .arg(end.value(QLatin1String("active_seconds")).toInteger()));
    });

    phase("protocol", [&] {
        QStringList seen;
        // A 200 KiB audio frame, then a ping: is the stream still served?
        const QString s = startSession(token);
        int fd = openStream(token, s, "scripted");
        // A ping's payload comes back in the pong, so finding the text shows the server kept
        // reading the stream after the large frame.
        sendAll(fd, wsFrame(0x2, QByteArray(200 * 1024, '\0')) + wsFrame(0x9, "are you there"));
        seen << (readFor(fd, 3000, "are you there").contains("are you there")
                     ? QStringLiteral("200 KiB frame: served")
                     : QStringLiteral("200 KiB frame: hung"));
        ::close(fd);
        function(QStringLiteral("session-end"), token, s);
        const Answer head = request("HEAD", "/help");
        seen << QStringLiteral("HEAD: %1 body bytes").arg(head.body.size());
        fd = connectTo();
        // The chunk-size line ends with a bare LF instead of CRLF; the status the server answers
        // with is reported, 0 when it sends none.
        sendAll(
            fd,
            "POST /qa/judge HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
            "5;x=1\nhello\r\n0\r\n\r\n");
        seen << QStringLiteral("bare LF in a chunk extension: %1").arg(statusOf(readFor(fd, 3000)));
        ::close(fd);
        fd = connectTo();
        sendAll(fd, "GET /help HTTP/1.1\r\nHost: b\r\n\r\n");
        ::shutdown(fd, SHUT_WR);
        seen << QStringLiteral("half-close: %1").arg(statusOf(readFor(fd, 3000)));
        ::close(fd);
        // %0A is a percent-encoded LF, so the path, once decoded, would put "forged-log-line" at
        // the start of a line; the log is searched for that below.
        request("GET", "/x%0Aforged-log-line");
        // A flood of requests the server refuses, one connection each.
        const qint64 logBefore = QFileInfo(logPath).size();
        int flood = 0;
        const auto start = Clock::now();
        while (msSince(start) < 8000) {
            fd = connectTo();
            if (fd < 0) {
                continue;
            }
            // The same path plus a header line without a colon.
            sendAll(fd, "GET /x%0Aforged-log-line HTTP/1.1\r\nHost: b\r\nbroken header\r\n\r\n");
            readFor(fd, 1000);
            ::close(fd);
            ++flood;
        }
        const qint64 logBytes = QFileInfo(logPath).size() - logBefore;
        QFile log(logPath);
        log.open(QIODevice::ReadOnly);
        const bool forged = log.readAll().contains("\nforged-log-line");
        seen << QStringLiteral("log line forged: %1")
                    .arg(forged ? QStringLiteral("yes") : QStringLiteral("no"));
        return qMakePair(
            QStringLiteral("see the next column; then %1 bad requests in 8 s").arg(flood),
            seen.join(QStringLiteral("; ")) +
                QStringLiteral("; log: %1 bytes per refused request").arg(flood ? logBytes / flood : 0));
    });

    // Stops the sampler and prober before the final readings, which then come after 3 s of quiet.
    watch.stop();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // VmHWM is the kernel's record of the devstack's highest RSS over its whole life, so it also
    // covers peaks the 20 ms sampler could miss.
    std::printf(
        "\nidle before: %s; after all phases (+3 s): %s; peak over the run (VmHWM): %s; %lld s in all\n",
        qPrintable(mb(idleKb)), qPrintable(mb(rssKb(watch.pid))), qPrintable(mb(rssKb(watch.pid, "VmHWM:"))),
        qlonglong(msSince(benchStart) / 1000));
    // On Unix terminate() sends SIGTERM; waits up to 5 s for the devstack to exit.
    devstack.terminate();
    devstack.waitForFinished(5000);
    return 0;
}
