// The devstack's HTTP front: a small routing table from method and path to handlers, with a
// request log line per answer. WebSocket upgrades are handed out through newWebSocketConnection().
#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QStringList>
#include <functional>
#include <vector>

class QTcpSocket;

namespace velnor::devstack {

class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // A handler that answers with one whole response.
    using Handler = std::function<QHttpServerResponse(const QHttpServerRequest&)>;
    // A handler that writes to the socket itself (streamed replies); it owns the reply from then on.
    using StreamHandler = std::function<void(const QHttpServerRequest&, QTcpSocket*)>;

    explicit HttpServer(QObject* parent = nullptr);

    // Exact path match, or every path below it when the path ends with "/" (except "/" itself).
    void route(QHttpServerRequest::Methods methods, const QString& path, Handler handler);
    void streamRoute(QHttpServerRequest::Methods methods, const QString& path, StreamHandler handler);
    // Accepts WebSocket upgrades at path; the sockets come out of nextPendingWebSocketConnection().
    void webSocketRoute(const QString& path);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Route {
        QHttpServerRequest::Methods methods;
        QString path;
        Handler handler;
        StreamHandler streamHandler;
        bool matches(const QString& requestPath) const;
    };
    void send(QHttpServerResponse&& response, const QHttpServerRequest& request, QTcpSocket* socket);

    std::vector<Route> m_routes;
    QStringList m_webSocketPaths;
};

} // namespace velnor::devstack
