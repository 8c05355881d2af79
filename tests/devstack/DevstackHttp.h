// Plain HTTP requests against a devstack on loopback, for the devstack's tests: one request,
// waited for, with its status, headers and body.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QUrl>

namespace velnor::test {

struct HttpResult {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QJsonObject json() const;
    QJsonArray array() const;
    QByteArray header(const QByteArray& name) const;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

class DevstackHttp {
public:
    explicit DevstackHttp(quint16 port, QByteArray anonKey = "test-anon-key");

    HttpResult request(const QByteArray& method, const QString& pathAndQuery, const Headers& headers = {},
                       const QByteArray& body = {});
    // With "apikey" and, when given, "Authorization: Bearer token".
    HttpResult backend(const QByteArray& method, const QString& pathAndQuery, const QString& token = {},
                       const QByteArray& body = {});
    // POST /functions/v1/name with {"session_id": id} (or no body when id is empty).
    HttpResult function(const QString& name, const QString& token, const QString& sessionId = {});

    struct Tokens {
        QString accessToken;
        QString refreshToken;
        QString location;
    };
    // Signs in through the login form and reads the tokens from the callback URL.
    // The site's sign-in form sent for email, with the app's one-time state when given.
    Tokens signIn(const QString& email, const QString& state = {});

    QUrl url(const QString& pathAndQuery) const;
    QByteArray anonKey() const { return m_anonKey; }

private:
    QNetworkAccessManager m_nam;
    quint16 m_port;
    QByteArray m_anonKey;
};

} // namespace velnor::test
