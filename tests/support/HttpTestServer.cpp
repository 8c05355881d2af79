/*
 * Serves one HTTP/1.1 request per loopback connection. Each accepted socket belongs to the server
 * and is deleted once it disconnects. serve buffers the request, records it, emits requestReceived
 * and asks the handler for a Response. A response with an upstream URL goes to forward, which
 * relays the request and turns the reply into a Response. Every other response goes to respond,
 * which waits out any delay, writes a chunked head unless the response is raw, and hands the body
 * to a PieceWriter. The PieceWriter writes the pieces with pauses and then closes, holds or aborts
 * the connection.
 */
#include "HttpTestServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>
#include <utility>

namespace velnor::test {

namespace {

// Writes a response's body pieces one at a time; lives as long as its socket.
class PieceWriter : public QObject {
public:
    // Parented to the socket, so it and its pending timers end when the socket is deleted.
    PieceWriter(QTcpSocket* socket, HttpTestServer::Response response)
        : QObject(socket)
        , m_socket(socket)
        , m_response(std::move(response))
    {}

    // Writes one piece per call and schedules itself again after pieceDelayMs. Raw pieces go out
    // as they are. Others are framed as chunks, so a 10-byte piece becomes "a\r\n", the data, then
    // "\r\n". Empty pieces are skipped in chunked mode because a zero-size chunk would end the
    // body.
    void step()
    {
        using End = HttpTestServer::Response::End;
        if (m_index < m_response.pieces.size()) {
            const QByteArray& piece = m_response.pieces[m_index++];
            if (m_response.raw) {
                m_socket->write(piece);
            } else if (!piece.isEmpty()) {
                m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            }
            m_socket->flush();
            QTimer::singleShot(m_response.pieceDelayMs, this, &PieceWriter::step);
            return;
        }
        // After the last piece, complete writes the closing zero chunk (when chunked) and closes
        // gracefully. holdOpen leaves the connection open with nothing more to come, and drop
        // resets it.
        switch (m_response.end) {
        case End::complete:
            if (!m_response.raw) {
                m_socket->write("0\r\n\r\n");
            }
            m_socket->disconnectFromHost();
            break;
        case End::holdOpen:
            break;
        case End::drop:
            m_socket->abort();
            break;
        }
    }

private:
    QTcpSocket* m_socket;
    HttpTestServer::Response m_response;
    qsizetype m_index = 0;
};

} // namespace

// Matches the name case-insensitively and returns the first match. An absent header returns empty,
// just as an empty value does; hasHeader tells the two apart.
QByteArray HttpTestServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

QString HttpTestServer::Request::bearer() const
{
    const QByteArray value = header("Authorization");
    // "Bearer " is 7 characters long, and the prefix must match its case exactly.
    return value.startsWith("Bearer ") ? QString::fromUtf8(value.mid(7)) : QString();
}

bool HttpTestServer::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

HttpTestServer::Response HttpTestServer::Response::json(int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.pieces = {body};
    return response;
}

HttpTestServer::Response HttpTestServer::Response::text(int status, const QByteArray& body)
{
    // Built on json, then json's Content-Type header is replaced.
    Response response = json(status, body);
    response.headers = {{"Content-Type", "text/plain"}};
    return response;
}

// Raw with no pieces and holdOpen: no status line is ever written, so the client waits until it
// gives up.
HttpTestServer::Response HttpTestServer::Response::hang()
{
    Response response;
    response.raw = true;
    response.end = End::holdOpen;
    return response;
}

// Raw with no pieces and drop: the connection is reset before any byte is sent.
HttpTestServer::Response HttpTestServer::Response::drop()
{
    Response response;
    response.raw = true;
    response.end = End::drop;
    return response;
}

// Sets only upstream and adjust. serve checks upstream's validity to choose forwarding over
// respond.
HttpTestServer::Response
HttpTestServer::Response::forward(const QUrl& upstream, std::function<void(const Request&, Response&)> adjust)
{
    Response response;
    response.upstream = upstream;
    response.adjust = std::move(adjust);
    return response;
}

HttpTestServer::Response HttpTestServer::Response::delayed(int ms) const
{
    Response copy = *this;
    copy.delayMs = ms;
    return copy;
}

HttpTestServer::Response HttpTestServer::Response::events(QList<QByteArray> pieces, int pieceDelayMs)
{
    Response response;
    response.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    response.pieces = std::move(pieces);
    response.pieceDelayMs = pieceDelayMs;
    return response;
}

HttpTestServer::HttpTestServer(QObject* parent)
    : QObject(parent)
{
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        qFatal("test HTTP server: cannot listen: %s", qPrintable(m_server.errorString()));
    }
    // Drains every pending connection for each signal, since several can queue behind one
    // emission.
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            serve(socket);
        }
    });
}

QUrl HttpTestServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

bool HttpTestServer::waitForRequests(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, timeoutMs);
}

