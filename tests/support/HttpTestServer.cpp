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
    PieceWriter(QTcpSocket* socket, HttpTestServer::Response response)
        : QObject(socket)
        , m_socket(socket)
        , m_response(std::move(response))
    {}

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

QByteArray HttpTestServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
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

int HttpTestServer::openConnections() const
{
    int open = 0;
    for (const QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    return open;
}

void HttpTestServer::serve(QTcpSocket* socket)
{
    // One request per connection: read the head, then as many body bytes as Content-Length says.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        Request request;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
        }
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (buffer->size() - (headEnd + 4) < length) {
            return;
        }
        request.body = buffer->mid(headEnd + 4, length);
        QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        m_requests.append(request);
        respond(socket, handler ? handler(request) : Response::json(404, R"({"error":"no handler"})"));
    });
}

void HttpTestServer::respond(QTcpSocket* socket, const Response& response)
{
    if (!response.raw) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Test\r\n";
        for (const auto& [name, value] : response.headers) {
            head += name + ": " + value + "\r\n";
        }
        head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        socket->write(head);
        socket->flush();
    }

    // The pieces go out one by one, each after its pause, then the end the response asks for.
    (new PieceWriter(socket, response))->step();
}

} // namespace velnor::test
