// A speech relay on loopback for tests: accepts WebSocket connections, records each handshake and
// what each client sends and how it closes, and plays what the test scripts for every new connection.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <memory>
#include <optional>

namespace velnor::test {

class RelayTestServer : public QObject {
    Q_OBJECT

public:
    struct Client {
        QPointer<QWebSocket> socket;
        QNetworkRequest request; // the handshake: URL with its query, and the headers
        QList<QByteArray> binaryMessages;
        QStringList textMessages;
        bool closed = false;
        // The close code the client sent, once its socket has closed (1005 when it sent none).
        std::optional<int> closeCode;
    };

    explicit RelayTestServer(QObject* parent = nullptr);
    ~RelayTestServer() override;

    // ws://127.0.0.1:<port>/stt
    QUrl url() const;

    // Runs for every new connection (default: answer {"type":"ready"} at once).
    std::function<void(QWebSocket*)> onConnection;

    int clientCount() const { return int(m_clients.size()); }
    Client& client(int index) { return *m_clients.at(index); }
    Client& lastClient() { return *m_clients.constLast(); }

    bool waitForClients(int count, int timeoutMs = 5000);
    bool waitForClosed(int index, int timeoutMs = 5000);
    bool waitForBinaryMessages(int index, int count, int timeoutMs = 5000);

    static void send(QWebSocket* socket, const QJsonObject& message);
    static void sendReady(QWebSocket* socket);

private:
    QWebSocketServer m_server;
    QList<std::shared_ptr<Client>> m_clients;
};

} // namespace velnor::test
