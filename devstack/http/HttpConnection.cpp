/*
 * Reads HTTP/1.1 and HTTP/1.0 requests from one TCP socket as a state machine and hands each
 * complete request to the server. process loops over the current state. Head parses the request
 * head. Body reads a Content-Length body, and ChunkSize, ChunkData, ChunkEnd and Trailer read a
 * chunked one. dispatch then moves to Replying until the HttpStream reports finished, after which
 * the connection either returns to Head or closes. Malformed or oversized input gets a JSON error
 * from reject, and closeAfterWriting shuts the sending side once the answer is written. A
 * WebSocket upgrade hands the socket over to the server.
 */
#include "http/HttpConnection.h"

#include "DevstackLog.h"
#include "http/HttpLimits.h"
#include "http/HttpLog.h"
#include "http/HttpServer.h"
#include "http/HttpStream.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <sys/socket.h>

namespace velnor::devstack {

namespace {
// peek only sees buffered bytes, so this must exceed maxHead + 4, or a complete head could never
// be seen.
constexpr qint64 kSocketBuffer = 64 * 1024; // more than the longest head; bodies are read on
// The longest chunk-size line allowed, extensions included, not counting its CR LF.
constexpr qsizetype kMaxChunkLine = 1024;
// After closeAfterWriting, the socket is aborted this long afterwards, whatever is still unsent.
constexpr int kLingerMs = 2000;

bool isTokenChar(char c)
{
    static const QByteArray extra = QByteArrayLiteral("!#$%&'*+-.^_`|~");
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || extra.contains(c);
}

bool isToken(const QByteArray& text)
{
    // Empty text is not a token, so an empty method or header name fails.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isDigits(const QByteArray& text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Field values may hold visible characters, spaces and tabs, and bytes above 0x7f.
bool isFieldValue(const QByteArray& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Accepts tab, 0x20 to 0x7e and 0x80 to 0xff; other control bytes and DEL fail.
        return u == '\t' || (u >= 0x20 && u != 0x7f);
    });
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A chunk-size line: hex digits, then extensions ";name", ";name=token" or ';name="text"' with
// optional blanks around ";" and "=". The size, or none when the line is malformed.
std::optional<qint64> chunkSize(const QByteArray& line)
{
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && std::isxdigit(static_cast<unsigned char>(line[i])) != 0) {
        ++i;
    }
    // No digits fails. At most 15 hex digits keeps the value below 2^60, so the conversion cannot
    // overflow; for example, "1a" gives 26.
    if (i == 0 || i > 15) {
        return std::nullopt;
    }
    const qint64 size = line.first(i).toLongLong(nullptr, 16);
    const auto skipBlanks = [&] {
        while (i < n && isBlank(line[i])) {
            ++i;
        }
    };
    const auto token = [&] {
        const qsizetype start = i;
        while (i < n && isTokenChar(line[i])) {
            ++i;
        }
        return i > start;
    };
    // Entered on the opening quote. Returns true with i just past the closing quote, and false
    // when the text is unterminated or holds a control byte.
    const auto quotedText = [&] {
        for (++i; i < n; ++i) {
            auto u = static_cast<unsigned char>(line[i]);
            if (u == '"') {
                ++i;
                return true;
            }
            // A backslash makes the next byte literal, even a quote; a backslash at the very end
            // reaches i >= n and fails.
            if (u == '\\' && ++i < n) {
                u = static_cast<unsigned char>(line[i]);
            }
            if (i >= n || (u < 0x20 && u != '\t') || u == 0x7f) {
                return false;
            }
        }
        return false;
    };
    // For example, "1A;x=y ; z" gives 26, while "1A x" fails because the blanks are followed by
    // 'x' instead of ';'.
    for (;;) {
        skipBlanks();
        if (i == n) {
            return size;
        }
        if (line[i] != ';') {
            return std::nullopt;
        }
        ++i;
        skipBlanks();
        if (!token()) {
            return std::nullopt;
        }
        skipBlanks();
        if (i < n && line[i] == '=') {
            ++i;
            skipBlanks();
            // A value opening with a quote must be quoted text, otherwise a token; an "=" with
            // nothing after it fails.
            if (!(i < n && line[i] == '"' ? quotedText() : token())) {
                return std::nullopt;
            }
        }
    }
}

// A header or trailer line: a token name, a colon, a value of visible characters and blanks.
bool isFieldLine(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    // A missing colon or an empty name fails. The value is not trimmed, but blanks pass
    // isFieldValue.
    if (colon <= 0 || !isToken(line.first(colon))) {
        return false;
    }
    return isFieldValue(line.mid(colon + 1));
}

// Turns the kernel-to-socket reading of a connection on or off. QTcpSocket reads on its own as
// data comes, and when it reads the end of the peer's stream it closes the whole socket, unsent
// replies with it; so reading waits while anything is to be sent. Its read notifier is the
// switch (QAbstractSocket re-enables it itself whenever its buffer is read from).
void setReadingFromPeer(QTcpSocket* socket, bool reading)
{
    for (QSocketNotifier* notifier : socket->findChildren<QSocketNotifier*>()) {
        if (notifier->type() == QSocketNotifier::Read && notifier->isEnabled() != reading) {
            notifier->setEnabled(reading);
        }
    }
}

// The comma-separated, lower-cased list items of a header value.
QList<QByteArray> listItems(const QByteArray& value)
{
    QList<QByteArray> items;
    for (const QByteArray& item : value.split(',')) {
        // Empty items, as in "a, ,b" or a trailing comma, are dropped; "Keep-Alive, Close" gives
        // keep-alive and close.
        if (const QByteArray trimmed = item.trimmed().toLower(); !trimmed.isEmpty()) {
            items << trimmed;
        }
    }
    return items;
}
} // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, HttpServer& server)
    : QObject(&server)
    , m_socket(socket)
    , m_server(server)
    , m_limits(server.limits())
{
    // The socket becomes a child, so it is deleted with the connection.
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kSocketBuffer);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(m_limits.idleTimeoutMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &HttpConnection::onIdleTimeout);
    m_lingerTimer.setSingleShot(true);
    // The abort ends the connection even when the peer never reads the answer or closes.
    connect(&m_lingerTimer, &QTimer::timeout, m_socket, &QTcpSocket::abort);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::onBytesWritten);
    // The peer's disconnect deletes the connection, and the destructor then removes it from the
    // server.
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_idleSince.start();
    m_requestSince.start();
    m_idleTimer.start();
    // Bytes that arrived before readyRead was connected would otherwise wait for the next
    // readyRead.
    process(); // what came with the connection
}

