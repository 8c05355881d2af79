// Reply bodies of the hosted backend and the stored session file: every decoder must turn any bytes
// into a record or an error, never a crash.
#include "account/AuthSession.h"
#include "account/BackendError.h"
#include "session/BillingResponses.h"
#include "session/SessionResponses.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)velnor::AuthSession::fromTokenReply(bytes, 1'700'000'000);
    if (const auto stored = velnor::AuthSession::fromStoredJson(bytes)) {
        // What is stored reads back the same.
        if (velnor::AuthSession::fromStoredJson(stored->toStoredJson()) != stored) {
            __builtin_trap();
        }
    }
    (void)velnor::jwtExpiry(QString::fromUtf8(bytes));
    (void)velnor::apiErrorMessage(bytes);
    (void)velnor::BackendError::functionReply(500, bytes);
    (void)velnor::BackendError::tableReply(404, bytes);
    (void)velnor::StartSessionResponse::decode(bytes);
    (void)velnor::HeartbeatResponse::decode(bytes);
    (void)velnor::PauseResponse::decode(bytes);
    (void)velnor::ResumeResponse::decode(bytes);
    (void)velnor::EndSessionResponse::decode(bytes);
    (void)velnor::BillingStatusResponse::decode(bytes);
    (void)velnor::ReferralInfo::decode(QJsonDocument::fromJson(bytes).object());
    return 0;
}
