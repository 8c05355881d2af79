// One client connection of the devstack's HTTP front. It reads one request at a time within the
// limits and deadlines, answers framing it cannot trust (conflicting lengths, a length beside
// chunked coding, a length that is no number) with an error and a close, honours
// "Connection: close" and HTTP/1.0, hands WebSocket upgrades to the server's WebSocket side, and
// closes when idle. It reads nothing from the peer while a reply is under way or unsent, so a
// peer that does not read holds no more than one reply's worth here, and a peer that has said
// all it will (a half-close) still gets its answer.
#pragma once

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QTcpSocket;

namespace velnor::devstack {

class HttpServer;
class HttpStream;
struct HttpLimits;

class HttpConnection : public QObject {
    Q_OBJECT
public:
    // Takes the socket; deletes itself when the connection is gone.
    HttpConnection(QTcpSocket* socket, HttpServer& server);
    ~HttpConnection() override;

    // Waiting for a request and nothing of one has come.
    bool isIdle() const;
    qint64 idleForNs() const { return m_idleSince.nsecsElapsed(); }
    bool isClosing() const { return m_state == State::Closing; }
    // Closes an idle connection now (its file is needed for another).
    void closeIdle();
    // A request has begun to arrive and is not whole yet; since when.
    bool isReadingRequest() const;
    qint64 requestForNs() const { return m_requestSince.nsecsElapsed(); }
    // Refuses the request still arriving (408) and closes (its file is needed for another).
    void closeSlowRequest();

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Replying, Closing };

    void onReadyRead();
    void process();
    bool readHead();
    bool readBody();
    bool readChunked();
    bool startRequest(const QByteArray& head, qsizetype headSize);
    void dispatch();
    void onReplyFinished();
    void onBytesWritten();
    void onIdleTimeout();
    // Reads from the peer only when nothing is being answered or waits to be sent.
    void updateReading();
    // Answers with a JSON error and closes.
    void reject(int status, const char* code, const QString& message);
    // Answers with response and closes (the body of the request is left unread).
    void refuse(const HttpResponse& response);
    // Closes once the reply is out; what the peer still sends is read and dropped for a moment,
    // so that it gets to read the reply.
    void closeAfterWriting();
    void shutdownWhenWritten();

    QTcpSocket* m_socket;
    HttpServer& m_server;
    const HttpLimits& m_limits;
    State m_state = State::Head;
    QTimer m_idleTimer;
    QElapsedTimer m_idleSince;
    QTimer m_lingerTimer;
    // The request whose first bytes have come, and since when.
    bool m_requestUnderWay = false;
    QElapsedTimer m_requestSince;
    // No request is read while the replies not yet sent exceed the limit.
    bool m_paused = false;

    // The request being read.
    QByteArray m_method;
    QUrl m_url;
    HttpRequest::Headers m_headers;
    QByteArray m_body;
    qint64 m_remaining = 0;
    qint64 m_maxBody = 0;
    qsizetype m_trailerSize = 0;
    bool m_closeAfter = false;
    HttpStream* m_reply = nullptr;
};

} // namespace velnor::devstack
