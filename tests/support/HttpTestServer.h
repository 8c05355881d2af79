// A small HTTP/1.1 server on loopback for tests of network clients. Every request is recorded and
// answered by the test's handler; the reply's body goes out in the pieces the handler gives (chunked,
// with a pause between pieces), so a client sees its bytes arrive the way a slow stream would. A reply
// can also come late, be held open, dropped half-way, be raw bytes that are not HTTP at all, or be
// what another server on loopback answers to the same request. One request per connection.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <utility>

class QTcpSocket;

namespace velnor::test {

class HttpTestServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query, as sent
        QString path;      // the target's path, decoded
        QUrlQuery query;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The value of a header (name compared without case), or an empty array.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
        // The token of "Authorization: Bearer <token>", or empty.
        QString bearer() const;
    };

    struct Response {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QList<QByteArray> pieces; // the body, one chunk per piece
        int pieceDelayMs = 0;     // pause before each piece after the first
        int delayMs = 0;          // pause before anything is written
        enum class End { complete, holdOpen, drop } end = End::complete;
        bool raw = false; // pieces are written as they are: no status line, headers or chunking
        // When set, the request goes on to this server (http://127.0.0.1:port) and its reply is
        // passed back, after adjust (if any) has seen it; status, headers and pieces are ignored.
        QUrl upstream;
        std::function<void(const Request&, Response&)> adjust;

        static Response json(int status, const QByteArray& body);
        static Response text(int status, const QByteArray& body);
        static Response events(QList<QByteArray> pieces, int pieceDelayMs = 0);
        // Never answers, keeping the connection open.
        static Response hang();
        // Closes the connection without a word.
        static Response drop();
        static Response forward(const QUrl& upstream,
                                std::function<void(const Request&, Response&)> adjust = {});
        Response delayed(int ms) const;
    };

    explicit HttpTestServer(QObject* parent = nullptr);

    // http://127.0.0.1:<port> followed by path.
    QUrl url(const QString& path = QString()) const;

    std::function<Response(const Request&)> handler;

    const QList<Request>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    bool waitForRequests(int count, int timeoutMs = 5000);
    // Open connections that the server holds (End::holdOpen) and that the client has not closed.
    int openConnections() const;

Q_SIGNALS:
    void requestReceived(const velnor::test::HttpTestServer::Request& request);

private:
    void serve(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Response& response);
    void forward(QTcpSocket* socket, const Request& request, const Response& response);

    QTcpServer m_server;
    QList<Request> m_requests;
};

} // namespace velnor::test
