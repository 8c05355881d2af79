// The billing reads: the account's plan and minutes, and the user's referral row.
#pragma once

#include "account/BackendError.h"
#include "core/Expected.h"
#include "session/BillingResponses.h"

#include <QCoro/QCoroTask>
#include <optional>

namespace velnor {

class BillingServiceProtocol {
public:
    virtual ~BillingServiceProtocol() = default;

    virtual QCoro::Task<Expected<BillingStatusResponse, BackendError>> fetchBillingStatus() = 0;
    // The user's referral row, or none when the backend gives no row.
    virtual QCoro::Task<Expected<std::optional<ReferralInfo>, BackendError>> fetchReferralInfo() = 0;
};

} // namespace velnor
