/*
 * Accepts TCP connections, wraps each one in an HttpConnection held in m_connections, and serves
 * those connections the body limits, the head checks and the routing to the first matching route.
 * WebSocket upgrades leave the HTTP side through handOver(), which counts the socket until it is
 * destroyed and passes it to QWebSocketServer. Open HTTP and WebSocket connections together are
 * held to a budget derived from the open-file limit. Beyond that budget, idle connections and then
 * the slowest requests are closed. An accept failure makes room and pauses accepting briefly.
 */
#include "http/HttpServer.h"

#include "DevstackLog.h"
#include "http/HttpConnection.h"
#include "http/HttpReply.h"
#include "http/HttpStream.h"

#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <sys/resource.h>

namespace velnor::devstack {

namespace {
// Files the process needs besides its connections: the database, recogniser models, pipes.
constexpr qint64 kFilesKeptFree = 32;

// Gives 0 when the soft limit cannot be read or is unlimited, and a budget of 0 turns the file
// checks off in watchFileBudget.
qint64 openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 0;
    }
    return qint64(limit.rlim_cur);
}
} // namespace

HttpServer::HttpServer(HttpLimits limits, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
    , m_webSockets(QStringLiteral("velnor-devstack"), QWebSocketServer::NonSecureMode)
    , m_fileLimit(openFileLimit())
{
    // A limit of 1024 gives 992 connections; a limit of 20 still gives 8.
    m_connectionBudget = m_fileLimit > 0 ? int(std::max<qint64>(8, m_fileLimit - kFilesKeptFree)) : 0;
    connect(&m_tcp, &QTcpServer::newConnection, this, &HttpServer::acceptConnections);
    connect(&m_tcp, &QTcpServer::acceptError, this, &HttpServer::onAcceptError);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &HttpServer::newWebSocketConnection);
    m_resumeAccepting.setSingleShot(true);
    m_resumeAccepting.setInterval(200);
    connect(&m_resumeAccepting, &QTimer::timeout, &m_tcp, &QTcpServer::resumeAccepting);
}

HttpServer::~HttpServer()
{
    // The connections tell this server when they go, so they go while it is whole.
    const QList<HttpConnection*> connections = m_connections;
    qDeleteAll(connections);
}

bool HttpServer::Route::matches(const QString& requestPath) const
{
    // A prefix route "/files/" matches "/files/a" but neither "/files/" nor "/files"; a route of
    // "/" matches only the root.
    if (path.size() > 1 && path.endsWith(u'/')) {
        return requestPath.startsWith(path) && requestPath.size() > path.size();
    }
    return requestPath == path;
}

void HttpServer::route(HttpRequest::Methods methods, const QString& path, Handler handler, qint64 maxBody)
{
    m_routes.push_back({methods, path, std::move(handler), {}, maxBody});
}

void HttpServer::streamRoute(HttpRequest::Methods methods, const QString& path, StreamHandler handler,
                             qint64 maxBody)
{
    m_routes.push_back({methods, path, {}, std::move(handler), maxBody});
}

void HttpServer::checkBeforeBody(const QString& path, HeadCheck check)
{
    // The Route is used only for its path matching; its methods, handlers and maxBody play no
    // part.
    m_headChecks.push_back({Route{{}, path, {}, {}, 0}, std::move(check)});
}

std::optional<HttpResponse> HttpServer::refusalBeforeBody(const HttpRequest& head) const
{
    const QString path = head.url().path();
    // Checks run in the order added, and every matching one runs until the first refusal, which
    // becomes the answer.
    for (const auto& [route, check] : m_headChecks) {
        if (route.matches(path)) {
            if (auto refusal = check(head)) {
                return refusal;
            }
        }
    }
    return std::nullopt;
}

void HttpServer::webSocketRoute(const QString& path)
{
    m_webSocketPaths << path;
}

