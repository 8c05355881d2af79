/*
 * Reads sign-in tokens from a callback URL's fragment, decodes the e-mail claim of an access token
 * without checking it, and makes a loggable form of the URL. parseCallbackFragment turns the
 * still-encoded fragment into pairs through splitPiece and strictPercentDecode. callbackTokens
 * picks the token and state keys from those pairs and checks each one against its alphabet with
 * ofAlphabet. redactedCallbackURL keeps only the URL's parts without user info, query or fragment
 * in clear text.
 */
#include "account/CallbackURL.h"

#include "core/Redact.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <optional>

namespace velnor {
namespace {

// Gives the value of one hex digit, or -1, which strictPercentDecode takes as invalid encoding.
int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
        return c.unicode() - '0';
    }
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) {
        return c.unicode() - 'a' + 10;
    }
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F')) {
        return c.unicode() - 'A' + 10;
    }
    return -1;
}

// Splits at the first "=" after dropping leading "=" signs; both parts must be non-empty.
std::optional<std::pair<QString, QString>> splitPiece(QStringView piece)
{
    // For "==a=b", start becomes 2 and the "=" is found at 3, giving the key "a" and the value
    // "b". For "=b", start is 1 and no "=" follows, so the piece is dropped.
    qsizetype start = 0;
    while (start < piece.size() && piece[start] == QLatin1Char('=')) {
        ++start;
    }
    const qsizetype equals = piece.indexOf(QLatin1Char('='), start);
    if (equals < 0) {
        return std::nullopt;
    }
    const QStringView key = piece.mid(start, equals - start);
    const QStringView value = piece.mid(equals + 1);
    if (key.isEmpty() || value.isEmpty()) {
        return std::nullopt;
    }
    return std::make_pair(key.toString(), value.toString());
}

// Far longer than any real token; a longer value is no token.
constexpr qsizetype kMaxTokenLength = 16 * 1024;

bool ofAlphabet(const QString& value, QLatin1String extra)
{
    // An empty or oversized value fails before any character is looked at. Only ASCII letters and
    // digits plus the given extras pass, so any non-ASCII character fails.
    if (value.isEmpty() || value.size() > kMaxTokenLength) {
        return false;
    }
    for (const QChar c : value) {
        const bool alphanumeric = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                  (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                                  (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!alphanumeric && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

Expected<CallbackTokens, CallbackProblem> callbackTokens(const QUrl& url)
{
    // The fragment is taken fully encoded, so an encoded "&" or "=" inside a value cannot split
    // it, and "%" sequences reach strictPercentDecode intact.
    const QHash<QString, QString> params = parseCallbackFragment(url.fragment(QUrl::FullyEncoded));
    const auto access = params.constFind(QStringLiteral("access_token"));
    const auto refresh = params.constFind(QStringLiteral("refresh_token"));
    if (access == params.constEnd() || refresh == params.constEnd()) {
        return unexpected(CallbackProblem::missingTokens);
    }
    // A missing state is fine, but a state that is present must still pass its alphabet check
    // below.
    CallbackTokens tokens{*access, *refresh, std::nullopt};
    if (const auto state = params.constFind(QStringLiteral("state")); state != params.constEnd()) {
        tokens.state = *state;
    }
    // A refresh token "ab+c/=" passes because "+", "/" and "=" are among its extras, while the
    // same text as an access token gives malformed.
    if (!ofAlphabet(tokens.accessToken, QLatin1String("-_.")) ||
        !ofAlphabet(tokens.refreshToken, QLatin1String("-_+/=")) ||
        (tokens.state && !ofAlphabet(*tokens.state, QLatin1String("-_")))) {
        return unexpected(CallbackProblem::malformed);
    }
    return tokens;
}

std::optional<QString> unverifiedTokenEmail(const QString& accessToken)
{
    // A JWT has three dot-separated parts, and the middle one holds the claims as base64url JSON.
    const QStringList parts = accessToken.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        return std::nullopt;
    }
    // With AbortOnBase64DecodingErrors, bad base64url gives no value instead of partly decoded
    // bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    // Text that is not JSON, or not an object, yields an empty object, whose "email" is undefined
    // and so gives none.
    const QJsonValue email = QJsonDocument::fromJson(*decoded).object().value(QLatin1String("email"));
    if (!email.isString() || email.toString().isEmpty()) {
        return std::nullopt;
    }
    // Shown to the user: cut to a sane length.
    return email.toString().left(254);
}

std::optional<QString> strictPercentDecode(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c != '%') {
            bytes += c;
            continue;
        }
        // A "%" needs two more bytes. In "ab%4" (size 4), i is 2 and i + 2 is 4, which is not less
        // than 4, so the result is none.
        if (i + 2 >= utf8.size()) {
            return std::nullopt;
        }
        const int high = hexValue(QLatin1Char(utf8[i + 1]));
        const int low = hexValue(QLatin1Char(utf8[i + 2]));
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For example, "%2B" gives 2 * 16 + 11 = 43, which is "+".
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // A stateless decoder flags invalid UTF-8 at once, so a lone "%FF" makes the whole result
    // none.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

QHash<QString, QString> parseCallbackFragment(const QString& fragment)
{
    QHash<QString, QString> values;
    // Empty pieces, as between "&&", are skipped.
    const QStringList pieces = fragment.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const auto pair = splitPiece(piece);
        if (!pair) {
            continue;
        }
        // insert replaces any earlier value, so the last piece with a key wins. A value that fails
        // strict decoding is kept raw.
        values.insert(pair->first, strictPercentDecode(pair->second).value_or(pair->second));
    }
    return values;
}

QString redactedCallbackURL(const QUrl& url)
{
    // The user info is removed along with the query and fragment, since it can hold credentials
    // too.
    QUrl bare = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString text = bare.toString();
    if (url.hasQuery()) {
        // Only redactSecret's summary of the encoded query is appended, never the query itself;
        // the fragment below is handled the same way.
        text += QStringLiteral("?[redacted: %1]").arg(redactSecret(url.query(QUrl::FullyEncoded)));
    }
    if (url.hasFragment()) {
        text += QStringLiteral("#[redacted: %1]").arg(redactSecret(url.fragment(QUrl::FullyEncoded)));
    }
    return text;
}

} // namespace velnor
