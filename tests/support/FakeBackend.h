// A stand-in for the hosted backend in tests: the devstack's own authentication (accounts, user,
// refresh with rotating single-use refresh tokens, logout, signed access tokens that carry "exp")
// on an in-memory database, behind a test server that records every request. Edge functions and
// tables are answered by handlers the test installs; a test can put its own answer (a 500, a reply
// cut off, one that never comes) in front of any route with setOverride(). Requests without the
// right "apikey" get 401.
#pragma once

#include "HttpTestServer.h"

#include <QHash>
#include <memory>
#include <optional>

namespace velnor::devstack {
class Backend;
class HttpServer;
class ScaledClock;
} // namespace velnor::devstack

namespace velnor::test {

using HttpRequest = HttpTestServer::Request;
using HttpResponse = HttpTestServer::Response;

class FakeBackend : public QObject {
    Q_OBJECT

public:
    struct Tokens {
        QString accessToken;
        QString refreshToken;
    };
    using Route = std::function<HttpResponse(const HttpRequest&)>;
    using Override = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

    explicit FakeBackend(QString anonKey = QStringLiteral("test-anon-key"), QObject* parent = nullptr);
    ~FakeBackend() override;

    QUrl url() const { return m_http.url(); }
    const QString& anonKey() const { return m_anonKey; }
    HttpTestServer& http() { return m_http; }

    // Creates the account of email (or finds it) and calls it name in this test.
    void addUser(const QString& name, const QString& email);
    // The backend's id of the account called name.
    QString userId(const QString& name) const;
    // A new sign-in as the web site would hand it over; expiresIn may be negative (already expired).
    Tokens signIn(const QString& name, qint64 expiresIn = 3600);
    // An access token of a new sign-in of name (of nobody the backend knows when name is unknown),
    // expiring at expiresAt.
    QString makeAccessToken(const QString& name, qint64 expiresAt);

    // Lifetime of the access tokens issued by refresh.
    void setIssuedTokenLifetime(qint64 seconds);
    void setFunction(const QString& name, Route route) { m_functions.insert(name, std::move(route)); }
    void setTable(const QString& name, Route route) { m_tables.insert(name, std::move(route)); }
    void setOverride(Override override) { m_override = std::move(override); }
    // Answers requests of this path only after the delay.
    void setReplyDelay(const QString& path, int ms) { m_delays.insert(path, ms); }

    // Refresh calls that reached the backend's authentication.
    int refreshCount() const { return m_refreshCount; }
    // Every access and refresh token this backend has handed out.
    QStringList issuedTokens() const { return m_issued; }
    // Requests whose path is exactly path.
    QList<HttpRequest> requests(const QString& path) const;

private:
    HttpResponse route(const HttpRequest& request);
    QString signedWithExpiry(const QString& accessToken, qint64 expiresAt) const;

    QString m_anonKey;
    QByteArray m_secret;
    std::unique_ptr<devstack::ScaledClock> m_clock;
    std::unique_ptr<devstack::Backend> m_backend;
    std::unique_ptr<devstack::HttpServer> m_auth;
    QUrl m_authUrl;
    QHash<QString, QString> m_users; // name → id
    QHash<QString, Route> m_functions;
    QHash<QString, Route> m_tables;
    Override m_override;
    QHash<QString, int> m_delays;
    QStringList m_issued;
    int m_refreshCount = 0;
    // Last, so that it goes first: its connections may still be waiting for the backend.
    HttpTestServer m_http;
};

} // namespace velnor::test
