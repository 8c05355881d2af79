#include "http/HttpStream.h"

#include "DevstackLog.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velnor::devstack {

namespace {
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}
} // namespace

HttpStream::HttpStream(QTcpSocket* socket)
    : QObject(socket)
    , m_socket(socket)
{}

bool HttpStream::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !m_finished;
}

void HttpStream::writeHead(int status, const QByteArray& headers)
{
    qCInfo(lcDevstack).noquote() << "reply" << status << (m_streaming ? "(event stream)" : "");
    m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n" + headers +
                    "\r\n");
}

void HttpStream::sendWhole(int status, const QByteArray& contentType, const QByteArray& body)
{
    if (!isOpen() || m_streaming) {
        return;
    }
    writeHead(status, "Content-Type: " + contentType +
                          "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n");
    m_socket->write(body);
    m_finished = true;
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
    m_streaming = true;
    writeHead(200,
              "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nTransfer-Encoding: chunked\r\n");
}

void HttpStream::event(const QByteArray& name, const QJsonObject& data)
{
    if (!isOpen() || !m_streaming) {
        return;
    }
    writeChunk("event: " + name + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n");
}

void HttpStream::end()
{
    if (!isOpen() || !m_streaming) {
        return;
    }
    m_socket->write("0\r\n\r\n");
    m_finished = true;
}

void HttpStream::writeChunk(const QByteArray& data)
{
    m_socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
}

} // namespace velnor::devstack
