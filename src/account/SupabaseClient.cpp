/*
 * Wraps the backend's edge functions and table reads, with the sign-in kept in a child
 * SupabaseAuth that shares this client's endpoint settings. Each request first awaits bearer(),
 * checks through a QPointer that the client still exists, builds a percent-encoded path and sends
 * it with a token from m_lifetime. Transport failures pass through unchanged, a non-2xx status
 * becomes a function or table error, and table replies must parse as a JSON array.
 */
#include "account/SupabaseClient.h"

#include "core/LogCategories.h"

#include <QJsonDocument>
#include <QPointer>

namespace velnor {

SupabaseClient::SupabaseClient(SupabaseClientOptions options, QObject* parent)
    : QObject(parent)
{
    m_endpoint.baseURL = options.url;
    m_endpoint.anonKey = options.anonKey;
    m_endpoint.requestTimeout = options.requestTimeout;
    m_endpoint.network = options.network;
    // Parented to this client, so the auth object is destroyed with it.
    m_auth = new SupabaseAuth(m_endpoint, std::move(options.storage), std::move(options.auth), this);
}

SupabaseClient::~SupabaseClient() = default;

void SupabaseClient::cancelPendingRequests()
{
    // Cancel the old source before replacing it: calls already waiting hold its token and end,
    // while later calls take tokens from the new source.
    m_lifetime.cancel();
    m_lifetime = CancellationSource();
    m_auth->cancelPendingRequests();
}

QCoro::Task<QString> SupabaseClient::bearer()
{
    QPointer<SupabaseClient> self(this);
    const QString anonKey = m_endpoint.anonKey;
    const QString token = co_await m_auth->accessToken();
    // The public key was copied before the await, so it can be returned even when the client was
    // destroyed meanwhile; an empty token (nobody signed in, or refresh failed) also falls back to
    // it.
    co_return token.isEmpty() || !self ? anonKey : token;
}

QCoro::Task<Expected<QByteArray, BackendError>> SupabaseClient::invoke(QString functionName,
                                                                       FunctionInvokeOptions options)
{
    QPointer<SupabaseClient> self(this);
    const QString bearerToken = co_await bearer();
    // The client can be destroyed while the bearer is awaited; members must not be touched after
    // that.
    if (!self) {
        co_return unexpected(BackendError::cancelled());
    }
    // The name is one path segment, whatever it holds.
    const QString path =
        QStringLiteral("/functions/v1/") + QString::fromLatin1(QUrl::toPercentEncoding(functionName));
    std::optional<QByteArray> body;
    if (options.body) {
        body = QJsonDocument(*options.body).toJson(QJsonDocument::Compact);
    }
    auto reply = co_await sendBackendRequest(m_endpoint, options.method, m_endpoint.url(path), bearerToken,
                                             body, m_lifetime.token());
    if (!reply) {
        co_return unexpected(reply.error());
    }
    if (!reply->isSuccess()) {
        const QUrl url = m_endpoint.url(path);
        // QUrl::port() is -1 when the URL names no port, so only an explicit port is shown, e.g.
        // "host:8080".
        const QString host =
            url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
        if (BackendError::isWebPage(reply->body)) {
            // Only the first 4000 bytes of the page are logged.
            qCWarning(lcAuth).noquote()
                << QStringLiteral("Function %1 answered HTTP %2 from %3 with a web page: %4")
                       .arg(functionName)
                       .arg(reply->statusCode)
                       .arg(host, QString::fromUtf8(reply->body.left(4000)));
        }
        co_return unexpected(BackendError::functionReply(reply->statusCode, reply->body, host));
    }
    co_return std::move(reply->body);
}

QCoro::Task<Expected<QJsonArray, BackendError>> SupabaseClient::select(QString table, QString columns,
                                                                       int limit)
{
    QPointer<SupabaseClient> self(this);
    const QString bearerToken = co_await bearer();
    if (!self) {
        co_return unexpected(BackendError::cancelled());
    }
    const QString path = QStringLiteral("/rest/v1/") + QString::fromLatin1(QUrl::toPercentEncoding(table));
    QUrlQuery query;
    // The comma stays unencoded as the list separator: "a, b" becomes "a,b".
    query.addQueryItem(QStringLiteral("select"),
                       QString::fromLatin1(QUrl::toPercentEncoding(cleanColumnList(columns), ",")));
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    auto reply = co_await sendBackendRequest(m_endpoint, "GET", m_endpoint.url(path, query), bearerToken,
                                             std::nullopt, m_lifetime.token());
    if (!reply) {
        co_return unexpected(reply.error());
    }
    if (!reply->isSuccess()) {
        co_return unexpected(BackendError::tableReply(reply->statusCode, reply->body));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->body, &parseError);
    // A reply that is not valid JSON and valid JSON that is not an array give different decoding
    // errors.
    if (parseError.error != QJsonParseError::NoError) {
        co_return unexpected(BackendError::decoding(QStringLiteral("dataCorrupted: %1 at offset %2")
                                                        .arg(parseError.errorString())
                                                        .arg(parseError.offset)));
    }
    if (!document.isArray()) {
        co_return unexpected(
            BackendError::decoding(QStringLiteral("typeMismatch: the reply is not a JSON array")));
    }
    co_return document.array();
}

QString cleanColumnList(const QString& columns)
{
    QString cleaned;
    bool quoted = false;
    // A quote toggles the quoted state and is kept, so `a, "my col"` becomes `a,"my col"`; an
    // unmatched quote keeps all spaces after it.
    for (const QChar c : columns) {
        if (c.isSpace() && !quoted) {
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        }
        cleaned += c;
    }
    return cleaned;
}

} // namespace velnor
