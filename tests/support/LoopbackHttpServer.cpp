/*
 * Serves one HTTP request per connection on loopback. Each accepted socket gets a read buffer
 * keyed by the socket, and bytes pile up there until the header block and the declared body have
 * both arrived. The request is then parsed, recorded, announced by requestReceived and handed to
 * the handler. The reply is written at once or after its delay, with Content-Length and
 * Connection: close, and the socket is then closed. Sockets still in the buffer map when the
 * server is destroyed are aborted and deleted.
 */
#include "LoopbackHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace velnor::test {
namespace {

// Any status not listed here gets the generic phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

} // namespace

QString HttpRequest::bearer() const
{
    const QByteArray value = header("authorization");
    // The scheme is compared case-sensitively, and the token is everything after the seven
    // characters of "Bearer ", left untrimmed.
    return value.startsWith("Bearer ") ? QString::fromUtf8(value.mid(7)) : QString();
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Hanging connections end with the server.
    for (QTcpSocket* socket : m_buffers.keys()) {
        // Signals are cut first, so the disconnected lambda cannot touch m_buffers or schedule a
        // second delete while the sockets are being freed.
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

bool LoopbackHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackHttpServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // Detached from the QTcpServer so that this object owns the socket; it is freed on
        // disconnect or in the destructor.
        socket->setParent(nullptr);
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // remove() returns 0 for a socket that is no longer in the map, so only a socket still
            // held is scheduled for deletion.
            if (m_buffers.remove(socket)) {
                socket->deleteLater();
            }
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket* socket)
{
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end()) {
        return;
    }
    QByteArray& buffer = it.value();
    buffer += socket->readAll();
    // Nothing is parsed until the blank line ending the headers has arrived; partial reads just
    // accumulate in the buffer.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    HttpRequest request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // Split on '\n' and trimmed, so both CRLF and bare LF line ends work; "GET /v1/x?a=1 HTTP/1.1"
    // gives path /v1/x and query a=1.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() < 2) {
        socket->abort();
        return;
    }
    request.method = requestLine[0];
    const QUrl target(QString::fromLatin1(requestLine[1]));
    request.path = target.path();
    request.query = QUrlQuery(target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with the colon first, are skipped; a repeated header name
        // keeps its last value.
        if (colon > 0) {
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
    }
    // A missing or unparsable Content-Length counts as zero, so a body is read only when its
    // length is declared.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // With the headers ending at offset 100 and a Content-Length of 20, the request is complete
    // once the buffer holds 124 bytes.
    if (buffer.size() < headerEnd + 4 + length) {
        return; // the body is still on its way
    }
    request.body = buffer.mid(headerEnd + 4, length);
    // Bytes beyond the declared body go with the buffer, since a connection serves only one
    // request.
    buffer.clear();

    m_requests.append(request);
    Q_EMIT requestReceived(request);
    // Without a handler, requests are still recorded and get a 404 JSON reply.
    const HttpResponse response =
        m_handler ? m_handler(request) : HttpResponse::json(404, R"({"error":"no handler"})");
    if (response.delayMs > 0) {
        // The delayed reply is written only if the socket still exists; a client that disconnected
        // during the delay has had its socket deleted.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(response.delayMs, this, [this, guard, response] {
            if (guard) {
                respond(guard, response);
            }
        });
        return;
    }
    respond(socket, response);
}

void LoopbackHttpServer::respond(QTcpSocket* socket, const HttpResponse& response)
{
    switch (response.action) {
    case HttpResponse::Action::Hang:
        // Hang writes nothing and leaves the socket in the map until the client disconnects or the
        // server is destroyed.
        return;
    case HttpResponse::Action::Drop:
        socket->abort();
        return;
    case HttpResponse::Action::Reply:
        break;
    }
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    // Content-Type is left out for an empty body, but Content-Length is always sent, 0 included.
    if (!response.body.isEmpty()) {
        out += "Content-Type: " + response.contentType + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += response.body;
    socket->write(out);
    // Closes once the pending bytes are written; the disconnected signal then removes the socket
    // from the map and deletes it.
    socket->disconnectFromHost();
}

} // namespace velnor::test
