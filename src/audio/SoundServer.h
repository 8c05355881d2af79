// The first step of every capture: a connection of its own to the sound server, and the server's
// defaults. Also the capture errors that microphone and system audio share.
#pragma once

#include "audio/PulseConnection.h"
#include "core/Cancellation.h"
#include "core/Expected.h"
#include "speechtypes/STTError.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace velnor {

struct SoundServer {
    std::unique_ptr<PulseConnection> connection;
    PulseConnection::ServerInfo info;
};

// Fails with "Sound server not reachable: <reason>", or with captureCancelledError() when token is
// cancelled first.
QCoro::Task<Expected<SoundServer, STTError>> openSoundServer(QString clientName, CancellationToken token);

STTError captureCancelledError();

} // namespace velnor
