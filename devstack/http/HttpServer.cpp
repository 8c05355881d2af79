#include "http/HttpServer.h"

#include "DevstackLog.h"
#include "http/HttpReply.h"

#include <QHttpServerResponder>
#include <QTcpSocket>

namespace velnor::devstack {

namespace {
QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    default:
        return QStringLiteral("?");
    }
}
} // namespace

HttpServer::HttpServer(QObject* parent)
    : QAbstractHttpServer(parent)
{}

bool HttpServer::Route::matches(const QString& requestPath) const
{
    if (path.size() > 1 && path.endsWith(u'/')) {
        return requestPath.startsWith(path) && requestPath.size() > path.size();
    }
    return requestPath == path;
}

void HttpServer::route(QHttpServerRequest::Methods methods, const QString& path, Handler handler)
{
    m_routes.push_back({methods, path, std::move(handler), {}});
}

void HttpServer::streamRoute(QHttpServerRequest::Methods methods, const QString& path, StreamHandler handler)
{
    m_routes.push_back({methods, path, {}, std::move(handler)});
}

void HttpServer::webSocketRoute(const QString& path)
{
    m_webSocketPaths << path;
}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const QString path = request.url().path();
    // A WebSocket upgrade is asked here first; "handled" hands the socket to the WebSocket side.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        const bool known = m_webSocketPaths.contains(path);
        qCInfo(lcDevstack).noquote() << "WebSocket upgrade" << path << (known ? "accepted" : "-> 404");
        return known;
    }
    bool pathKnown = false;
    for (const Route& route : m_routes) {
        if (!route.matches(path)) {
            continue;
        }
        pathKnown = true;
        if (!route.methods.testFlag(request.method())) {
            continue;
        }
        if (route.streamHandler) {
            qCInfo(lcDevstack).noquote() << methodName(request.method()) << path << "(stream)";
            route.streamHandler(request, socket);
        } else {
            send(route.handler(request), request, socket);
        }
        return true;
    }
    if (pathKnown) {
        send(jsonError(405, "method_not_allowed"), request, socket);
        return true;
    }
    return false;
}

void HttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    send(jsonError(404, "not_found"), request, socket);
}

void HttpServer::send(QHttpServerResponse&& response, const QHttpServerRequest& request, QTcpSocket* socket)
{
    qCInfo(lcDevstack).noquote() << methodName(request.method()) << request.url().path() << "->"
                                 << int(response.statusCode());
    response.write(makeResponder(request, socket));
}

} // namespace velnor::devstack
