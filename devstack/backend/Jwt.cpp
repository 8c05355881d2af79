/*
 * Signs and checks compact HS256 tokens. signJwt base64url-encodes a fixed header and the claims
 * as compact JSON, joins them with a dot and appends the base64url HMAC-SHA256 of that text.
 * verifyJwt splits on dots, requires the header's alg to be HS256, recomputes the signature over
 * the first two parts exactly as received and compares it in constant time. Only a matching token
 * has its claims decoded, and those must carry a numeric exp later than the given time.
 */
#include "backend/Jwt.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace velnor::devstack {

namespace {
// URL-safe alphabet ('-' and '_') with no '=' padding, as compact tokens need.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray hmac(const QByteArray& data, const QByteArray& secret)
{
    return QMessageAuthenticationCode::hash(data, secret, QCryptographicHash::Sha256);
}

std::optional<QJsonObject> decodePart(const QByteArray& part)
{
    // AbortOnBase64DecodingErrors makes a stray character fail the decode instead of being
    // skipped.
    const auto decoded =
        QByteArray::fromBase64Encoding(part, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    if (!doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}

// Compares in time independent of where the first difference is.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Sizes are not secret, so a size mismatch returns at once; for equal sizes the loop always
    // runs to the end.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}
} // namespace

QByteArray signJwt(const QJsonObject& claims, const QByteArray& secret)
{
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QByteArray signingInput =
        QJsonDocument(header).toJson(QJsonDocument::Compact).toBase64(kBase64Url) + '.' +
        QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    return signingInput + '.' + hmac(signingInput, secret).toBase64(kBase64Url);
}

std::optional<QJsonObject> verifyJwt(const QByteArray& token, const QByteArray& secret, qint64 nowSecs)
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const auto header = decodePart(parts[0]);
    if (!header || header->value(QStringLiteral("alg")).toString() != QLatin1String("HS256")) {
        return std::nullopt;
    }
    // The signature is recomputed over the received bytes, not a re-encoding, so a token is
    // accepted only in exactly the form it was signed.
    const QByteArray expected = hmac(parts[0] + '.' + parts[1], secret).toBase64(kBase64Url);
    if (!sameBytes(expected, parts[2])) {
        return std::nullopt;
    }
    auto claims = decodePart(parts[1]);
    if (!claims) {
        return std::nullopt;
    }
    const QJsonValue exp = claims->value(QStringLiteral("exp"));
    // An exp equal to nowSecs already counts as expired, and a fractional exp is truncated before
    // the comparison.
    if (!exp.isDouble() || static_cast<qint64>(exp.toDouble()) <= nowSecs) {
        return std::nullopt;
    }
    return claims;
}

} // namespace velnor::devstack
