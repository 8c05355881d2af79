/*
 * Checks the apikey header against the public key and reads the bearer token from Authorization,
 * handing it to AuthService for verification. signedIn runs the apikey check and then the bearer
 * check. bearer and claimsOf skip the apikey, and isAnonKey tells whether the bearer value is the
 * public key itself. Failures carry a status, code and message that response() turns into a JSON
 * error.
 */
#include "backend/RequestGuard.h"

#include "http/HttpReply.h"

namespace velnor::devstack {

namespace {
// Same constant-time comparison as in Jwt.cpp: different sizes return at once, equal sizes are
// always scanned fully.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

QByteArray bearerToken(const QByteArray& header)
{
    const QByteArray trimmed = header.trimmed();
    // The scheme is matched case-insensitively and needs the following space; for example "
    // bearer  abc " yields "abc", while a short header or another scheme yields an empty token.
    if (trimmed.size() < 7 || trimmed.left(7).toLower() != "bearer ") {
        return {};
    }
    return trimmed.mid(7).trimmed();
}

HttpError invalidToken()
{
    return {401, QStringLiteral("invalid_token"), QStringLiteral("Invalid or expired access token")};
}
} // namespace

HttpResponse HttpError::response() const
{
    return jsonError(status, code.toLatin1().constData(), message);
}

RequestGuard::RequestGuard(QByteArray anonKey, const AuthService& auth)
    : m_anonKey(std::move(anonKey))
    , m_auth(auth)
{}

Expected<void, HttpError> RequestGuard::checkApiKey(const HttpRequest& request) const
{
    const QByteArray key = request.value("apikey");
    // An absent header and an empty one both count as missing.
    if (key.isEmpty()) {
        return unexpected(
            HttpError{401, QStringLiteral("missing_apikey"), QStringLiteral("No API key found in request")});
    }
    if (!sameBytes(key, m_anonKey)) {
        return unexpected(
            HttpError{401, QStringLiteral("invalid_apikey"), QStringLiteral("Invalid API key")});
    }
    return {};
}

Expected<AccessClaims, HttpError> RequestGuard::signedIn(const HttpRequest& request) const
{
    if (auto key = checkApiKey(request); !key) {
        return unexpected(key.error());
    }
    return bearer(request);
}

Expected<AccessClaims, HttpError> RequestGuard::bearer(const HttpRequest& request) const
{
    // Any failure, from a missing header to a bad signature, gives the same 401 invalid_token.
    if (auto claims = claimsOf(request.value("authorization"))) {
        return *claims;
    }
    return unexpected(invalidToken());
}

std::optional<AccessClaims> RequestGuard::claimsOf(const QByteArray& authorizationHeader) const
{
    const QByteArray token = bearerToken(authorizationHeader);
    // An empty token is refused here without calling AuthService.
    if (token.isEmpty()) {
        return std::nullopt;
    }
    return m_auth.verify(token);
}

bool RequestGuard::isAnonKey(const QByteArray& authorizationHeader) const
{
    return sameBytes(bearerToken(authorizationHeader), m_anonKey);
}

} // namespace velnor::devstack
