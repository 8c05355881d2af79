/*
 * Turns JSON from the authentication interface into sessions and users, writes the stored form and
 * reads it back, and reads the expiry claim of a JWT access token. Token replies are read strictly
 * and report what is wrong, while stored sessions are read leniently and give none on any problem.
 * JsonReader keeps reading after a failed field, so each reader is checked once after all its
 * fields are read.
 */
#include "account/AuthSession.h"

#include "account/JsonReader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velnor {

Expected<AuthUser, QString> AuthUser::fromJson(const QJsonObject& object)
{
    JsonReader reader(object);
    AuthUser user;
    user.id = reader.string("id");
    user.email = reader.optionalString("email");
    // The reader collects failures across both reads, so one check covers a missing or mistyped
    // "id" and a mistyped "email".
    if (!reader.ok()) {
        return unexpected(reader.error());
    }
    // An empty email string becomes none, so an empty, null or missing "email" all give the same
    // user.
    if (user.email && user.email->isEmpty()) {
        user.email.reset();
    }
    return user;
}

Expected<AuthSession, QString> AuthSession::fromTokenReply(const QByteArray& body, qint64 now)
{
    auto object = JsonReader::parseObject(body);
    if (!object) {
        return unexpected(object.error());
    }
    JsonReader reader(*object);
    AuthSession session;
    session.accessToken = reader.string("access_token");
    session.refreshToken = reader.string("refresh_token");
    session.tokenType = reader.optionalString("token_type").value_or(QStringLiteral("bearer"));
    const auto expiresIn = reader.optionalInteger("expires_in");
    const auto expiresAt = reader.optionalInteger("expires_at");
    if (!reader.ok()) {
        return unexpected(reader.error());
    }
    // Either field yields the other: with now 1000 and expires_in 3600, expiresAt is 4600; with
    // expires_at 4600 alone, expiresIn is 3600.
    if (!expiresIn && !expiresAt) {
        return unexpected(QStringLiteral("keyNotFound: \"expires_in\""));
    }
    session.expiresAt = expiresAt ? *expiresAt : now + *expiresIn;
    session.expiresIn = expiresIn ? *expiresIn : *expiresAt - now;
    // Present but empty tokens are refused as well, since a reply with empty strings would
    // otherwise pass the reader.
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty()) {
        return unexpected(QStringLiteral("dataCorrupted: empty token"));
    }
    const QJsonValue user = object->value(QLatin1String("user"));
    // A "user" that is absent or not an object leaves the default user with an empty id; one that
    // is present but undecodable fails the whole reply, with "user: " before the reason.
    if (user.isObject()) {
        auto decodedUser = AuthUser::fromJson(user.toObject());
        if (!decodedUser) {
            return unexpected(QStringLiteral("user: ") + decodedUser.error());
        }
        session.user = *decodedUser;
    }
    return session;
}

QByteArray AuthSession::toStoredJson() const
{
    QJsonObject userObject{{QStringLiteral("id"), user.id}};
    // A missing email is written as JSON null, so the "email" key is always present in the stored
    // form.
    userObject.insert(QStringLiteral("email"), user.email ? QJsonValue(*user.email) : QJsonValue());
    const QJsonObject object{
        {QStringLiteral("access_token"), accessToken},   {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("expires_in"), expiresIn},       {QStringLiteral("expires_at"), expiresAt},
        {QStringLiteral("refresh_token"), refreshToken}, {QStringLiteral("user"), userObject},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<AuthSession> AuthSession::fromStoredJson(const QByteArray& bytes)
{
    auto object = JsonReader::parseObject(bytes);
    if (!object) {
        return std::nullopt;
    }
    JsonReader reader(*object);
    AuthSession session;
    session.accessToken = reader.string("access_token");
    session.refreshToken = reader.string("refresh_token");
    // Unlike a token reply, the stored form needs expires_at itself; expires_in falls back to 0
    // because expiry checks use expiresAt.
    session.expiresAt = reader.integer("expires_at");
    session.tokenType = reader.optionalString("token_type").value_or(QStringLiteral("bearer"));
    session.expiresIn = reader.optionalInteger("expires_in").value_or(0);
    if (!reader.ok() || session.accessToken.isEmpty() || session.refreshToken.isEmpty()) {
        return std::nullopt;
    }
    const QJsonValue user = object->value(QLatin1String("user"));
    if (user.isObject()) {
        // A stored user that fails to decode is dropped and the default user kept, so the session
        // still restores.
        if (auto decodedUser = AuthUser::fromJson(user.toObject())) {
            session.user = *decodedUser;
        }
    }
    return session;
}

Expected<qint64, QString> jwtExpiry(const QString& token)
{
    // A JWT has header, payload and signature parts; only the payload is read here.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        return unexpected(QStringLiteral("not a JWT"));
    }
    // With AbortOnBase64DecodingErrors, malformed input yields a failed result instead of partly
    // decoded bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return unexpected(QStringLiteral("the payload is not base64url"));
    }
    const QJsonDocument payload = QJsonDocument::fromJson(*decoded);
    if (!payload.isObject()) {
        return unexpected(QStringLiteral("the payload is not a JSON object"));
    }
    const QJsonValue exp = payload.object().value(QLatin1String("exp"));
    if (!exp.isDouble()) {
        return unexpected(QStringLiteral("no expiry claim"));
    }
    // JSON numbers are doubles; a fractional expiry is cut toward zero, so 1700.9 gives 1700.
    return static_cast<qint64>(exp.toDouble());
}

} // namespace velnor
