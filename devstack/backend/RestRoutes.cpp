// /rest/v1/referrals: the signed-in user's own referral row (row-level security: no one else's).
#include "backend/Backend.h"
#include "http/HttpReply.h"
#include "http/HttpServer.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace velnor::devstack {

namespace {
// The only columns the table exposes; "*" expands to all three in this order.
const QStringList kReferralColumns{QStringLiteral("referral_code"), QStringLiteral("referred_by"),
                                   QStringLiteral("referral_count")};

HttpResponse referrals(Backend& backend, const HttpRequest& request)
{
    if (auto key = backend.guard().checkApiKey(request); !key) {
        return key.error().response();
    }
    const QUrlQuery query = request.query();
    QStringList columns;
    const QString select = query.queryItemValue(QStringLiteral("select"), QUrl::FullyDecoded);
    // An absent or empty select means "*"; a column named twice is accepted, but the row object
    // keeps it once.
    for (const QString& part : (select.isEmpty() ? QStringLiteral("*") : select).split(u',')) {
        const QString column = part.trimmed();
        if (column == QLatin1String("*")) {
            columns << kReferralColumns;
        } else if (kReferralColumns.contains(column)) {
            columns << column;
        } else {
            // The echoed column name is cut to 64 characters to keep the message short.
            return jsonError(400, "unknown_column",
                             QStringLiteral("column referrals.%1 does not exist").arg(column.left(64)));
        }
    }
    // -1 stands for no limit; since at most one row is returned, only a limit of 0 changes the
    // answer.
    qint64 limit = -1;
    if (query.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = query.queryItemValue(QStringLiteral("limit")).toLongLong(&ok);
        if (!ok || limit < 0) {
            return jsonError(400, "invalid_limit", QStringLiteral("limit must be a whole number of rows"));
        }
    }

    const QByteArray authorization = request.value("authorization");
    // The public key used as a bearer token is the signed-out case: an empty array with 200, not
    // 401.
    if (backend.guard().isAnonKey(authorization)) {
        return jsonReply(QJsonArray{}); // nobody signed in sees no rows
    }
    const auto claims = backend.guard().claimsOf(authorization);
    if (!claims) {
        return jsonError(401, "invalid_token", QStringLiteral("Invalid or expired access token"));
    }
    const auto user = backend.users().byId(claims->userId);
    QJsonArray rows;
    // A valid token whose user no longer exists also gives an empty array.
    if (user && limit != 0) {
        const QJsonObject full{
            {QStringLiteral("referral_code"), user->referralCode},
            {QStringLiteral("referred_by"),
             user->referredBy.isEmpty() ? QJsonValue() : QJsonValue(user->referredBy)},
            {QStringLiteral("referral_count"), backend.users().referralCount(user->referralCode)},
        };
        QJsonObject row;
        // Only the selected columns are copied, in the order they were named.
        for (const QString& column : columns) {
            row.insert(column, full.value(column));
        }
        rows.append(row);
    }
    return jsonReply(rows);
}
} // namespace

void addRestRoutes(HttpServer& server, Backend& backend)
{
    server.route(HttpRequest::Method::Get, QStringLiteral("/rest/v1/referrals"),
                 [&backend](const HttpRequest& r) { return referrals(backend, r); });
}

} // namespace velnor::devstack
