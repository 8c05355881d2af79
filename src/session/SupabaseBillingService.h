// The billing reads over the hosted-backend client: the "billing-status" edge function and the
// user's row of the "referrals" table. Stateless; main thread only.
#pragma once

#include "session/BillingServiceProtocol.h"

#include <QPointer>

namespace velnor {

class SupabaseClient;

class SupabaseBillingService final : public BillingServiceProtocol {
public:
    explicit SupabaseBillingService(SupabaseClient* client);

    QCoro::Task<Expected<BillingStatusResponse, BackendError>> fetchBillingStatus() override;
    QCoro::Task<Expected<std::optional<ReferralInfo>, BackendError>> fetchReferralInfo() override;

private:
    QPointer<SupabaseClient> m_client;
};

} // namespace velnor
