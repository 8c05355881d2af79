#include "DevstackHttp.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace velnor::test {

QJsonObject HttpResult::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QJsonArray HttpResult::array() const
{
    return QJsonDocument::fromJson(body).array();
}

QByteArray HttpResult::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

DevstackHttp::DevstackHttp(quint16 port, QByteArray anonKey)
    : m_port(port)
    , m_anonKey(std::move(anonKey))
{
    m_nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QUrl DevstackHttp::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

HttpResult DevstackHttp::request(const QByteArray& method, const QString& pathAndQuery,
                                 const Headers& headers, const QByteArray& body)
{
    QNetworkRequest request(url(pathAndQuery));
    for (const auto& [key, value] : headers) {
        request.setRawHeader(key, value);
    }
    QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(20000)) {
        reply->abort();
    }
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return result;
}

HttpResult DevstackHttp::backend(const QByteArray& method, const QString& pathAndQuery, const QString& token,
                                 const QByteArray& body)
{
    Headers headers{{"apikey", m_anonKey}};
    if (!token.isEmpty()) {
        headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toLatin1()));
    }
    if (!body.isEmpty()) {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    }
    return request(method, pathAndQuery, headers, body);
}

HttpResult DevstackHttp::function(const QString& name, const QString& token, const QString& sessionId)
{
    const QByteArray body =
        sessionId.isEmpty() ? QByteArray("{}")
                            : QJsonDocument(QJsonObject{{QStringLiteral("session_id"), sessionId}}).toJson();
    return backend("POST", QStringLiteral("/functions/v1/") + name, token, body);
}

DevstackHttp::Tokens DevstackHttp::signIn(const QString& email, const QString& state)
{
    QByteArray form = "email=" + QUrl::toPercentEncoding(email);
    if (!state.isEmpty()) {
        form += "&state=" + QUrl::toPercentEncoding(state);
    }
    const HttpResult result = request("POST", QStringLiteral("/login"),
                                      {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
    Tokens tokens;
    tokens.location = QString::fromLatin1(result.header("Location"));
    const QUrlQuery fragment(QUrl(tokens.location).fragment(QUrl::FullyEncoded));
    tokens.accessToken = fragment.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    tokens.refreshToken = fragment.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
    return tokens;
}

} // namespace velnor::test
