/*
 * Keeps each sign-in as a row of auth_sessions and each refresh token as a row of refresh_tokens
 * keyed by its SHA-256 hex hash, so a stored row never holds a usable token. signIn creates the
 * session row and hands off to issue, which signs an access token carrying the session id and
 * stores a fresh refresh token. refresh spends one stored token and calls issue again for the same
 * session. verify accepts an access token only while its session row exists, so endAuthSession,
 * which deletes a session with all its refresh tokens, cuts off every token of that sign-in at
 * once. Queries go through execOrLog, and callers treat a failed query as no result.
 */
#include "backend/AuthService.h"

#include "backend/Database.h"
#include "backend/Jwt.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace velnor::devstack {

namespace {
// Hex SHA-256 of the UTF-8 token, 64 characters, is the only form in which refresh tokens are
// stored or looked up.
QString tokenHash(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// 32 bytes from the system generator, filled as 8 quint32 words, then encoded base64url without
// padding, give a 43-character token.
QString newRefreshToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString nowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}
} // namespace

AuthService::AuthService(Database& db, Users& users, QByteArray secret, qint64 accessTtlSecs)
    : m_db(db)
    , m_users(users)
    , m_secret(std::move(secret))
    , m_accessTtlSecs(accessTtlSecs)
{}

std::optional<TokenPair> AuthService::signIn(const User& user)
{
    // This id becomes the session_id claim of every access token issued for this sign-in, and the
    // key that sign-out and reuse detection delete by.
    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("INSERT INTO auth_sessions (id, user_id, created_at) VALUES (?, ?, ?)"));
    q.addBindValue(sessionId);
    q.addBindValue(user.id);
    q.addBindValue(nowIso());
    if (!execOrLog(q)) {
        return std::nullopt;
    }
    return issue(user, sessionId);
}

std::optional<TokenPair> AuthService::issue(const User& user, const QString& authSessionId)
{
    // The same instant feeds iat and exp: with a TTL of 3600 and now at 1000, exp and expiresAt
    // are both 4600.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    TokenPair pair;
    pair.user = user;
    pair.expiresIn = m_accessTtlSecs;
    pair.expiresAt = now + m_accessTtlSecs;
    const QJsonObject claims{
        {QStringLiteral("sub"), user.id},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("session_id"), authSessionId},
        {QStringLiteral("iat"), now},
        {QStringLiteral("exp"), pair.expiresAt},
    };
    pair.accessToken = QString::fromLatin1(signJwt(claims, m_secret));
    pair.refreshToken = newRefreshToken();

    // If storing the refresh token fails, the already signed access token is dropped and the
    // caller gets no pair.
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("INSERT INTO refresh_tokens (token_hash, auth_session_id, user_id, created_at) "
                             "VALUES (?, ?, ?, ?)"));
    q.addBindValue(tokenHash(pair.refreshToken));
    q.addBindValue(authSessionId);
    q.addBindValue(user.id);
    q.addBindValue(nowIso());
    if (!execOrLog(q)) {
        return std::nullopt;
    }
    return pair;
}

std::optional<AccessClaims> AuthService::verify(const QByteArray& accessToken) const
{
    const auto claims = verifyJwt(accessToken, m_secret, QDateTime::currentSecsSinceEpoch());
    if (!claims) {
        return std::nullopt;
    }
    AccessClaims out{claims->value(QStringLiteral("sub")).toString(),
                     claims->value(QStringLiteral("email")).toString(),
                     claims->value(QStringLiteral("session_id")).toString()};
    // A token that verifies but has no sub, or whose session was ended by sign-out or reuse
    // detection, is refused even before its exp.
    if (out.userId.isEmpty() || !authSessionExists(out.authSessionId)) {
        return std::nullopt;
    }
    return out;
}

