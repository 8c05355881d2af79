/*
 * Runs a WebSocket server on an ephemeral loopback port and keeps one shared Client record per
 * accepted connection, in order of arrival. The signal lambdas hold the record's shared pointer,
 * so messages and the close are still recorded even though the socket is deleted after it
 * disconnects. The wait helpers spin the event loop through QTest::qWaitFor until the recorded
 * state reaches the count asked for, and return false on timeout.
 */
#include "RelayTestServer.h"

#include <QJsonDocument>
#include <QTest>

namespace velnor::test {

RelayTestServer::RelayTestServer(QObject* parent)
    : QObject(parent)
    , m_server(QStringLiteral("test relay"), QWebSocketServer::NonSecureMode)
{
    // Set before listening, so every connection gets the ready message unless the test replaces
    // onConnection; an empty function sends nothing.
    onConnection = &RelayTestServer::sendReady;
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        // If the port cannot be opened, the whole test process ends here.
        qFatal("test relay: cannot listen: %s", qPrintable(m_server.errorString()));
    }
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_server.nextPendingConnection()) {
            // Parented to this object, so sockets still open when it is destroyed go with it.
            socket->setParent(this);
            auto client = std::make_shared<Client>();
            client->socket = socket;
            client->request = socket->request();
            m_clients.append(client);
            connect(socket, &QWebSocket::binaryMessageReceived, this,
                    [client](const QByteArray& message) { client->binaryMessages.append(message); });
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [client](const QString& message) { client->textMessages.append(message); });
            connect(socket, &QWebSocket::disconnected, this, [client, socket] {
                client->closed = true;
                // Read inside the disconnected handler while the socket is still alive;
                // deleteLater keeps it valid until control returns to the event loop.
                client->closeCode = socket->closeCode();
                socket->deleteLater();
            });
            if (onConnection) {
                // Runs after the message handlers are connected, so anything the client sends in
                // answer is recorded.
                onConnection(socket);
            }
        }
    });
}

RelayTestServer::~RelayTestServer()
{
    m_server.close();
}

QUrl RelayTestServer::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/stt").arg(m_server.serverPort()));
}

bool RelayTestServer::waitForClients(int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return clientCount() >= count; }, timeoutMs);
}

bool RelayTestServer::waitForClosed(int index, int timeoutMs)
{
    // clientCount() > index guards client(index), which would otherwise index past the list before
    // that connection has arrived.
    return QTest::qWaitFor([&] { return clientCount() > index && client(index).closed; }, timeoutMs);
}

bool RelayTestServer::waitForBinaryMessages(int index, int count, int timeoutMs)
{
    return QTest::qWaitFor(
        [&] { return clientCount() > index && client(index).binaryMessages.size() >= count; }, timeoutMs);
}

void RelayTestServer::send(QWebSocket* socket, const QJsonObject& message)
{
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void RelayTestServer::sendReady(QWebSocket* socket)
{
    send(socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("ready")}});
}

} // namespace velnor::test
