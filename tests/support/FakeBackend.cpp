#include "FakeBackend.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velnor::test {
namespace {

QByteArray jsonBytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

FakeBackend::FakeBackend(QString anonKey, QObject* parent)
    : QObject(parent)
    , m_anonKey(std::move(anonKey))
{
    m_http.setHandler([this](const HttpRequest& request) { return handle(request); });
    m_http.listen();
}

void FakeBackend::addUser(const QString& id, const std::optional<QString>& email)
{
    m_users.insert(id, email);
}

QString FakeBackend::makeAccessToken(const QString& userId, qint64 expiresAt)
{
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray payload =
        base64Url(jsonBytes(QJsonObject{{"sub", userId}, {"exp", expiresAt}, {"n", ++m_serial}}));
    const QString token = QString::fromLatin1(header + '.' + payload + '.' + base64Url("signature"));
    m_accessTokens.insert(token, userId);
    return token;
}

FakeBackend::Tokens FakeBackend::signIn(const QString& userId, qint64 expiresIn)
{
    Tokens tokens;
    tokens.accessToken = makeAccessToken(userId, QDateTime::currentSecsSinceEpoch() + expiresIn);
    tokens.refreshToken = QStringLiteral("rt-%1-%2").arg(userId).arg(++m_serial);
    m_refreshTokens.insert(tokens.refreshToken, userId);
    return tokens;
}

QString FakeBackend::userForAccessToken(const QString& token) const
{
    const QString userId = m_accessTokens.value(token);
    if (userId.isEmpty()) {
        return {};
    }
    const QByteArray payload = QByteArray::fromBase64(token.section(QLatin1Char('.'), 1, 1).toLatin1(),
                                                      QByteArray::Base64UrlEncoding);
    const qint64 exp = QJsonDocument::fromJson(payload).object().value("exp").toInteger();
    return exp > QDateTime::currentSecsSinceEpoch() ? userId : QString();
}

QStringList FakeBackend::issuedTokens() const
{
    QStringList tokens = m_accessTokens.keys();
    tokens += m_refreshTokens.keys();
    tokens += m_usedRefreshTokens.values();
    return tokens;
}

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

QJsonObject FakeBackend::userJson(const QString& userId) const
{
    const auto email = m_users.value(userId);
    return QJsonObject{
        {"id", userId}, {"aud", "authenticated"}, {"email", email ? QJsonValue(*email) : QJsonValue()}};
}

HttpResponse FakeBackend::issueSession(const QString& userId)
{
    const qint64 expiresAt = QDateTime::currentSecsSinceEpoch() + m_issuedLifetime;
    const QString accessToken = makeAccessToken(userId, expiresAt);
    const QString refreshToken = QStringLiteral("rt-%1-%2").arg(userId).arg(++m_serial);
    m_refreshTokens.insert(refreshToken, userId);
    return HttpResponse::json(200, jsonBytes(QJsonObject{{"access_token", accessToken},
                                                         {"token_type", "bearer"},
                                                         {"expires_in", m_issuedLifetime},
                                                         {"expires_at", expiresAt},
                                                         {"refresh_token", refreshToken},
                                                         {"user", userJson(userId)}}));
}

HttpResponse FakeBackend::handle(const HttpRequest& request)
{
    HttpResponse response = route(request);
    if (const int delay = m_delays.value(request.path); delay > 0 && response.delayMs == 0) {
        response.delayMs = delay;
    }
    return response;
}

HttpResponse FakeBackend::route(const HttpRequest& request)
{
    if (m_override) {
        if (auto response = m_override(request)) {
            return *response;
        }
    }
    if (request.header("apikey") != m_anonKey.toUtf8()) {
        return HttpResponse::json(401, R"({"message":"Invalid API key"})");
    }
    const QString& path = request.path;
    if (path == QLatin1String("/auth/v1/user") && request.method == "GET") {
        const QString userId = userForAccessToken(request.bearer());
        if (userId.isEmpty()) {
            return HttpResponse::json(401, R"({"code":401,"error_code":"bad_jwt","msg":"invalid JWT"})");
        }
        return HttpResponse::json(200, jsonBytes(userJson(userId)));
    }
    if (path == QLatin1String("/auth/v1/token") && request.method == "POST") {
        if (request.query.queryItemValue("grant_type") != QLatin1String("refresh_token")) {
            return HttpResponse::json(400, R"({"error":"unsupported_grant_type"})");
        }
        const QString token =
            QJsonDocument::fromJson(request.body).object().value("refresh_token").toString();
        ++m_refreshCount;
        const QString userId = m_refreshTokens.take(token);
        if (userId.isEmpty()) {
            const QByteArray reason = m_usedRefreshTokens.contains(token) ? "Already Used" : "Not Found";
            return HttpResponse::json(
                400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: )" + reason +
                         R"("})");
        }
        m_usedRefreshTokens.insert(token);
        return issueSession(userId);
    }
    if (path == QLatin1String("/auth/v1/logout") && request.method == "POST") {
        const QString userId = userForAccessToken(request.bearer());
        if (userId.isEmpty()) {
            return HttpResponse::json(401, R"({"msg":"invalid JWT"})");
        }
        for (auto it = m_refreshTokens.begin(); it != m_refreshTokens.end();) {
            it = it.value() == userId ? m_refreshTokens.erase(it) : std::next(it);
        }
        return HttpResponse::json(204, {});
    }
    if (path.startsWith(QLatin1String("/functions/v1/"))) {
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
