// The reply records of the backend's session functions (session-start, -heartbeat, -pause, -resume,
// -end), each with its strict decoding: a missing key, a null or a wrong type fails; keys not
// listed are ignored.
#pragma once

#include "account/BackendError.h"
#include "core/Expected.h"

#include <QByteArray>
#include <QString>

namespace velnor {

struct StartSessionResponse {
    QString sessionId;            // "session_id"
    QString startedAt;            // "started_at", as the backend writes it
    qint64 remainingQuotaMinutes; // "remaining_quota_minutes"

    static Expected<StartSessionResponse, BackendError> decode(const QByteArray& body);
};

struct HeartbeatResponse {
    qint64 activeSeconds;         // "active_seconds"
    qint64 remainingQuotaMinutes; // "remaining_quota_minutes"
    bool forceEnded;              // "force_ended": the backend ended the session (quota used up)

    static Expected<HeartbeatResponse, BackendError> decode(const QByteArray& body);
};

struct PauseResponse {
    QString status;       // "status"
    qint64 activeSeconds; // "active_seconds"

    static Expected<PauseResponse, BackendError> decode(const QByteArray& body);
};

struct ResumeResponse {
    QString status; // "status"

    static Expected<ResumeResponse, BackendError> decode(const QByteArray& body);
};

struct EndSessionResponse {
    QString status;               // "status"
    qint64 activeSeconds;         // "active_seconds"
    qint64 usedMinutesDelta;      // "used_minutes_delta": minutes charged for this session
    QString endedAt;              // "ended_at", as the backend writes it
    qint64 remainingQuotaMinutes; // "remaining_quota_minutes"

    static Expected<EndSessionResponse, BackendError> decode(const QByteArray& body);
};

} // namespace velnor
