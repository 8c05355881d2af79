/*
 * Builds backend URLs from an endpoint's base and sends one HTTP request as a coroutine, turning
 * the QNetworkReply into an HttpReply or a BackendError. sendBackendRequest first checks
 * cancellation and header values, then sends through the endpoint's manager or the shared one. It
 * then waits on a OneShot that the reply's finished or destroyed signal sets, while a Deadline
 * aborts the reply on timeout or cancellation. After the wait it checks timeout, then
 * cancellation, then connection failure, so any HTTP status that did arrive comes back as a reply.
 */
#include "account/BackendHttp.h"

#include "account/SharedNetworkAccess.h"
#include "core/Deadline.h"
#include "core/OneShot.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace velnor {

QUrl BackendEndpoint::url(const QString& path, const QUrlQuery& query) const
{
    QUrl result = baseURL;
    QString basePath = result.path();
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    result.setPath(basePath + path, QUrl::StrictMode);
    result.setQuery(query);
    result.setFragment({});
    return result;
}

QCoro::Task<Expected<HttpReply, BackendError>> sendBackendRequest(BackendEndpoint endpoint, QByteArray method,
                                                                  QUrl url, QString bearer,
                                                                  std::optional<QByteArray> jsonBody,
                                                                  CancellationToken token)
{
    // A token cancelled before the call returns without sending anything.
    if (token.isCancelled()) {
        co_return unexpected(BackendError::cancelled());
    }
    // A QPointer whose manager was destroyed reads as null, so such an endpoint falls back to the
    // shared manager.
    QNetworkAccessManager* network =
        endpoint.network ? endpoint.network.data() : sharedNetworkAccessManager();

    // A value with a line break would end its header early and start another of the sender's
    // choosing: no such request leaves here.
    const QList<std::pair<QByteArray, QByteArray>> headers{
        {QByteArrayLiteral("apikey"), endpoint.anonKey.toUtf8()},
        {QByteArrayLiteral("Authorization"), "Bearer " + bearer.toUtf8()},
    };
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) {
        // The check runs before setRawHeader, and one bad value ends the whole call, so nothing is
        // sent.
        if (value.contains('\r') || value.contains('\n') || value.contains('\0')) {
            co_return unexpected(BackendError::unsafeHeader(name));
        }
        request.setRawHeader(name, value);
    }
    if (jsonBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    // A body-carrying method without a body still says so with "Content-Length: 0".
    const bool carriesBody = jsonBody || (method != "GET" && method != "HEAD" && method != "DELETE");
    // The three-argument overload is used even with no JSON body, so a POST without a body sends
    // an empty QByteArray rather than no body.
    QNetworkReply* reply = carriesBody
                               ? network->sendCustomRequest(request, method, jsonBody.value_or(QByteArray()))
                               : network->sendCustomRequest(request, method);

    // finished sets true and destroyed sets false, so the wait can tell a completed reply from one
    // deleted under it.
    OneShot<bool> done;
    QObject::connect(reply, &QNetworkReply::finished, [done] { done.set(true); });
    QObject::connect(reply, &QObject::destroyed, [done] { done.set(false); });
    // A reply that finished before the connects will not emit finished again, so the value is set
    // here.
    if (reply->isFinished()) {
        done.set(true);
    }
    // The deadline's token cancels on requestTimeout or on the caller's token, and either one
    // aborts the reply, which then finishes with an error.
    Deadline deadline(endpoint.requestTimeout, token);
    CancellationRegistration abortOnCancel = deadline.token().onCancel(reply, [reply] { reply->abort(); });

    const std::optional<bool> finished = co_await done.wait();
    // The registration is dropped right after the wait, so a late cancellation cannot abort a
    // reply that is already being read.
    abortOnCancel.reset();
    // A reply destroyed before it finished is not touched again and counts as a cancellation.
    if (!finished || !*finished) {
        co_return unexpected(BackendError::cancelled());
    }
    // Deletion waits for the event loop, and no co_await follows, so the reads below still see a
    // live reply.
    reply->deleteLater();

    // Timeout is checked first, so an abort caused by the deadline is reported as a timeout, not
    // as a network error or a cancellation.
    if (deadline.expired()) {
        co_return unexpected(BackendError::timeout());
    }
    if (token.isCancelled()) {
        co_return unexpected(BackendError::cancelled());
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Errors below 200 are of the connection (refused, reset mid-body, proxy), not of the reply.
    const bool connectionFailed = reply->error() != QNetworkReply::NoError && reply->error() < 200;
    // A 404 carries status 404 and ContentNotFoundError (a code of 200 or more), so it comes back
    // as an HttpReply with statusCode 404. No status means no HTTP reply arrived.
    if (!status.isValid() || connectionFailed) {
        co_return unexpected(BackendError::network(reply->errorString()));
    }
    HttpReply result;
    result.statusCode = status.toInt();
    result.body = reply->readAll();
    co_return result;
}

} // namespace velnor
