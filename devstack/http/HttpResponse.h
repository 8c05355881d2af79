// One whole HTTP reply: status, content type, body and any further headers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace velnor::devstack {

class HttpResponse {
public:
    explicit HttpResponse(int status = 200)
        : m_status(status)
    {}
    HttpResponse(QByteArray contentType, QByteArray body, int status = 200)
        : m_status(status)
        , m_contentType(std::move(contentType))
        , m_body(std::move(body))
    {}

    int statusCode() const { return m_status; }
    const QByteArray& contentType() const { return m_contentType; }
    const QByteArray& body() const { return m_body; }
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return m_headers; }
    void addHeader(const QByteArray& name, const QByteArray& value) { m_headers.append({name, value}); }

private:
    int m_status;
    QByteArray m_contentType;
    QByteArray m_body;
    QList<QPair<QByteArray, QByteArray>> m_headers;
};

// "Not Found" for 404 and so on.
QByteArray reasonPhrase(int status);

} // namespace velnor::devstack
