// The billing records read for the settings and the session figures: the account's plan and
// minutes ("billing-status") and the user's row of the "referrals" table. Strict decoding as for
// the session replies.
#pragma once

#include "account/BackendError.h"
#include "core/Expected.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

namespace velnor {

struct BillingStatusResponse {
    Q_GADGET
    Q_PROPERTY(QString planId MEMBER planId FINAL)
    Q_PROPERTY(QString planName MEMBER planName FINAL)
    Q_PROPERTY(qint64 remainingMinutes MEMBER remainingMinutes FINAL)
    Q_PROPERTY(bool cancelAtPeriodEnd MEMBER cancelAtPeriodEnd FINAL)
    Q_PROPERTY(bool hasPaymentProvider MEMBER hasPaymentProvider FINAL)

public:
    QString planId;                          // "plan_id"; "pro" is the paid plan
    QString planName;                        // "plan_name"
    qint64 priceCents;                       // "price_cents"
    QString status;                          // "status"
    qint64 monthlyMinutes;                   // "monthly_minutes"
    qint64 usedMinutes;                      // "used_minutes"
    qint64 bonusMinutes;                     // "bonus_minutes"
    qint64 remainingMinutes;                 // "remaining_minutes"
    std::optional<QString> currentPeriodEnd; // "current_period_end"; absent or null gives none
    bool cancelAtPeriodEnd;                  // "cancel_at_period_end"
    bool hasPaymentProvider;                 // "has_payment_provider"

    bool operator==(const BillingStatusResponse&) const = default;

    static Expected<BillingStatusResponse, BackendError> decode(const QByteArray& body);
};

struct ReferralInfo {
    QString referralCode;              // "referral_code"
    std::optional<QString> referredBy; // "referred_by"; null gives none
    qint64 referralCount;              // "referral_count"

    bool operator==(const ReferralInfo&) const = default;

    static Expected<ReferralInfo, BackendError> decode(const QJsonObject& row);
};

} // namespace velnor

Q_DECLARE_METATYPE(velnor::BillingStatusResponse)
