// A signed-in user's session with the hosted backend: the tokens, when the access token expires,
// and the user. Also its stored form and the readings of server replies and access tokens.
#pragma once

#include "core/Expected.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace velnor {

struct AuthUser {
    QString id;
    std::optional<QString> email;

    bool operator==(const AuthUser&) const = default;

    // A user record of the authentication interface: "id" is required, "email" optional (null or
    // empty gives none). The error text names what is wrong.
    static Expected<AuthUser, QString> fromJson(const QJsonObject& object);
};

struct AuthSession {
    QString accessToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0;
    qint64 expiresAt = 0; // seconds since the epoch
    QString refreshToken;
    AuthUser user;

    bool operator==(const AuthSession&) const = default;

    // True when the access token has expired or expires within margin seconds of now.
    bool expiresWithin(qint64 marginSeconds, qint64 now) const { return expiresAt - now <= marginSeconds; }

    // A token reply of the authentication interface. "access_token", "refresh_token" and one of
    // "expires_at" / "expires_in" are required; "expires_at" is computed from "expires_in" when the
    // server omits it. "user" is read when present.
    static Expected<AuthSession, QString> fromTokenReply(const QByteArray& body, qint64 now);

    // The stored form, as JSON: access_token, token_type, expires_in, expires_at, refresh_token and
    // user with id and email.
    QByteArray toStoredJson() const;
    // A stored session is usable only with access_token, refresh_token and expires_at; anything
    // else (also text that is not JSON) gives none.
    static std::optional<AuthSession> fromStoredJson(const QByteArray& bytes);
};

// The "exp" claim of a JWT access token (seconds since the epoch). The error text says what is
// wrong: not three parts, a payload that is not base64url JSON, or no numeric "exp".
Expected<qint64, QString> jwtExpiry(const QString& token);

} // namespace velnor