HttpConnection::~HttpConnection()
{
    if (m_socket) {
        // The socket is a child and is deleted after this body runs, so its signals are cut first.
        m_socket->disconnect(this);
    }
    m_server.forget(this);
}

bool HttpConnection::isIdle() const
{
    // Idle means waiting for a head with nothing buffered while still connected; a partly received
    // head is not idle.
    return m_state == State::Head && m_socket && m_socket->bytesAvailable() == 0 &&
           m_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpConnection::closeIdle()
{
    if (m_socket->bytesToWrite() == 0) {
        m_state = State::Closing;
        m_idleTimer.stop();
        m_socket->disconnectFromHost(); // nothing to send: the file is released at once
        return;
    }
    // Replies the peer never read wait here; the linger ends them.
    closeAfterWriting();
}

bool HttpConnection::isReadingRequest() const
{
    switch (m_state) {
    case State::Head:
        // In Head, a request only counts once its first byte came and bytes are still buffered;
        // the body and chunk states always count.
        return m_requestUnderWay && m_socket && m_socket->bytesAvailable() > 0;
    case State::Replying:
    case State::Closing:
        return false;
    default:
        return true;
    }
}

void HttpConnection::closeSlowRequest()
{
    reject(408, "request_timeout", QStringLiteral("The request did not arrive in time"));
}

void HttpConnection::onReadyRead()
{
    switch (m_state) {
    case State::Closing:
        // Bytes after a refusal are read and thrown away so they do not fill the read buffer.
        m_socket->readAll(); // dropped: the answer has been given
        updateReading();
        return;
    case State::Replying:
        updateReading(); // read on once the reply is out
        return;
    default:
        // The deadline runs from a request's first byte: the head, and then the whole request,
        // must arrive in time however the bytes are spread.
        if (!m_requestUnderWay) {
            m_requestUnderWay = true;
            m_requestSince.start();
            // The shorter of the head and idle timeouts bounds the head. startRequest then
            // restarts the timer with what is left of idleTimeoutMs since m_requestSince. For
            // example, with idle 30000 ms, head 10000 ms and a head that takes 4000 ms, the body
            // gets 26000 ms.
            m_idleTimer.start(std::min(m_limits.headTimeoutMs, m_limits.idleTimeoutMs));
        }
        process();
    }
}

void HttpConnection::onBytesWritten()
{
    // Once unsent replies drain to maxUnsent or below, the pause set in process is lifted and
    // pipelined requests are parsed again.
    if (m_paused && m_socket->bytesToWrite() <= m_limits.maxUnsent) {
        m_paused = false;
        process();
        return;
    }
    updateReading();
}

void HttpConnection::updateReading()
{
    if (m_socket) {
        // Reading is on only outside Replying and with nothing left to write, so a pipelined
        // request waits in the kernel until the reply is out.
        setReadingFromPeer(m_socket, m_state != State::Replying && m_socket->bytesToWrite() == 0);
    }
}

void HttpConnection::process()
{
    bool progress = true;
    // Each reader returns true when it made progress and more may follow. It returns false when it
    // waits for bytes or after dispatch or a refusal. m_socket becomes null after a WebSocket
    // hand-over, which ends the loop.
    while (progress && m_socket) {
        switch (m_state) {
        case State::Head:
            // A peer that sends requests but never reads the replies stops being read, which keeps
            // the write buffer from growing without bound.
            if (m_socket->bytesToWrite() > m_limits.maxUnsent) {
                if (!m_paused) {
                    m_paused = true;
                    qCInfo(lcDevstack).noquote() << "reading paused:" << m_socket->bytesToWrite()
                                                 << "bytes of replies not yet taken by the peer";
                }
                progress = false;
                break;
            }
            progress = readHead();
            break;
        case State::Body:
            progress = readBody();
            break;
        case State::ChunkSize:
        case State::ChunkData:
        case State::ChunkEnd:
        case State::Trailer:
            progress = readChunked();
            break;
        case State::Replying:
        case State::Closing:
            progress = false;
            break;
        }
    }
    updateReading();
}

bool HttpConnection::readHead()
{
    const qint64 available = m_socket->bytesAvailable();
    if (available == 0) {
        return false;
    }
    // Peeking consumes nothing until the whole head is in; the extra 4 bytes leave room for the CR
    // LF CR LF of a head exactly maxHead long.
    const QByteArray data = m_socket->peek(std::min<qint64>(available, m_limits.maxHead + 4));
    if (data.startsWith("\r\n")) {
        m_socket->skip(2); // an empty line before a request is allowed
        return true;
    }
    const qsizetype lineEnd = data.indexOf("\r\n");
    // The request line is measured up to its CR LF, or across the whole peek when none has come
    // yet, so an overlong line is refused before it ends.
    if ((lineEnd < 0 ? data.size() : lineEnd) > m_limits.maxRequestLine) {
        reject(414, "uri_too_long",
               QStringLiteral("The request line is longer than %1 bytes").arg(m_limits.maxRequestLine));
        return false;
    }
    const qsizetype end = data.indexOf("\r\n\r\n");
    // The head's length includes its blank-line terminator; with no terminator yet, more than
    // maxHead buffered bytes cannot fit.
    if (end < 0 ? data.size() > m_limits.maxHead : end + 4 > m_limits.maxHead) {
        reject(431, "headers_too_large",
               QStringLiteral("The request headers are longer than %1 bytes").arg(m_limits.maxHead));
        return false;
    }
    if (end < 0) {
        return false; // more to come
    }
    return startRequest(data.left(end), end + 4);
}

bool HttpConnection::startRequest(const QByteArray& head, qsizetype headSize)
{
    // Lines end in CR LF; a lone CR or LF, or a NUL, is not HTTP.
    QList<QByteArray> lines;
    // Splits only on CR LF; a lone CR or LF stays inside a line for the check below.
    for (qsizetype from = 0;;) {
        const qsizetype at = head.indexOf("\r\n", from);
        lines << head.mid(from, at < 0 ? -1 : at - from);
        if (at < 0) {
            break;
        }
        from = at + 2;
    }
    for (const QByteArray& line : lines) {
        if (line.contains('\r') || line.contains('\n') || line.contains('\0')) {
            reject(400, "bad_request", QStringLiteral("Malformed line ending in the request head"));
            return false;
        }
    }
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    // Double spaces create an empty part and fail. The target must start with "/".
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/')) {
        reject(400, "bad_request", QStringLiteral("Malformed request line"));
        return false;
    }
    const QByteArray& target = requestLine[1];
    const QByteArray& version = requestLine[2];
    const bool http10 = version == "HTTP/1.0";
    if (!http10 && version != "HTTP/1.1") {
        // "HTTP/2.0" is well-formed but unsupported and gets 505; text such as "HTTP/1" gets 400.
        const bool otherVersion = version.size() == 8 && version.startsWith("HTTP/") &&
                                  isDigits(version.mid(5, 1)) && version[6] == '.' &&
                                  isDigits(version.mid(7, 1));
        reject(otherVersion ? 505 : 400, otherVersion ? "http_version_not_supported" : "bad_request",
               QStringLiteral("Only HTTP/1.1 and HTTP/1.0 are spoken here"));
        return false;
    }
    // The target is prefixed with a host only so that its path and query are parsed strictly.
    const QUrl url = QUrl::fromEncoded("http://localhost" + target, QUrl::StrictMode);
    if (!url.isValid()) {
        reject(400, "bad_request", QStringLiteral("Malformed request target"));
        return false;
    }
    // After takeFirst, lines holds only header lines.
    if (lines.size() > m_limits.maxHeaderCount) {
        reject(431, "headers_too_large",
               QStringLiteral("More than %1 request headers").arg(m_limits.maxHeaderCount));
        return false;
    }

    HttpRequest::Headers headers;
    QList<QByteArray> lengths;
    QList<QByteArray> codings;
    QList<QByteArray> connection;
    QList<QByteArray> upgrade;
    bool transferEncoding = false;
    bool expectContinue = false;
    for (const QByteArray& line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Covers folded lines too (they start with white space, which no name holds).
        if (colon <= 0 || !isToken(name) || !isFieldValue(value)) {
            reject(400, "bad_request", QStringLiteral("Malformed request header"));
            return false;
        }
        const QByteArray key = name.toLower();
        if (key == "content-length") {
            // "Content-Length: 5, 5" gives two parts; equal repeats pass the check below, while
            // "5, 6" fails.
            for (const QByteArray& part : value.split(',')) {
                lengths << part.trimmed();
            }
        } else if (key == "transfer-encoding") {
            transferEncoding = true;
            codings << listItems(value);
        } else if (key == "connection") {
            connection << listItems(value);
        } else if (key == "upgrade") {
            upgrade << listItems(value);
        } else if (key == "expect") {
            // Only the last Expect header counts.
            expectContinue = value.toLower() == "100-continue";
        }
        headers.append({name, value});
    }

    // Framing the peer and this server could read differently is refused, as HTTP/1.1 asks.
    if (transferEncoding && (http10 || !lengths.isEmpty())) {
        reject(400, "bad_request",
               http10 ? QStringLiteral("Transfer-Encoding is not HTTP/1.0")
                      : QStringLiteral("Content-Length and Transfer-Encoding together"));
        return false;
    }
    // "chunked" must be the only coding across all Transfer-Encoding headers, so "gzip, chunked"
    // and "chunked, chunked" get 501.
    if (transferEncoding && codings != QList<QByteArray>{"chunked"}) {
        reject(501, "unsupported_transfer_encoding",
               QStringLiteral("Only chunked transfer coding is accepted"));
        return false;
    }
    qint64 length = 0;
    if (!lengths.isEmpty()) {
        const QByteArray first = lengths.first();
        if (!std::all_of(lengths.begin(), lengths.end(),
                         [&](const QByteArray& l) { return isDigits(l) && l == first; })) {
            reject(400, "bad_request", QStringLiteral("Content-Length is not one whole number"));
            return false;
        }
        // More than 18 digits could overflow qint64, so the maximum is used instead, and the body
        // limit then refuses it with 413.
        length = first.size() > 18 ? std::numeric_limits<qint64>::max() : first.toLongLong();
    }

    m_method = requestLine[0];
    m_url = url;
    // HTTP/1.0 always closes after its reply.
    m_closeAfter = http10 || connection.contains("close");
    const QString path = url.path();
    if (upgrade.contains("websocket") && connection.contains("upgrade") && m_method == "GET") {
        if (m_server.isWebSocketPath(path)) {
            // The WebSocket side reads the handshake itself: nothing of it has been taken.
            qCInfo(lcDevstack).noquote() << "WebSocket upgrade" << printable(path) << "accepted";
            m_idleTimer.stop();
            m_socket->disconnect(this);
            QTcpSocket* socket = std::exchange(m_socket, nullptr);
            setReadingFromPeer(socket, true);
            m_server.handOver(socket);
            deleteLater();
            return false;
        }
        // An upgrade on another path consumes the head and is answered with 404, which closes the
        // connection.
        m_socket->skip(headSize);
        qCInfo(lcDevstack).noquote() << "WebSocket upgrade" << printable(path) << "-> 404";
        reject(404, "not_found", QStringLiteral("No WebSocket endpoint here"));
        return false;
    }
    m_socket->skip(headSize);
    m_maxBody = m_server.maxBodyFor(path);
    // A declared length is refused before any body byte is read; chunked bodies are checked chunk
    // by chunk in readChunked.
    if (length > m_maxBody) {
        reject(413, "payload_too_large",
               QStringLiteral("The request body may be at most %1 bytes").arg(m_maxBody));
        return false;
    }
    const bool hasBody = transferEncoding || length > 0;
    if (hasBody) {
        // Credentials are checked before a body is taken in, so that no caller without them can
        // make the server hold megabytes.
        if (const auto refusal = m_server.refusalBeforeBody(HttpRequest(m_method, m_url, headers, {}))) {
            refuse(*refusal);
            return false;
        }
        // Clamped at zero, so the timer fires at once when the request's time is already spent.
        m_idleTimer.start(int(std::max<qint64>(0, m_limits.idleTimeoutMs - m_requestSince.elapsed())));
    }
    m_headers = std::move(headers);
    m_body.clear();
    // Continue goes out only after the credentials check, so a refused caller gets the refusal
    // instead.
    if (expectContinue && (transferEncoding || length > 0) && !http10) {
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (transferEncoding) {
        m_state = State::ChunkSize;
        m_trailerSize = 0;
        return true;
    }
    if (length > 0) {
        // The reservation is sized from a length already checked against m_maxBody.
        m_body.reserve(length);
        m_remaining = length;
        m_state = State::Body;
        return true;
    }
    dispatch();
    return false;
}

bool HttpConnection::readBody()
{
    // Reads only what the body or chunk still needs, leaving a pipelined next request in the
    // socket.
    const qint64 count = std::min(m_remaining, m_socket->bytesAvailable());
    if (count <= 0) {
        return false;
    }
    m_body += m_socket->read(count);
    m_remaining -= count;
    if (m_remaining > 0) {
        return true;
    }
    // readBody serves both plain bodies and chunk data; a finished chunk must then be followed by
    // CR LF.
    if (m_state == State::ChunkData) {
        m_state = State::ChunkEnd;
        return true;
    }
    dispatch();
    return false;
}

bool HttpConnection::readChunked()
{
    if (m_state == State::ChunkData) {
        return readBody();
    }
    if (m_state == State::ChunkEnd) {
        if (m_socket->bytesAvailable() < 2) {
            return false;
        }
        if (m_socket->read(2) != "\r\n") {
            reject(400, "bad_request", QStringLiteral("Malformed chunk"));
            return false;
        }
        m_state = State::ChunkSize;
        return true;
    }
    // A chunk-size line, or a trailer line after the last chunk.
    const qsizetype limit = m_state == State::Trailer ? m_limits.maxHead : kMaxChunkLine;
    const QByteArray data = m_socket->peek(std::min<qint64>(m_socket->bytesAvailable(), limit + 2));
    const qsizetype end = data.indexOf("\r\n");
    if (end < 0) {
        // No CR LF within limit + 2 bytes means the line is too long; a shorter buffer just waits.
        if (data.size() > limit) {
            reject(m_state == State::Trailer ? 431 : 400,
                   m_state == State::Trailer ? "headers_too_large" : "bad_request",
                   QStringLiteral("Malformed chunked body"));
        }
        return false;
    }
    const QByteArray line = m_socket->read(end + 2).left(end);
    if (m_state == State::Trailer) {
        // Each trailer line counts with its CR LF, the final empty line included.
        m_trailerSize += line.size() + 2;
        if (m_trailerSize > m_limits.maxHead) {
            reject(431, "headers_too_large", QStringLiteral("The trailer is too long"));
            return false;
        }
        if (line.isEmpty()) {
            dispatch();
            return false;
        }
        // Trailer fields are not used, but they are held to the rules of header fields.
        if (!isFieldLine(line)) {
            reject(400, "bad_request", QStringLiteral("Malformed trailer field"));
            return false;
        }
        return true;
    }
    const std::optional<qint64> chunk = chunkSize(line);
    if (!chunk) {
        reject(400, "bad_request", QStringLiteral("Malformed chunk size or extension"));
        return false;
    }
    const qint64 size = *chunk;
    if (size == 0) {
        m_state = State::Trailer;
        return true;
    }
    // The next chunk is checked before any of it is read; for example, with a limit of 1000 bytes,
    // 900 already read and a 200-byte chunk, the answer is 413.
    if (m_body.size() + size > m_maxBody) {
        reject(413, "payload_too_large",
               QStringLiteral("The request body may be at most %1 bytes").arg(m_maxBody));
        return false;
    }
    m_remaining = size;
    m_state = State::ChunkData;
    return true;
}

void HttpConnection::dispatch()
{
    // Replying is set first, so readyRead during the handler only updates reading.
    m_state = State::Replying;
    m_idleTimer.stop();
    // The exchanges leave method, headers and body empty for the next request; m_url stays for the
    // log line in onReplyFinished.
    const HttpRequest request(std::exchange(m_method, {}), m_url, std::exchange(m_headers, {}),
                              std::exchange(m_body, {}));
    // The stream is given the close flag and whether the method is HEAD.
    m_reply = new HttpStream(m_socket, m_closeAfter, request.method() == HttpRequest::Method::Head, this);
    // Queued: the handler may answer before it returns.
    connect(m_reply, &HttpStream::finished, this, &HttpConnection::onReplyFinished, Qt::QueuedConnection);
    m_server.dispatch(request, m_reply);
}

void HttpConnection::onReplyFinished()
{
    // The path is the peer's text: written printable, and error lines only a few at a time.
    const int status = m_reply->status();
    // Replies below 400 are always logged; error replies are throttled per status.
    if (status < 400 || m_server.logThrottle().allow(QStringLiteral("request -> %1").arg(status))) {
        qCInfo(lcDevstack).noquote() << "request" << printable(m_url.path()) << "->" << status;
    }
    m_reply->deleteLater();
    m_reply = nullptr;
    if (m_closeAfter) {
        closeAfterWriting();
        return;
    }
    // Back to Head with fresh timers, then any request that is already buffered is parsed.
    m_state = State::Head;
    m_requestUnderWay = false;
    m_requestSince.start();
    m_idleSince.start();
    m_idleTimer.start(m_limits.idleTimeoutMs);
    process(); // a request that came while this one was answered
}

void HttpConnection::onIdleTimeout()
{
    if (isIdle()) {
        closeIdle();
        return;
    }
    // Replying and Closing are left alone; any other state means a request came too slowly.
    if (m_state != State::Replying && m_state != State::Closing) {
        reject(408, "request_timeout", QStringLiteral("The request did not arrive in time"));
    }
}

void HttpConnection::reject(int status, const char* code, const QString& message)
{
    // The throttle key holds status and code, so each kind of refusal is limited separately.
    const QString line = QStringLiteral("request refused: %1 %2").arg(status).arg(QLatin1String(code));
    if (m_server.logThrottle().allow(line)) {
        qCInfo(lcDevstack).noquote() << line;
    }
    m_state = State::Closing;
    m_idleTimer.stop();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("error"), QString::fromLatin1(code)},
                                                      {QStringLiteral("message"), message}})
                                .toJson(QJsonDocument::Compact);
    // Always answered as HTTP/1.1 with Connection: close, whatever version the request used.
    m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    closeAfterWriting();
}

