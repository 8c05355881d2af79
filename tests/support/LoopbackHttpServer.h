// A small HTTP/1.1 server on 127.0.0.1 for network tests: every request is recorded and answered
// by a handler, which can also delay the reply, never answer (a hanging server), or drop the
// connection. One request per connection ("Connection: close").
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <utility>

class QTcpSocket;

namespace velnor::test {

struct HttpRequest {
    QByteArray method;
    QString path; // decoded
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // The token of "Authorization: Bearer <token>", or empty.
    QString bearer() const;
};

struct HttpResponse {
    enum class Action { Reply, Hang, Drop };

    Action action = Action::Reply;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0;

    static HttpResponse json(int status, const QByteArray& body) { return {Action::Reply, status, body}; }
    static HttpResponse text(int status, const QByteArray& body)
    {
        return {Action::Reply, status, body, "text/plain"};
    }
    static HttpResponse hang() { return {Action::Hang, 0, {}}; }
    static HttpResponse drop() { return {Action::Drop, 0, {}}; }
    HttpResponse delayed(int ms) const
    {
        HttpResponse copy = *this;
        copy.delayMs = ms;
        return copy;
    }
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on an ephemeral port of 127.0.0.1.
    bool listen();
    QUrl url() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<HttpRequest>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived(const velnor::test::HttpRequest& request);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const HttpResponse& response);

    QTcpServer m_server;
    Handler m_handler;
    QList<HttpRequest> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

} // namespace velnor::test
