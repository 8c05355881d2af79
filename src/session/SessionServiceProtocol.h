// The backend session calls of a metered listening period: open, keep alive, pause, resume and
// close. Every failure is handed back unchanged; nothing is retried here.
#pragma once

#include "account/BackendError.h"
#include "core/Expected.h"
#include "session/SessionResponses.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace velnor {

class SessionServiceProtocol {
public:
    virtual ~SessionServiceProtocol() = default;

    virtual QCoro::Task<Expected<StartSessionResponse, BackendError>> startSession() = 0;
    virtual QCoro::Task<Expected<HeartbeatResponse, BackendError>> heartbeat(QString sessionId) = 0;
    virtual QCoro::Task<Expected<PauseResponse, BackendError>> pauseSession(QString sessionId) = 0;
    virtual QCoro::Task<Expected<ResumeResponse, BackendError>> resumeSession(QString sessionId) = 0;
    virtual QCoro::Task<Expected<EndSessionResponse, BackendError>> endSession(QString sessionId) = 0;
};

} // namespace velnor
