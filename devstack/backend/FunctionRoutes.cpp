// /functions/v1/NAME: the metered-session functions and the billing status.
#include "backend/Backend.h"
#include "http/HttpReply.h"
#include "http/HttpServer.h"

#include <QJsonDocument>

namespace velnor::devstack {

namespace {
using MeterCall = Expected<QJsonObject, MeterError> (SessionMeter::*)(const QString&, const QString&);

// A meter failure becomes a JSON error carrying its status and code, and a success sends the
// object itself as the reply body.
HttpResponse toResponse(const Expected<QJsonObject, MeterError>& result)
{
    if (!result) {
        return jsonError(result.error().status, result.error().code.toLatin1().constData());
    }
    return jsonReply(*result);
}

// Only the four functions that take a session id map to a member pointer; session-start and
// billing-status are handled by name in invoke, and any other name gives nullopt.
std::optional<MeterCall> sessionCall(const QString& name)
{
    if (name == QLatin1String("session-heartbeat")) {
        return &SessionMeter::heartbeat;
    }
    if (name == QLatin1String("session-pause")) {
        return &SessionMeter::pause;
    }
    if (name == QLatin1String("session-resume")) {
        return &SessionMeter::resume;
    }
    if (name == QLatin1String("session-end")) {
        return &SessionMeter::end;
    }
    return std::nullopt;
}

HttpResponse invoke(Backend& backend, const HttpRequest& request)
{
    // sizeof counts the terminating NUL, so subtracting 1 gives the prefix length of 14;
    // "/functions/v1/session-end" yields "session-end".
    const QString name = request.url().path().mid(int(sizeof("/functions/v1/")) - 1);
    const bool post = request.method() == HttpRequest::Method::Post;
    const auto call = sessionCall(name);
    const bool known =
        call || name == QLatin1String("session-start") || name == QLatin1String("billing-status");
    // An unknown name is answered with 404 before any credentials are checked.
    if (!known) {
        return jsonError(404, "function_not_found",
                         QStringLiteral("No function named \"%1\"").arg(clipped(name)));
    }
    const auto claims = backend.guard().signedIn(request);
    if (!claims) {
        return claims.error().response();
    }
    // billing-status answers both GET and POST, while every other function is refused with 405
    // unless it is a POST.
    if (name == QLatin1String("billing-status")) {
        return toResponse(backend.meter().billingStatus(claims->userId));
    }
    if (!post) {
        return jsonError(405, "method_not_allowed", QStringLiteral("%1 takes POST").arg(name));
    }
    if (name == QLatin1String("session-start")) {
        return toResponse(backend.meter().start(claims->userId));
    }
    // A body that is not a JSON object gives an empty object here, so session_id is undefined and
    // the check below answers 400.
    const QJsonDocument body = QJsonDocument::fromJson(request.body());
    const QJsonValue sessionId = body.object().value(QStringLiteral("session_id"));
    if (!body.isObject() || !sessionId.isString() || sessionId.toString().isEmpty()) {
        return jsonError(400, "missing_session_id", QStringLiteral("The body needs a \"session_id\" text"));
    }
    // call is always set here, because the two known names without a member pointer returned
    // above.
    return toResponse((backend.meter().**call)(claims->userId, sessionId.toString()));
}
} // namespace

void addFunctionRoutes(HttpServer& server, Backend& backend)
{
    using M = HttpRequest::Method;
    // The route is registered on the prefix, so every function name arrives at invoke.
    server.route(M::Get | M::Post, QStringLiteral("/functions/v1/"),
                 [&backend](const HttpRequest& r) { return invoke(backend, r); });
    // Every function needs a signed-in caller; that is checked before a body is read.
    server.checkBeforeBody(QStringLiteral("/functions/v1/"),
                           [&backend](const HttpRequest& head) -> std::optional<HttpResponse> {
                               // This check sees only the request head, so a caller without valid
                               // credentials is refused before its body is read; invoke checks
                               // again on the full request.
                               if (auto claims = backend.guard().signedIn(head); !claims) {
                                   return claims.error().response();
                               }
                               return std::nullopt;
                           });
}

} // namespace velnor::devstack
