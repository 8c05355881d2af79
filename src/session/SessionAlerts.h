// What the user is told about a listening session: the alerts of its start, its time balance and its
// ends, and why a start failed. They are made in English, as the log and the terminal show them; the
// panels show them in the user's language (views/ShownText).
#pragma once

#include "account/BackendError.h"
#include "core/UserFacingAlert.h"
#include "speechtypes/STTError.h"

#include <QString>
#include <optional>

namespace velnor {

// Why a start failed: the error as a developer reads it (logged), its description (shown), whether
// the transcription failed, and whether the backend refused for want of time.
struct StartFailure {
    QString debugText;
    QString description;
    bool transcriptionFailed = false;
    bool quotaExhausted = false;

    static StartFailure from(const BackendError& error);
    static StartFailure from(const STTError& error);
};

class SessionAlerts {
public:
    // A session started with less than ten minutes left; nothing when there is more, or none at all.
    static std::optional<UserFacingAlert> lowTimeBalance(qint64 minutes);
    static UserFacingAlert unableToStart(const StartFailure& failure);
    // The backend stopped answering the heartbeat.
    static UserFacingAlert connectionLost();
    // The backend ended the session: its time is used up.
    static UserFacingAlert quotaExhausted();
    // The speech relay ended the session.
    static UserFacingAlert endedByServer();
};

} // namespace velnor