quint16 HttpServer::listen(const QHostAddress& address, quint16 port)
{
    // The backlog size has to be set before listen() to take effect.
    m_tcp.setListenBacklogSize(m_limits.listenBacklog);
    if (!m_tcp.listen(address, port)) {
        return 0;
    }
    if (m_fileLimit > 0) {
        qCInfo(lcDevstack).noquote() << "open-file limit" << m_fileLimit << "- up to" << m_connectionBudget
                                     << "connections";
    }
    return m_tcp.serverPort();
}

bool HttpServer::hasPendingWebSocketConnections() const
{
    return m_webSockets.hasPendingConnections();
}

std::unique_ptr<QWebSocket> HttpServer::nextPendingWebSocketConnection()
{
    std::unique_ptr<QWebSocket> socket(m_webSockets.nextPendingConnection());
    if (socket) {
        // With the parent cleared, the returned unique_ptr alone owns the socket.
        socket->setParent(nullptr);
        socket->setMaxAllowedIncomingFrameSize(quint64(m_limits.maxWebSocketFrame));
        socket->setMaxAllowedIncomingMessageSize(quint64(m_limits.maxWebSocketMessage));
    }
    return socket;
}

qint64 HttpServer::maxBodyFor(const QString& path) const
{
    // The first matching route with a nonzero limit decides, even when an earlier matching route
    // has none; the request's method is not considered.
    for (const Route& route : m_routes) {
        if (route.matches(path) && route.maxBody > 0) {
            return route.maxBody;
        }
    }
    return m_limits.maxBody;
}

bool HttpServer::isWebSocketPath(const QString& path) const
{
    // Exact match only, unlike routes.
    return m_webSocketPaths.contains(path);
}

void HttpServer::dispatch(const HttpRequest& request, HttpStream* reply)
{
    const QString path = request.url().path();
    bool pathKnown = false;
    // The first route matching both path and method answers; a path that matches only under other
    // methods gives 405 instead of 404.
    for (const Route& route : m_routes) {
        if (!route.matches(path)) {
            continue;
        }
        pathKnown = true;
        // HEAD is answered as GET is, without the body.
        const bool head =
            request.method() == HttpRequest::Method::Head && route.methods.testFlag(HttpRequest::Method::Get);
        if (!route.methods.testFlag(request.method()) && !head) {
            continue;
        }
        // A stream handler gets the reply to answer now or later; a plain handler's response is
        // sent at once.
        if (route.streamHandler) {
            route.streamHandler(request, reply);
        } else {
            reply->send(route.handler(request));
        }
        return;
    }
    reply->send(pathKnown ? jsonError(405, "method_not_allowed") : jsonError(404, "not_found"));
}

void HttpServer::handOver(QTcpSocket* socket)
{
    socket->setParent(this);
    // A frame is taken in once it is whole, so the buffer must hold the largest one.
    socket->setReadBufferSize(m_limits.maxWebSocketFrame + 64 * 1024);
    // Counted so that openConnections() includes WebSocket files; the count drops when the socket
    // is destroyed.
    ++m_webSocketCount;
    connect(socket, &QObject::destroyed, this, [this] { --m_webSocketCount; });
    // Pongs and messages a peer leaves unread pile up here; such a peer is let go. Checked as
    // its frames come, since it is those that make the answers.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // With the default limit, a peer is dropped once more than 1 MiB waits unsent; the abort
        // is queued so that it runs outside this readyRead handler.
        if (socket->bytesToWrite() > m_limits.maxUnsent &&
            socket->state() == QAbstractSocket::ConnectedState) {
            if (m_logThrottle.allow(QStringLiteral("WebSocket peer disconnected for not reading"))) {
                qCInfo(lcDevstack).noquote() << "WebSocket peer has not read" << socket->bytesToWrite()
                                             << "bytes sent to it: disconnected";
            }
            QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
        }
    });
    // QWebSocketServer performs the handshake; its newConnection signal is forwarded as this
    // server's newWebSocketConnection.
    m_webSockets.handleConnection(socket);
}

