// The reply to one request, written straight to its connection: a whole reply, or one that comes
// later or in pieces (server-sent events, with chunked transfer encoding). Made by the connection
// for each request; finished() tells it the reply is complete.
#pragma once

#include "http/HttpResponse.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

class QJsonObject;

namespace velnor::devstack {

class HttpStream : public QObject {
    Q_OBJECT
public:
    // closeAfter: the connection closes after this reply, and the reply says so. headOnly: the
    // reply to a HEAD request, its head without the body.
    HttpStream(QTcpSocket* socket, bool closeAfter, bool headOnly, QObject* parent = nullptr);

    // The peer is still connected and the reply not yet complete.
    bool isOpen() const;
    int status() const { return m_status; }
    void send(const HttpResponse& response);
    // One whole reply with a Content-Length.
    void sendWhole(int status, const QByteArray& contentType, const QByteArray& body);
    void sendJson(int status, const QJsonObject& body);
    void sendError(int status, const char* code, const QString& message = {});
    // 200 with Content-Type text/event-stream, then events until end().
    void beginEvents();
    void event(const QByteArray& name, const QJsonObject& data);
    void end();

Q_SIGNALS:
    void finished();

private:
    void writeHead(int status, const QByteArray& headers);
    void writeChunk(const QByteArray& data);
    void finish();

    QPointer<QTcpSocket> m_socket;
    bool m_closeAfter;
    bool m_headOnly;
    bool m_streaming = false;
    bool m_finished = false;
    int m_status = 0;
};

} // namespace velnor::devstack
