// Writes an HTTP reply straight to a connection, for replies that come later or in pieces
// (server-sent events, with chunked transfer encoding). Lives as long as its connection.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

namespace velnor::devstack {

class HttpStream : public QObject {
    Q_OBJECT
public:
    explicit HttpStream(QTcpSocket* socket);

    // The peer is still connected and the reply not yet complete.
    bool isOpen() const;
    // One whole reply with a Content-Length.
    void sendWhole(int status, const QByteArray& contentType, const QByteArray& body);
    void sendJson(int status, const QJsonObject& body);
    void sendError(int status, const char* code, const QString& message = {});
    // 200 with Content-Type text/event-stream, then events until end().
    void beginEvents();
    void event(const QByteArray& name, const QJsonObject& data);
    void end();

private:
    void writeHead(int status, const QByteArray& headers);
    void writeChunk(const QByteArray& data);

    QPointer<QTcpSocket> m_socket;
    bool m_streaming = false;
    bool m_finished = false;
};

} // namespace velnor::devstack
