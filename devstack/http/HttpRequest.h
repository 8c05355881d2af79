// One parsed HTTP request as the devstack's handlers see it: method, URL, headers and the whole body.
#pragma once

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QPair>
#include <QUrl>
#include <QUrlQuery>

namespace velnor::devstack {

class HttpRequest {
public:
    enum class Method {
        Unknown = 0,
        Get = 1,
        Post = 2,
        Put = 4,
        Delete = 8,
        Head = 16,
        Options = 32,
        Patch = 64
    };
    Q_DECLARE_FLAGS(Methods, Method)
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    HttpRequest() = default;
    HttpRequest(QByteArray methodName, QUrl url, Headers headers, QByteArray body);

    Method method() const { return m_method; }
    const QByteArray& methodName() const { return m_methodName; }
    // http://HOST/path?query, with the path and query as the request line gave them.
    const QUrl& url() const { return m_url; }
    QUrlQuery query() const { return QUrlQuery(m_url); }
    // The value of the first header of that name (case-insensitive), or empty.
    QByteArray value(const QByteArray& name) const;
    const Headers& headers() const { return m_headers; }
    const QByteArray& body() const { return m_body; }

    static Method methodFromName(const QByteArray& name);

private:
    QByteArray m_methodName;
    Method m_method = Method::Unknown;
    QUrl m_url;
    Headers m_headers;
    QByteArray m_body;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(HttpRequest::Methods)

} // namespace velnor::devstack
