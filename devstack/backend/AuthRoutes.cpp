// /auth/v1: the signed-in user, refresh-token grants and sign-out.
#include "backend/Backend.h"
#include "http/HttpReply.h"
#include "http/HttpServer.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace velnor::devstack {

namespace {
// Answers with the signed-in user's account as JSON; a token that passes the guard but whose user
// row is gone gets 401 invalid_token.
HttpResponse currentUser(Backend& backend, const HttpRequest& request)
{
    const auto claims = backend.guard().signedIn(request);
    if (!claims) {
        return claims.error().response();
    }
    const auto user = backend.users().byId(claims->userId);
    if (!user) {
        return jsonError(401, "invalid_token", QStringLiteral("User not found"));
    }
    return jsonReply(AuthService::userJson(*user));
}

// Needs the apikey, grant_type=refresh_token in the query and a JSON object body with a
// "refresh_token" string, checked in that order.
HttpResponse token(Backend& backend, const HttpRequest& request)
{
    if (auto key = backend.guard().checkApiKey(request); !key) {
        return key.error().response();
    }
    const QString grant = request.query().queryItemValue(QStringLiteral("grant_type"));
    if (grant != QLatin1String("refresh_token")) {
        return jsonError(400, "unsupported_grant_type",
                         QStringLiteral("Only grant_type=refresh_token is supported"));
    }
    const QJsonDocument body = QJsonDocument::fromJson(request.body());
    const QJsonValue refresh = body.object().value(QStringLiteral("refresh_token"));
    if (!body.isObject() || !refresh.isString()) {
        return jsonError(400, "invalid_request", QStringLiteral("The body needs a \"refresh_token\" text"));
    }
    // Failures from refresh keep their own code, for example "invalid_grant" for an unknown or
    // already spent token, and are all sent as 400.
    auto pair = backend.auth().refresh(refresh.toString());
    if (!pair) {
        return jsonError(400, pair.error().code.toLatin1().constData(), pair.error().message);
    }
    return jsonReply(AuthService::sessionJson(*pair));
}

HttpResponse logout(Backend& backend, const HttpRequest& request)
{
    const auto claims = backend.guard().signedIn(request);
    if (!claims) {
        return claims.error().response();
    }
    // An absent scope or "global" means Global, "local" means Local and "others" means Others;
    // anything else, such as "all", is rejected with 400 before anything is signed out.
    const QString scope = request.query().queryItemValue(QStringLiteral("scope"));
    SignOutScope which = SignOutScope::Global;
    if (scope == QLatin1String("local")) {
        which = SignOutScope::Local;
    } else if (scope == QLatin1String("others")) {
        which = SignOutScope::Others;
    } else if (!scope.isEmpty() && scope != QLatin1String("global")) {
        return jsonError(400, "invalid_scope", QStringLiteral("scope must be global, local or others"));
    }
    // Goes through Backend rather than AuthService so that a global sign-out also ends the user's
    // metered sessions.
    backend.signOut(*claims, which);
    return HttpResponse(204);
}
} // namespace

// Each handler captures backend by reference, so the backend must outlive the server's routes.
void addAuthRoutes(HttpServer& server, Backend& backend)
{
    using M = HttpRequest::Method;
    server.route(M::Get, QStringLiteral("/auth/v1/user"),
                 [&backend](const HttpRequest& r) { return currentUser(backend, r); });
    server.route(M::Post, QStringLiteral("/auth/v1/token"),
                 [&backend](const HttpRequest& r) { return token(backend, r); });
    server.route(M::Post, QStringLiteral("/auth/v1/logout"),
                 [&backend](const HttpRequest& r) { return logout(backend, r); });
    // The same credentials the handlers ask for, before a body is read.
    server.checkBeforeBody(QStringLiteral("/auth/v1/token"),
                           [&backend](const HttpRequest& head) -> std::optional<HttpResponse> {
                               if (auto key = backend.guard().checkApiKey(head); !key) {
                                   return key.error().response();
                               }
                               return std::nullopt;
                           });
    // These two paths need a signed-in bearer token and not only the apikey, so their early check
    // is signedIn.
    for (const QString& path : {QStringLiteral("/auth/v1/user"), QStringLiteral("/auth/v1/logout")}) {
        server.checkBeforeBody(path, [&backend](const HttpRequest& head) -> std::optional<HttpResponse> {
            if (auto claims = backend.guard().signedIn(head); !claims) {
                return claims.error().response();
            }
            return std::nullopt;
        });
    }
}

} // namespace velnor::devstack
