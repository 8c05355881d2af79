// The devstack's HTTP front: a small HTTP/1.1 server of its own (so that it can hold requests to
// the limits in HttpLimits before reading them), a routing table from method and path to
// handlers, and WebSocket upgrades handed out through newWebSocketConnection(). It keeps its open
// connections within the process's open-file limit, closing the longest idle ones first.
#pragma once

#include "http/HttpLimits.h"
#include "http/HttpLog.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocketServer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace velnor::devstack {

class HttpConnection;
class HttpStream;

class HttpServer : public QObject {
    Q_OBJECT
public:
    // A handler that answers with one whole response.
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // A handler that answers through the stream, now or later (streamed replies).
    using StreamHandler = std::function<void(const HttpRequest&, HttpStream*)>;
    // Looks at a request's head (its body not yet read): an answer refuses the request.
    using HeadCheck = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

    explicit HttpServer(HttpLimits limits = {}, QObject* parent = nullptr);
    ~HttpServer() override;

    // Exact path match, or every path below it when the path ends with "/" (except "/" itself).
    // maxBody: the largest request body the route takes; 0: the limits' default.
    void route(HttpRequest::Methods methods, const QString& path, Handler handler, qint64 maxBody = 0);
    void streamRoute(HttpRequest::Methods methods, const QString& path, StreamHandler handler,
                     qint64 maxBody = 0);
    // Requests for path (matched as by route()) that come with a body are checked before the
    // body is read, so that a caller without credentials cannot make the server take it in.
    void checkBeforeBody(const QString& path, HeadCheck check);
    // Accepts WebSocket upgrades at path; the sockets come out of nextPendingWebSocketConnection().
    void webSocketRoute(const QString& path);

    // The port listened on, or 0 when listening failed.
    quint16 listen(const QHostAddress& address, quint16 port);
    bool hasPendingWebSocketConnections() const;
    std::unique_ptr<QWebSocket> nextPendingWebSocketConnection();

    const HttpLimits& limits() const { return m_limits; }
    // Connections open, those still closing included (each holds its file until it is gone).
    int openConnections() const;

Q_SIGNALS:
    void newWebSocketConnection();

private:
    friend class HttpConnection;
    struct Route {
        HttpRequest::Methods methods;
        QString path;
        Handler handler;
        StreamHandler streamHandler;
        qint64 maxBody = 0;
        bool matches(const QString& requestPath) const;
    };

    // For the connections.
    qint64 maxBodyFor(const QString& path) const;
    std::optional<HttpResponse> refusalBeforeBody(const HttpRequest& head) const;
    LogThrottle& logThrottle() { return m_logThrottle; }
    bool isWebSocketPath(const QString& path) const;
    void dispatch(const HttpRequest& request, HttpStream* reply);
    void handOver(QTcpSocket* socket);
    void forget(HttpConnection* connection);

    void acceptConnections();
    void onAcceptError(QAbstractSocket::SocketError error);
    // Warns when the open connections near the file limit and makes room beyond it.
    void watchFileBudget(const HttpConnection* newest);
    // Closes up to count connections other than keep: the longest idle first, then the requests
    // that have been arriving longest (a client trickling bytes holds a file as long as it may).
    int makeRoom(int count, const HttpConnection* keep = nullptr);

    HttpLimits m_limits;
    std::vector<Route> m_routes;
    std::vector<std::pair<Route, HeadCheck>> m_headChecks;
    LogThrottle m_logThrottle;
    QStringList m_webSocketPaths;
    QTcpServer m_tcp;
    QWebSocketServer m_webSockets;
    QList<HttpConnection*> m_connections;
    int m_webSocketCount = 0;
    qint64 m_fileLimit = 0;
    int m_connectionBudget = 0;
    bool m_warnedNearLimit = false;
    QTimer m_resumeAccepting;
};

} // namespace velnor::devstack
