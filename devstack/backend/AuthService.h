// Sign-in for the devstack: issues HS256 access tokens and single-use, rotating refresh tokens,
// checks access tokens, and ends sign-ins. Refresh tokens are stored only as SHA-256 hashes.
#pragma once

#include "backend/Users.h"
#include "core/Expected.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace velnor::devstack {

class Database;

struct TokenPair {
    QString accessToken;
    QString refreshToken;
    qint64 expiresIn = 0;
    qint64 expiresAt = 0;
    User user;
};

// What a valid access token says.
struct AccessClaims {
    QString userId;
    QString email;
    QString authSessionId;
};

// Error code ("invalid_grant", ...) and a readable text.
struct AuthError {
    QString code;
    QString message;
};

enum class SignOutScope { Global, Local, Others };

class AuthService {
public:
    AuthService(Database& db, Users& users, QByteArray secret, qint64 accessTtlSecs);

    // Starts a new sign-in of user.
    std::optional<TokenPair> signIn(const User& user);
    // Claims of a signed, unexpired token whose sign-in has not ended.
    std::optional<AccessClaims> verify(const QByteArray& accessToken) const;
    // Trades a refresh token for a new pair; the old token is spent. Presenting a spent token
    // again ends that whole sign-in (it has leaked or two refreshes raced).
    Expected<TokenPair, AuthError> refresh(const QString& refreshToken);
    void signOut(const AccessClaims& claims, SignOutScope scope);
    // Lifetime of the access tokens issued from now on.
    void setAccessTtl(qint64 seconds) { m_accessTtlSecs = seconds; }

    static QJsonObject userJson(const User& user);
    static QJsonObject sessionJson(const TokenPair& pair);

private:
    std::optional<TokenPair> issue(const User& user, const QString& authSessionId);
    bool authSessionExists(const QString& id) const;
    void endAuthSession(const QString& id);

    Database& m_db;
    Users& m_users;
    QByteArray m_secret;
    qint64 m_accessTtlSecs;
};

} // namespace velnor::devstack
