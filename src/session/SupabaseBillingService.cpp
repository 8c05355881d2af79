/*
 * Reads the user's billing status through the "billing-status" edge function and the user's
 * referral record from the "referrals" table. Each read writes a "→" log line before the call and
 * a "←" line after it. When the client object is gone, each read returns a cancelled error without
 * making a request.
 */
#include "session/SupabaseBillingService.h"

#include "account/SupabaseClient.h"
#include "core/LogCategories.h"

#include <QCoreApplication>
#include <QThread>

namespace velnor {

SupabaseBillingService::SupabaseBillingService(SupabaseClient* client)
    : m_client(client)
{}

QCoro::Task<Expected<BillingStatusResponse, BackendError>> SupabaseBillingService::fetchBillingStatus()
{
    // Q_ASSERT_X fires only in debug builds; release builds do not check the thread.
    Q_ASSERT_X(QThread::currentThread() == QCoreApplication::instance()->thread(), "SupabaseBillingService",
               "billing calls run on the main thread");
    qCInfo(lcEdge, "→ billing-status (GET)");
    // Starts as cancelled, so a destroyed client skips the request but still reaches the error log
    // below.
    Expected<BillingStatusResponse, BackendError> result = unexpected(BackendError::cancelled());
    if (SupabaseClient* client = m_client) {
        FunctionInvokeOptions options;
        options.method = "GET";
        auto reply = co_await client->invoke(QStringLiteral("billing-status"), std::move(options));
        // A transport error is passed on unchanged. A reply body goes to
        // BillingStatusResponse::decode, whose error is also returned as is.
        result = reply ? BillingStatusResponse::decode(*reply)
                       : Expected<BillingStatusResponse, BackendError>(unexpected(reply.error()));
    }
    if (!result) {
        qCCritical(lcEdge, "← billing-status ERROR: %s", qUtf8Printable(result.error().description()));
        co_return result;
    }
    qCInfo(lcEdge, "← billing-status OK: plan=%s remaining=%lldmin used=%lldmin bonus=%lldmin",
           qUtf8Printable(result->planId), static_cast<long long>(result->remainingMinutes),
           static_cast<long long>(result->usedMinutes), static_cast<long long>(result->bonusMinutes));
    co_return result;
}

QCoro::Task<Expected<std::optional<ReferralInfo>, BackendError>> SupabaseBillingService::fetchReferralInfo()
{
    Q_ASSERT_X(QThread::currentThread() == QCoreApplication::instance()->thread(), "SupabaseBillingService",
               "billing calls run on the main thread");
    qCInfo(lcEdge, "→ referrals table query");
    // The QPointer reads null once the client object has been destroyed.
    SupabaseClient* client = m_client;
    if (!client) {
        co_return unexpected(BackendError::cancelled());
    }
    auto rows = co_await client->select(QStringLiteral("referrals"),
                                        QStringLiteral("referral_code, referred_by, referral_count"), 1);
    if (!rows) {
        co_return unexpected(rows.error());
    }
    // Every row must decode, as a list of records would.
    std::optional<ReferralInfo> first;
    // The first row is kept, but a later bad row still fails the whole read. For example, rows
    // [valid object, 5] fail with typeMismatch.
    for (const QJsonValue& row : std::as_const(*rows)) {
        if (!row.isObject()) {
            co_return unexpected(
                BackendError::decoding(QStringLiteral("typeMismatch: a row is not an object")));
        }
        auto info = ReferralInfo::decode(row.toObject());
        if (!info) {
            co_return unexpected(info.error());
        }
        if (!first) {
            first = *info;
        }
    }
    qCInfo(lcEdge, "← referrals query: %s", first ? qUtf8Printable(first->referralCode) : "none");
    // No rows give an empty optional, not an error.
    co_return first;
}

} // namespace velnor
