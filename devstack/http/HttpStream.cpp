/*
 * Writes one HTTP/1.1 reply to a socket in one of two ways. The first is a whole response with a
 * Content-Length, sent through send and its helpers. The second is a chunked server-sent-event
 * stream, opened by beginEvents, fed by event and closed by end. Both ways write the status line
 * and headers through writeHead and finish through finish, which marks the reply complete and
 * emits finished. m_streaming keeps the two apart: send does nothing once a stream has begun, and
 * event and end do nothing before one. For a HEAD reply the head is written, but bodies and chunks
 * are not.
 */
#include "http/HttpStream.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velnor::devstack {

HttpStream::HttpStream(QTcpSocket* socket, bool closeAfter, bool headOnly, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_closeAfter(closeAfter)
    , m_headOnly(headOnly)
{}

bool HttpStream::isOpen() const
{
    // False once the socket object is gone, the peer has disconnected or finish has run, so each
    // writer that checks it writes nothing after that.
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !m_finished;
}

void HttpStream::writeHead(int status, const QByteArray& headers)
{
    m_status = status;
    // Each line of headers must already end in CRLF. The blank line that ends the head is added
    // here, after Connection: close when m_closeAfter is set.
    m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n" + headers +
                    (m_closeAfter ? "Connection: close\r\n\r\n" : "\r\n"));
}

void HttpStream::finish()
{
    m_finished = true;
    Q_EMIT finished();
}

void HttpStream::send(const HttpResponse& response)
{
    if (!isOpen() || m_streaming) {
        return;
    }
    QByteArray headers;
    if (!response.contentType().isEmpty()) {
        headers += "Content-Type: " + response.contentType() + "\r\n";
    }
    for (const auto& [name, value] : response.headers()) {
        headers += name + ": " + value + "\r\n";
    }
    // 1xx, 204 and 304 replies have no body and say no length.
    const int status = response.statusCode();
    // For example, 101, 204 and 304 count as bodiless, while 200 and 404 do not.
    const bool bodiless = status < 200 || status == 204 || status == 304;
    if (!bodiless) {
        headers += "Content-Length: " + QByteArray::number(response.body().size()) + "\r\n";
    }
    writeHead(status, headers);
    // A HEAD reply still carries the Content-Length of the full body, but not the body.
    if (!bodiless && !m_headOnly) {
        m_socket->write(response.body());
    }
    finish();
}

void HttpStream::sendWhole(int status, const QByteArray& contentType, const QByteArray& body)
{
    send(HttpResponse(contentType, body, status));
}

void HttpStream::sendJson(int status, const QJsonObject& body)
{
    sendWhole(status, "application/json", QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void HttpStream::sendError(int status, const char* code, const QString& message)
{
    QJsonObject body{{QStringLiteral("error"), QString::fromLatin1(code)}};
    if (!message.isEmpty()) {
        body.insert(QStringLiteral("message"), message);
    }
    sendJson(status, body);
}

void HttpStream::beginEvents()
{
    if (!isOpen() || m_streaming) {
        return;
    }
    // Set before the head goes out, so a later send is refused and event and end are accepted.
    m_streaming = true;
    writeHead(200,
              "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n");
}

void HttpStream::event(const QByteArray& name, const QJsonObject& data)
{
    if (!isOpen() || !m_streaming) {
        return;
    }
    // The frame is "event: NAME\ndata: JSON\n\n". Compact JSON holds no raw newline, so the data
    // stays on one line.
    writeChunk("event: " + name + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n");
}

void HttpStream::end()
{
    if (!isOpen() || !m_streaming) {
        return;
    }
    if (!m_headOnly) {
        // The zero-length chunk ends the chunked body. It is skipped for HEAD because no chunks
        // were written.
        m_socket->write("0\r\n\r\n");
    }
    finish();
}

void HttpStream::writeChunk(const QByteArray& data)
{
    if (m_headOnly) {
        return;
    }
    // The chunk size is in hex: a 26-byte event goes out as "1a\r\n", the data, then "\r\n".
    m_socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
}

} // namespace velnor::devstack
