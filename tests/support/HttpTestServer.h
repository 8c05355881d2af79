// A small HTTP/1.1 server on loopback for tests of network clients. Every request is recorded and
// answered by the test's handler; the reply's body goes out in the pieces the handler gives (chunked,
// with a pause between pieces), so a client sees its bytes arrive the way a slow stream would. A reply
// can also be held open, dropped half-way, or be raw bytes that are not HTTP at all.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>
#include <utility>

namespace velnor::test {

class HttpTestServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query, as sent
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The value of a header (name compared without case), or an empty array.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    struct Response {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QList<QByteArray> pieces; // the body, one chunk per piece
        int pieceDelayMs = 0;     // pause before each piece after the first
        enum class End { complete, holdOpen, drop } end = End::complete;
        bool raw = false; // pieces are written as they are: no status line, headers or chunking

        static Response json(int status, const QByteArray& body);
        static Response events(QList<QByteArray> pieces, int pieceDelayMs = 0);
    };

    explicit HttpTestServer(QObject* parent = nullptr);

    // http://127.0.0.1:<port> followed by path.
    QUrl url(const QString& path = QString()) const;

    std::function<Response(const Request&)> handler;

    const QList<Request>& requests() const { return m_requests; }
    bool waitForRequests(int count, int timeoutMs = 5000);
    // Open connections that the server holds (End::holdOpen) and that the client has not closed.
    int openConnections() const;

private:
    void serve(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Response& response);

    QTcpServer m_server;
    QList<Request> m_requests;
};

} // namespace velnor::test
