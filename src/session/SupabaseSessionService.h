// The session calls over the hosted-backend client's edge functions, each logged as a "→" line
// before and a "←" line after the call. Stateless; main thread only.
#pragma once

#include "session/SessionServiceProtocol.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <optional>
#include <utility>

namespace velnor {

class SupabaseClient;

class SupabaseSessionService final : public SessionServiceProtocol {
public:
    explicit SupabaseSessionService(SupabaseClient* client);

    QCoro::Task<Expected<StartSessionResponse, BackendError>> startSession() override;
    QCoro::Task<Expected<HeartbeatResponse, BackendError>> heartbeat(QString sessionId) override;
    QCoro::Task<Expected<PauseResponse, BackendError>> pauseSession(QString sessionId) override;
    QCoro::Task<Expected<ResumeResponse, BackendError>> resumeSession(QString sessionId) override;
    QCoro::Task<Expected<EndSessionResponse, BackendError>> endSession(QString sessionId) override;

    // A flat body of text values, in the order given.
    using Body = QList<std::pair<QString, QString>>;

private:
    // Calls the function with POST and the body, logs the pair of lines, decodes the reply.
    template <typename Record>
    QCoro::Task<Expected<Record, BackendError>> invoke(QString function, std::optional<Body> body);

    QPointer<SupabaseClient> m_client;
};

} // namespace velnor
