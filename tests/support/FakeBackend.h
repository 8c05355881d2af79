// A stand-in for the hosted backend in tests: the authentication interface (user, refresh with
// rotating single-use refresh tokens, logout) with signed-looking JWT access tokens that carry
// "exp", plus edge functions and tables answered by handlers the test installs. Requests without
// the right "apikey" get 401. A test can put its own answer in front of any route with override().
#pragma once

#include "LoopbackHttpServer.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <optional>

namespace velnor::test {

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

    QUrl url() const { return m_http.url(); }
    const QString& anonKey() const { return m_anonKey; }
    LoopbackHttpServer& http() { return m_http; }

    void addUser(const QString& id, const std::optional<QString>& email);
    // A session as the web site would hand it over; expiresIn may be negative (already expired).
    Tokens signIn(const QString& userId, qint64 expiresIn = 3600);
    // An access token for a user, with the given expiry.
    QString makeAccessToken(const QString& userId, qint64 expiresAt);

    // Lifetime of the access tokens issued by refresh.
    void setIssuedTokenLifetime(qint64 seconds) { m_issuedLifetime = seconds; }
    void setFunction(const QString& name, Route route) { m_functions.insert(name, std::move(route)); }
    void setTable(const QString& name, Route route) { m_tables.insert(name, std::move(route)); }
    void setOverride(Override override) { m_override = std::move(override); }
    // Answers requests of this path only after the delay.
    void setReplyDelay(const QString& path, int ms) { m_delays.insert(path, ms); }

    int refreshCount() const { return m_refreshCount; }
    // Every access and refresh token this backend has handed out.
    QStringList issuedTokens() const;
    // Requests whose path is exactly path.
    QList<HttpRequest> requests(const QString& path) const;
    // The user id of a valid, unexpired access token, or empty.
    QString userForAccessToken(const QString& token) const;

private:
    HttpResponse handle(const HttpRequest& request);
    HttpResponse route(const HttpRequest& request);
    HttpResponse issueSession(const QString& userId);
    QJsonObject userJson(const QString& userId) const;

    LoopbackHttpServer m_http;
    QString m_anonKey;
    QHash<QString, std::optional<QString>> m_users; // id → email
    QHash<QString, QString> m_accessTokens;         // token → user id
    QHash<QString, QString> m_refreshTokens;        // unused refresh token → user id
    QSet<QString> m_usedRefreshTokens;
    QHash<QString, Route> m_functions;
    QHash<QString, Route> m_tables;
    Override m_override;
    QHash<QString, int> m_delays;
    qint64 m_issuedLifetime = 3600;
    int m_refreshCount = 0;
    int m_serial = 0;
};

} // namespace velnor::test