// Counts only sockets that are direct children and still connected. Upstream sockets in forward
// are children of a client socket, so they are not counted.
int HttpTestServer::openConnections() const
{
    int open = 0;
    for (const QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    return open;
}

void HttpTestServer::serve(QTcpSocket* socket)
{
    // One request per connection: read the head, then as many body bytes as Content-Length says.
    auto buffer = std::make_shared<QByteArray>();
    // The buffer is shared by every readyRead call of this socket, because a request may arrive in
    // several reads.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        // Nothing is parsed until the blank line that ends the head has arrived.
        if (headEnd < 0) {
            return;
        }
        Request request;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        // The target is parsed as a URL only to split the path from the query.
        const QUrl target(QString::fromLatin1(request.target));
        request.path = target.path();
        request.query = QUrlQuery(target);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a colon, or with nothing before it, are skipped.
            if (colon > 0) {
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
        }
        // A missing Content-Length reads as 0, so such a request is complete as soon as its head
        // is in.
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (buffer->size() - (headEnd + 4) < length) {
            return;
        }
        request.body = buffer->mid(headEnd + 4, length);
        // Stops reading, so the request is recorded and answered once and any later bytes are
        // ignored.
        QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        m_requests.append(request);
        Q_EMIT requestReceived(request);
        // Without a handler every request gets a 404.
        const Response response =
            handler ? handler(request) : Response::json(404, R"({"error":"no handler"})");
        if (response.upstream.isValid()) {
            forward(socket, request, response);
        } else {
            respond(socket, response);
        }
    });
}

void HttpTestServer::respond(QTcpSocket* socket, const Response& response)
{
    // Calls respond again later with the delay cleared. The socket is the timer's context, so
    // nothing runs if the socket is deleted first.
    if (response.delayMs > 0) {
        Response now = response;
        now.delayMs = 0;
        QTimer::singleShot(response.delayMs, socket, [this, socket, now] { respond(socket, now); });
        return;
    }
    // These statuses have no body, so neither chunks nor their end may follow.
    const bool bodyless = response.status == 204 || response.status == 304 || response.status < 200;
    if (!response.raw) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Test\r\n";
        for (const auto& [name, value] : response.headers) {
            head += name + ": " + value + "\r\n";
        }
        // Every response that may have a body is sent chunked with Connection: close, and the head
        // is flushed before any piece.
        head += bodyless ? "Connection: close\r\n\r\n"
                         : "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        socket->write(head);
        socket->flush();
    }
    // A bodyless, non-raw response that should complete closes right after its head. Its other
    // endings still pass through PieceWriter.
    if (bodyless && !response.raw && response.end == Response::End::complete) {
        socket->disconnectFromHost();
        return;
    }

    // The pieces go out one by one, each after its pause, then the end the response asks for.
    (new PieceWriter(socket, response))->step();
}

void HttpTestServer::forward(QTcpSocket* socket, const Request& request, const Response& response)
{
    // The request goes on as it came, on a connection of its own that the other server closes or
    // that ends once the whole reply is in (its length is known: Content-Length, or none at all).
    auto* upstream = new QTcpSocket(socket);
    auto buffer = std::make_shared<QByteArray>();
    // Disconnects the upstream socket's signals first, so a later error or read cannot finish
    // twice. On failure the client's connection is aborted. On success the status is taken from
    // the status line's second word. Framing headers are dropped because respond frames the body
    // again as chunks, and the body becomes one piece. The original delay is carried over, and
    // adjust may edit the reply before it is sent.
    auto finish = [this, socket, upstream, buffer, request, response](bool complete) {
        QObject::disconnect(upstream, nullptr, this, nullptr);
        upstream->deleteLater();
        if (!complete) {
            socket->abort();
            return;
        }
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        Response reply;
        reply.status = lines.value(0).split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            const QByteArray name = lines[i].left(colon).trimmed();
            if (colon > 0 && name.compare("Content-Length", Qt::CaseInsensitive) != 0 &&
                name.compare("Connection", Qt::CaseInsensitive) != 0 &&
                name.compare("Transfer-Encoding", Qt::CaseInsensitive) != 0) {
                reply.headers.append({name, lines[i].mid(colon + 1).trimmed()});
            }
        }
        reply.pieces = {buffer->mid(headEnd + 4)};
        reply.delayMs = response.delayMs;
        if (response.adjust) {
            response.adjust(request, reply);
        }
        respond(socket, reply);
    };
    // Waits for the full head, then takes Content-Length, or 0 without one, and finishes once the
    // head, its 4-byte blank line and the body are in. A head ending at offset 100 with length 20
    // needs 124 bytes.
    auto check = [upstream, buffer, finish] {
        buffer->append(upstream->readAll());
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        qsizetype length = 0;
        for (const QByteArray& line : buffer->left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:")) {
                // "content-length:" is 15 characters long.
                length = line.mid(15).trimmed().toLongLong();
            }
        }
        if (buffer->size() >= headEnd + 4 + length) {
            finish(true);
        }
    };
    connect(upstream, &QTcpSocket::readyRead, this, check);
    // Any socket error aborts the client's connection, including the upstream closing before its
    // reply is complete.
    connect(upstream, &QTcpSocket::errorOccurred, this, [finish] { finish(false); });
    // The request is sent on with its own method, target, headers and body, except that any
    // Connection header is replaced by "close".
    connect(upstream, &QTcpSocket::connected, this, [upstream, request] {
        QByteArray out = request.method + ' ' + request.target + " HTTP/1.1\r\n";
        for (const auto& [name, value] : request.headers) {
            if (name.compare("Connection", Qt::CaseInsensitive) != 0) {
                out += name + ": " + value + "\r\n";
            }
        }
        out += "Connection: close\r\n\r\n" + request.body;
        upstream->write(out);
    });
    // Only the upstream URL's port is used; the host is always loopback.
    upstream->connectToHost(QHostAddress::LocalHost, quint16(response.upstream.port()));
}

} // namespace velnor::test
