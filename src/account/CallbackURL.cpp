#include "account/CallbackURL.h"

#include "core/Redact.h"

#include <QStringDecoder>
#include <optional>

namespace velnor {
namespace {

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

} // namespace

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
        if (i + 2 >= utf8.size()) {
            return std::nullopt;
        }
        const int high = hexValue(QLatin1Char(utf8[i + 1]));
        const int low = hexValue(QLatin1Char(utf8[i + 2]));
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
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
    const QStringList pieces = fragment.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const auto pair = splitPiece(piece);
        if (!pair) {
            continue;
        }
        values.insert(pair->first, strictPercentDecode(pair->second).value_or(pair->second));
    }
    return values;
}

QString redactedCallbackURL(const QUrl& url)
{
    QUrl bare = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString text = bare.toString();
    if (url.hasQuery()) {
        text += QStringLiteral("?[redacted: %1]").arg(redactSecret(url.query(QUrl::FullyEncoded)));
    }
    if (url.hasFragment()) {
        text += QStringLiteral("#[redacted: %1]").arg(redactSecret(url.fragment(QUrl::FullyEncoded)));
    }
    return text;
}

} // namespace velnor
