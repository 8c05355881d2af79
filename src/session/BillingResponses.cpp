/*
 * Decodes the backend's billing replies. A billing-status body is first parsed into a JSON object,
 * and a referral row arrives already as one. Both then read each field through a JsonReader and
 * become a decoding BackendError when the reader reports a failure.
 */
#include "session/BillingResponses.h"

#include "account/JsonReader.h"

namespace velnor {

Expected<BillingStatusResponse, BackendError> BillingStatusResponse::decode(const QByteArray& body)
{
    auto object = JsonReader::parseObject(body);
    if (!object) {
        // A body that is not a JSON object fails here, before any field is read.
        return unexpected(BackendError::decoding(object.error()));
    }
    // Every field is read before the reader is checked, once, at the end.
    JsonReader r(*object);
    BillingStatusResponse out{};
    out.planId = r.string("plan_id");
    out.planName = r.string("plan_name");
    out.priceCents = r.integer("price_cents");
    out.status = r.string("status");
    out.monthlyMinutes = r.integer("monthly_minutes");
    out.usedMinutes = r.integer("used_minutes");
    out.bonusMinutes = r.integer("bonus_minutes");
    out.remainingMinutes = r.integer("remaining_minutes");
    out.currentPeriodEnd = r.optionalString("current_period_end");
    out.cancelAtPeriodEnd = r.boolean("cancel_at_period_end");
    out.hasPaymentProvider = r.boolean("has_payment_provider");
    // The error returned is the one the reader reports, and no partly filled record is returned
    // with it.
    if (!r.ok()) {
        return unexpected(BackendError::decoding(r.error()));
    }
    return out;
}

Expected<ReferralInfo, BackendError> ReferralInfo::decode(const QJsonObject& row)
{
    JsonReader r(row);
    ReferralInfo out{};
    out.referralCode = r.string("referral_code");
    out.referredBy = r.optionalString("referred_by");
    out.referralCount = r.integer("referral_count");
    if (!r.ok()) {
        return unexpected(BackendError::decoding(r.error()));
    }
    return out;
}

} // namespace velnor