int HttpServer::openConnections() const
{
    return int(m_connections.size()) + m_webSocketCount;
}

void HttpServer::forget(HttpConnection* connection)
{
    m_connections.removeOne(connection);
}

void HttpServer::acceptConnections()
{
    // All pending sockets are taken at once, because one newConnection signal can stand for
    // several.
    while (QTcpSocket* socket = m_tcp.nextPendingConnection()) {
        auto* connection = new HttpConnection(socket, *this);
        m_connections.append(connection);
        // The newest connection is passed as the one to keep, so it never has to make room for
        // itself.
        watchFileBudget(connection);
    }
}

void HttpServer::watchFileBudget(const HttpConnection* newest)
{
    if (m_connectionBudget <= 0) {
        return;
    }
    const int open = openConnections();
    // Warns once at three quarters of the budget and rearms only below half: with a budget of 992,
    // at 744 and again after falling under 496.
    if (open >= m_connectionBudget * 3 / 4 && !m_warnedNearLimit) {
        m_warnedNearLimit = true;
        qCWarning(lcDevstack).noquote()
            << open << "connections open, near the open-file limit of" << m_fileLimit << "(room for"
            << m_connectionBudget << "); idle connections, then the slowest requests, are closed beyond that";
    } else if (open < m_connectionBudget / 2) {
        m_warnedNearLimit = false;
    }
    // Connections already closing are on their way out: only the rest are made room among.
    const auto closing = std::count_if(m_connections.begin(), m_connections.end(),
                                       [](const HttpConnection* c) { return c->isClosing(); });
    // With a budget of 992 and 1000 open, 5 of them closing, 995 − 992 = 3 connections are closed.
    if (open - closing > m_connectionBudget) {
        makeRoom(int(open - closing) - m_connectionBudget, newest);
    }
}

int HttpServer::makeRoom(int count, const HttpConnection* keep)
{
    QList<HttpConnection*> idle;
    QList<HttpConnection*> reading;
    for (HttpConnection* connection : std::as_const(m_connections)) {
        if (connection == keep) {
            continue;
        }
        // Connections neither idle nor reading a request are never chosen.
        if (connection->isIdle()) {
            idle << connection;
        } else if (connection->isReadingRequest()) {
            reading << connection;
        }
    }
    // Longest first; connections alike go in the order they came.
    std::stable_sort(idle.begin(), idle.end(),
                     [](HttpConnection* a, HttpConnection* b) { return a->idleForNs() > b->idleForNs(); });
    std::stable_sort(reading.begin(), reading.end(), [](HttpConnection* a, HttpConnection* b) {
        return a->requestForNs() > b->requestForNs();
    });
    // Idle connections go first, then reading ones, stopping at count; the return value may fall
    // short of count when there are too few candidates.
    int closed = 0;
    for (HttpConnection* connection : std::as_const(idle)) {
        if (closed == count) {
            return closed;
        }
        connection->closeIdle();
        ++closed;
    }
    for (HttpConnection* connection : std::as_const(reading)) {
        if (closed == count) {
            return closed;
        }
        connection->closeSlowRequest();
        ++closed;
    }
    return closed;
}

void HttpServer::onAcceptError(QAbstractSocket::SocketError error)
{
    // Out of files (or another failure): the listening socket stops accepting; make room and
    // try again shortly.
    const int closed = makeRoom(std::max(1, openConnections() / 4));
    qCWarning(lcDevstack).noquote() << "cannot accept a connection:" << m_tcp.errorString() << "(error"
                                    << int(error) << ", open-file limit" << m_fileLimit << ", open"
                                    << openConnections() << "); closed" << closed
                                    << "idle or slow connection(s)";
    m_tcp.pauseAccepting();
    // A running timer is not restarted, so repeated errors do not delay the resumption.
    if (!m_resumeAccepting.isActive()) {
        m_resumeAccepting.start();
    }
}

} // namespace velnor::devstack
