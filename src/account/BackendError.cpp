/*
 * Builds each kind of client error with its description, turning reply bodies into readable text.
 * The three reply readers differ: apiReply uses the JSON error text alone, tableReply adds the
 * status to it, and functionReply uses the body's own text, shortened, unless the body looks like
 * a web page. apiErrorMessage serves both apiReply and tableReply. Only errors of the Http kind
 * carry a status code and body; every other kind keeps 0 and empty.
 */
#include "account/BackendError.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace velnor {
namespace {

// Error pages can be large; the first part carries what a reader (or the quota check) needs.
constexpr qsizetype kMaxBodyTextInDescription = 1000;

// The text is trimmed, then cut at 1000 UTF-16 units with an ellipsis added, so a 1500-character
// body gives 1001 characters.
QString bodyText(const QByteArray& body)
{
    QString text = QString::fromUtf8(body).trimmed();
    if (text.size() > kMaxBodyTextInDescription) {
        text = text.left(kMaxBodyTextInDescription) + QStringLiteral("…");
    }
    return text;
}

} // namespace

BackendError::BackendError(Kind kind, QString description, int statusCode, QByteArray body)
    : m_kind(kind)
    , m_description(std::move(description))
    , m_statusCode(statusCode)
    , m_body(std::move(body))
{}

BackendError BackendError::network(const QString& detail)
{
    return BackendError(Kind::Network, QStringLiteral("Network error: ") + detail);
}

BackendError BackendError::timeout()
{
    // QT_TRANSLATE_NOOP only marks the text for translation extraction and returns it unchanged,
    // so the description stays in English here.
    return BackendError(Kind::Timeout,
                        QStringLiteral(QT_TRANSLATE_NOOP("UserText", "The request timed out.")));
}

BackendError BackendError::cancelled()
{
    return BackendError(Kind::Cancelled,
                        QStringLiteral(QT_TRANSLATE_NOOP("UserText", "The request was cancelled.")));
}

BackendError BackendError::apiReply(int statusCode, const QByteArray& body)
{
    QString message = apiErrorMessage(body);
    // Without error text in the body, for example a 404 HTML page, the description is "The server
    // answered with status 404.".
    if (message.isEmpty()) {
        message = QStringLiteral("The server answered with status %1.").arg(statusCode);
    }
    return BackendError(Kind::Http, message, statusCode, body);
}

bool BackendError::isWebPage(const QByteArray& body)
{
    // Only the first 64 bytes are checked, after trimming and lowercasing, so "  <!DOCTYPE HTML>"
    // counts as a web page.
    const QByteArray start = body.trimmed().left(64).toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html") || start.startsWith("<head") ||
           start.startsWith("<body") || start.startsWith("<?xml");
}

BackendError BackendError::functionReply(int statusCode, const QByteArray& body, const QString& host)
{
    if (isWebPage(body)) {
        // An empty host is named "the server" in the description.
        const QString from = host.isEmpty() ? QStringLiteral("the server") : host;
        return BackendError(Kind::Http,
                            QStringLiteral("HTTP %1 from %2 (a web page, not an answer of the backend)")
                                .arg(statusCode)
                                .arg(from),
                            statusCode, body);
    }
    QString description = QStringLiteral("Edge Function returned a non-2xx status code: %1").arg(statusCode);
    const QString text = bodyText(body);
    // An empty or all-whitespace body leaves only the status in the description.
    if (!text.isEmpty()) {
        description += QStringLiteral(" ") + text;
    }
    return BackendError(Kind::Http, description, statusCode, body);
}

BackendError BackendError::tableReply(int statusCode, const QByteArray& body)
{
    const QString message = apiErrorMessage(body);
    // A message "duplicate key" with status 409 gives "duplicate key (status 409)".
    const QString description = message.isEmpty()
                                    ? QStringLiteral("The server answered with status %1.").arg(statusCode)
                                    : QStringLiteral("%1 (status %2)").arg(message).arg(statusCode);
    return BackendError(Kind::Http, description, statusCode, body);
}

BackendError BackendError::decoding(const QString& detail)
{
    return BackendError(Kind::Decoding, QStringLiteral("The reply could not be decoded: ") + detail);
}

BackendError BackendError::sessionMissing()
{
    return BackendError(Kind::SessionMissing, QStringLiteral("Auth session missing."));
}

BackendError BackendError::invalidToken(const QString& detail)
{
    return BackendError(Kind::InvalidToken, QStringLiteral("Invalid access token: ") + detail);
}

BackendError BackendError::storage(const QString& detail)
{
    return BackendError(Kind::Storage, QStringLiteral("The session could not be stored: ") + detail);
}

BackendError BackendError::unsafeHeader(const QByteArray& name)
{
    return BackendError(Kind::UnsafeHeader,
                        QStringLiteral("The request was not sent: its %1 header holds a line break or NUL "
                                       "character.")
                            .arg(QString::fromLatin1(name)));
}

bool BackendError::isRetryable() const
{
    switch (m_kind) {
    case Kind::Network:
    case Kind::Timeout:
        return true;
    case Kind::Http:
        // Only the gateway statuses count; 500 and all other Http statuses are not retried.
        return m_statusCode == 502 || m_statusCode == 503 || m_statusCode == 504;
    default:
        // Cancelled, Decoding, SessionMissing, InvalidToken, Storage and UnsafeHeader are never
        // retried.
        return false;
    }
}

QString apiErrorMessage(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Bodies that are not JSON, or are JSON arrays, give empty text.
    if (!document.isObject()) {
        return {};
    }
    const QJsonObject object = document.object();
    // The first non-empty string in this order wins, and non-string values are skipped:
    // {"error":"invalid_grant","error_description":"Invalid Refresh Token"} gives "Invalid Refresh
    // Token".
    for (const char* key : {"msg", "message", "error_description", "error"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            return value.toString();
        }
    }
    return {};
}

} // namespace velnor
