/*
 * Runs the devstack backend on an in-memory database with a fresh signing secret and puts its
 * authentication routes on a loopback devstack server. Every request reaches an HttpTestServer
 * whose handler passes it to route. Requests under "/auth/v1/" are forwarded to the devstack
 * server, and the tokens in its replies are recorded. All other paths must carry the anon key and
 * are answered by the function or table handlers the test installed. A test override is asked
 * first, and a per-path delay is added afterwards unless the response already has one.
 */
#include "FakeBackend.h"

#include "backend/Backend.h"
#include "backend/Jwt.h"
#include "http/HttpServer.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace velnor::test {

FakeBackend::FakeBackend(QString anonKey, QObject* parent)
    : QObject(parent)
    , m_anonKey(std::move(anonKey))
    , m_clock(std::make_unique<devstack::ScaledClock>(1.0))
{
    // Two random 64-bit values in hex make the secret, so each instance signs its tokens with its
    // own key.
    m_secret = QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
               QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    devstack::BackendConfig config;
    config.dbPath = QStringLiteral(":memory:");
    config.anonKey = m_anonKey.toUtf8();
    config.jwtSecret = m_secret;
    config.demoEmail = QStringLiteral("demo@velnor.local");
    config.demoPlan = QStringLiteral("pro");
    m_backend = std::make_unique<devstack::Backend>(config, *m_clock);
    QString error;
    if (!m_backend->open(&error)) {
        qFatal("test backend: %s", qPrintable(error));
    }
    m_auth = std::make_unique<devstack::HttpServer>();
    devstack::addAuthRoutes(*m_auth, *m_backend);
    // Port 0 lets the system choose a free loopback port, and listen returning 0 is treated as
    // failure.
    const quint16 port = m_auth->listen(QHostAddress::LocalHost, 0);
    if (port == 0) {
        qFatal("test backend: cannot listen");
    }
    m_authUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    // The delay from setReplyDelay applies only when the routed response carries none of its own,
    // so an override's delay wins.
    m_http.handler = [this](const HttpRequest& request) {
        HttpResponse response = route(request);
        if (const int delay = m_delays.value(request.path); delay > 0 && response.delayMs == 0) {
            response.delayMs = delay;
        }
        return response;
    };
}

FakeBackend::~FakeBackend() = default;

// userForSignIn creates or finds the account by email. The test's name then maps to the account
// id, and a failure stops the run.
void FakeBackend::addUser(const QString& name, const QString& email)
{
    const auto user = m_backend->userForSignIn(email);
    if (!user) {
        qFatal("test backend: cannot create the account of %s", qPrintable(email));
    }
    m_users.insert(name, user->id);
}

QString FakeBackend::userId(const QString& name) const
{
    return m_users.value(name);
}

// Takes the token's second dot-separated part, decodes it as base64url JSON, replaces "exp" and
// signs the claims again with this backend's secret. The input's header and signature are not
// reused. A token without a dot yields claims holding only "exp".
QString FakeBackend::signedWithExpiry(const QString& accessToken, qint64 expiresAt) const
{
    const QByteArray payload = accessToken.toLatin1().split('.').value(1);
    QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(payload, QByteArray::Base64UrlEncoding)).object();
    claims.insert(QStringLiteral("exp"), expiresAt);
    return QString::fromLatin1(devstack::signJwt(claims, m_secret));
}

// When expiresIn equals the backend's own lifetime the issued token is kept. Otherwise it is
// re-signed with exp = now + expiresIn, so -60 gives a token that expired a minute ago. Both the
// original and the returned access token are recorded, which is the same token twice when nothing
// is re-signed.
FakeBackend::Tokens FakeBackend::signIn(const QString& name, qint64 expiresIn)
{
    const auto user = m_backend->users().byId(m_users.value(name));
    const auto pair = user ? m_backend->auth().signIn(*user) : std::nullopt;
    if (!pair) {
        qFatal("test backend: cannot sign in %s", qPrintable(name));
    }
    Tokens tokens{pair->accessToken, pair->refreshToken};
    if (expiresIn != pair->expiresIn) {
        tokens.accessToken =
            signedWithExpiry(pair->accessToken, QDateTime::currentSecsSinceEpoch() + expiresIn);
    }
    m_issued << pair->accessToken << tokens.accessToken << tokens.refreshToken;
    return tokens;
}

// A known name gets a real sign-in with its expiry rewritten. An unknown name gets hand-built
// claims whose "sub" is the name itself and whose session id is "none".
QString FakeBackend::makeAccessToken(const QString& name, qint64 expiresAt)
{
    if (m_users.contains(name)) {
        return signedWithExpiry(signIn(name).accessToken, expiresAt);
    }
    const QJsonObject claims{{"sub", name},
                             {"aud", "authenticated"},
                             {"session_id", "none"},
                             {"iat", QDateTime::currentSecsSinceEpoch()},
                             {"exp", expiresAt}};
    return QString::fromLatin1(devstack::signJwt(claims, m_secret));
}

void FakeBackend::setIssuedTokenLifetime(qint64 seconds)
{
    m_backend->auth().setAccessTtl(seconds);
}

// Matches the path without its query, in arrival order.
QList<HttpRequest> FakeBackend::requests(const QString& path) const
{
    QList<HttpRequest> matching;
    for (const HttpRequest& request : m_http.requests()) {
        if (request.path == path) {
            matching << request;
        }
    }
    return matching;
}

HttpResponse FakeBackend::route(const HttpRequest& request)
{
    // An override that returns nullopt falls through to normal routing.
    if (m_override) {
        if (auto response = m_override(request)) {
            return *response;
        }
    }
    const QString& path = request.path;
    // Authentication paths skip the apikey check here and leave that to the devstack server. Every
    // token request that is not overridden is counted, whether or not the backend accepts it.
    if (path.startsWith(QLatin1String("/auth/v1/"))) {
        if (path == QLatin1String("/auth/v1/token")) {
            ++m_refreshCount;
        }
        // Once the upstream reply is in, its first piece is read as a JSON session, and each
        // non-empty access or refresh token in it joins the issued list.
        return HttpResponse::forward(m_authUrl, [this](const HttpRequest&, HttpResponse& reply) {
            const QJsonObject session = QJsonDocument::fromJson(reply.pieces.value(0)).object();
            for (const char* key : {"access_token", "refresh_token"}) {
                if (const QString token = session.value(QLatin1String(key)).toString(); !token.isEmpty()) {
                    m_issued << token;
                }
            }
        });
    }
    if (request.header("apikey") != m_anonKey.toUtf8()) {
        return HttpResponse::json(401, R"({"message":"Invalid API key"})");
    }
    if (path.startsWith(QLatin1String("/functions/v1/"))) {
        // mid(14) strips the 14 characters of "/functions/v1/", leaving the name given to
        // setFunction. Below, mid(9) strips "/rest/v1/" in the same way.
        const auto route = m_functions.constFind(path.mid(14));
        if (route != m_functions.constEnd()) {
            return (*route)(request);
        }
        return HttpResponse::json(404, R"({"error":"function not found"})");
    }
    if (path.startsWith(QLatin1String("/rest/v1/"))) {
        const auto route = m_tables.constFind(path.mid(9));
        if (route != m_tables.constEnd()) {
            return (*route)(request);
        }
        return HttpResponse::json(404, R"({"message":"relation does not exist"})");
    }
    return HttpResponse::json(404, R"({"error":"not found"})");
}

} // namespace velnor::test