Expected<TokenPair, AuthError> AuthService::refresh(const QString& refreshToken)
{
    const AuthError invalid{QStringLiteral("invalid_grant"),
                            QStringLiteral("Invalid Refresh Token: Refresh Token Not Found")};
    // An empty token cannot match a hash row, so it fails early with the same not-found error.
    if (refreshToken.isEmpty()) {
        return unexpected(invalid);
    }
    QSqlQuery q(m_db.handle());
    q.prepare(
        QStringLiteral("SELECT auth_session_id, user_id, revoked FROM refresh_tokens WHERE token_hash = ?"));
    q.addBindValue(tokenHash(refreshToken));
    if (!execOrLog(q) || !q.next()) {
        return unexpected(invalid);
    }
    const QString sessionId = q.value(0).toString();
    const QString userId = q.value(1).toString();
    // A token already marked revoked has been presented twice, so the whole session is ended and
    // its other refresh and access tokens stop working too.
    if (q.value(2).toInt() != 0) {
        endAuthSession(sessionId);
        return unexpected(AuthError{QStringLiteral("invalid_grant"),
                                    QStringLiteral("Invalid Refresh Token: Already Used")});
    }
    const auto user = m_users.byId(userId);
    // A deleted user or an already ended session gives the same not-found error as an unknown
    // token.
    if (!user || !authSessionExists(sessionId)) {
        return unexpected(invalid);
    }
    // The "revoked = 0" condition and the one-row check make spending a single step: if a
    // concurrent refresh spent the token after the SELECT, this update changes 0 rows and the call
    // fails instead of issuing a second pair.
    QSqlQuery spend(m_db.handle());
    spend.prepare(
        QStringLiteral("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ? AND revoked = 0"));
    spend.addBindValue(tokenHash(refreshToken));
    if (!execOrLog(spend) || spend.numRowsAffected() != 1) {
        return unexpected(invalid);
    }
    // The new pair stays in the same session, so access tokens issued earlier remain valid until
    // their own exp.
    auto pair = issue(*user, sessionId);
    if (!pair) {
        return unexpected(
            AuthError{QStringLiteral("server_error"), QStringLiteral("Could not issue tokens")});
    }
    return *pair;
}

void AuthService::signOut(const AccessClaims& claims, SignOutScope scope)
{
    QSqlQuery q(m_db.handle());
    // Local ends only the caller's session; Global selects all of the user's sessions including
    // the caller's; Others selects all but the caller's.
    switch (scope) {
    case SignOutScope::Local:
        endAuthSession(claims.authSessionId);
        return;
    case SignOutScope::Global:
        q.prepare(QStringLiteral("SELECT id FROM auth_sessions WHERE user_id = ?"));
        q.addBindValue(claims.userId);
        break;
    case SignOutScope::Others:
        q.prepare(QStringLiteral("SELECT id FROM auth_sessions WHERE user_id = ? AND id != ?"));
        q.addBindValue(claims.userId);
        q.addBindValue(claims.authSessionId);
        break;
    }
    // All ids are read before any session is deleted.
    QStringList ids;
    if (execOrLog(q)) {
        while (q.next()) {
            ids << q.value(0).toString();
        }
    }
    for (const QString& id : ids) {
        endAuthSession(id);
    }
}

bool AuthService::authSessionExists(const QString& id) const
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("SELECT 1 FROM auth_sessions WHERE id = ?"));
    q.addBindValue(id);
    return execOrLog(q) && q.next();
}

// The refresh tokens go before the session row; both deletes run even if one fails, since their
// results are only logged.
void AuthService::endAuthSession(const QString& id)
{
    QSqlQuery q(m_db.handle());
    q.prepare(QStringLiteral("DELETE FROM refresh_tokens WHERE auth_session_id = ?"));
    q.addBindValue(id);
    execOrLog(q);
    q.prepare(QStringLiteral("DELETE FROM auth_sessions WHERE id = ?"));
    q.addBindValue(id);
    execOrLog(q);
}

QJsonObject AuthService::userJson(const User& user)
{
    return QJsonObject{
        {QStringLiteral("id"), user.id},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("app_metadata"), QJsonObject{{QStringLiteral("provider"), QStringLiteral("email")}}},
        {QStringLiteral("user_metadata"), QJsonObject{}},
        {QStringLiteral("created_at"), user.createdAt},
    };
}

// expires_in is the TTL in seconds, and expires_at is the absolute epoch second also written as
// exp in the access token.
QJsonObject AuthService::sessionJson(const TokenPair& pair)
{
    return QJsonObject{
        {QStringLiteral("access_token"), pair.accessToken},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), pair.expiresIn},
        {QStringLiteral("expires_at"), pair.expiresAt},
        {QStringLiteral("refresh_token"), pair.refreshToken},
        {QStringLiteral("user"), userJson(pair.user)},
    };
}

} // namespace velnor::devstack