void HttpConnection::refuse(const HttpResponse& response)
{
    const QString line = QStringLiteral("request %1 refused before its body: %2")
                             .arg(printable(m_url.path()))
                             .arg(response.statusCode());
    if (m_server.logThrottle().allow(QStringLiteral("request refused before its body"))) {
        qCInfo(lcDevstack).noquote() << line;
    }
    m_state = State::Closing;
    // A temporary stream writes the response with the close flag set.
    HttpStream(m_socket, true, false).send(response);
    closeAfterWriting();
}

void HttpConnection::closeAfterWriting()
{
    m_state = State::Closing;
    m_idleTimer.stop();
    // Unread request bytes are discarded so they do not stay in the read buffer.
    m_socket->readAll();
    m_lingerTimer.start(kLingerMs);
    // Every later write completion tries the shutdown again.
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::shutdownWhenWritten);
    m_socket->flush();
    // Covers the case where everything is already written.
    shutdownWhenWritten();
    updateReading();
}

void HttpConnection::shutdownWhenWritten()
{
    // Closing with unread data would reset the connection and could take the answer with it, so
    // only the sending side is shut; the peer closes when it has read the answer.
    if (m_socket->bytesToWrite() == 0 && m_socket->socketDescriptor() >= 0) {
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    }
}

} // namespace velnor::devstack
