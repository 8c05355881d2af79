// The real session manager for the view tests and the gallery, over stand-in backend calls that answer at
// once with what the test set and note what they were asked, and a transcription service without audio
// sources. Its settings live in a private file. The helpers bring it to a state the way the app does (a
// start, a pause, a failed start) and return whether it got there.
#pragma once

#include "session/BillingServiceProtocol.h"
#include "session/SessionManager.h"
#include "session/SessionServiceProtocol.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace velnor {
class STTService;
}

namespace velnor::test {

class StandInSession {
public:
    // storedMinutes: the remaining minutes an earlier run left in the settings.
    explicit StandInSession(std::optional<qint64> storedMinutes = std::nullopt);
    ~StandInSession();
    StandInSession(const StandInSession&) = delete;
    StandInSession& operator=(const StandInSession&) = delete;

    SessionManager& manager() const { return *m_manager; }
    // What the views asked of the backend, in order: "start", "pause", "resume", "end" (heartbeats are
    // not listed).
    QStringList calls() const;
    void clearCalls();

    // Recording, with the timer at activeSeconds (the backend's heartbeat sets it).
    [[nodiscard]] bool record(qint64 activeSeconds = 0);
    // Paused, with the timer at activeSeconds (the backend's answer to the pause sets it).
    [[nodiscard]] bool pause(qint64 activeSeconds);
    [[nodiscard]] bool stop();
    // A start that fails: the manager's alert "Unable to Start" with the error's text.
    [[nodiscard]] bool failStart();
    // The plan as the backend tells it; the remaining minutes come with it.
    [[nodiscard]] bool setBilling(bool pro, bool hasPaymentProvider, qint64 remainingMinutes);

    struct Backend;

private:
    QTemporaryDir m_dir;
    std::shared_ptr<Backend> m_backend;
    std::unique_ptr<STTService> m_stt;
    std::unique_ptr<SessionManager> m_manager;
};

} // namespace velnor::test
