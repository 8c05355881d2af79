/*
 * Opens a new PulseConnection and asks for the server's defaults, each answer awaited with the
 * shared timeout. The token is checked after each wait, so a cancellation is reported in place of
 * whatever error the wait returned.
 */
#include "audio/SoundServer.h"

namespace velnor {
namespace {

STTError unreachable(const QString& reason)
{
    return STTError::captureError(QStringLiteral("Sound server not reachable: ") + reason);
}

} // namespace

STTError captureCancelledError()
{
    return STTError::captureError(QStringLiteral("Capture cancelled"));
}

QCoro::Task<Expected<SoundServer, STTError>> openSoundServer(QString clientName, CancellationToken token)
{
    auto connection = std::make_unique<PulseConnection>(clientName);
    const auto connected = co_await PulseConnection::answer(connection->connect(), token);
    if (token.isCancelled()) {
        co_return unexpected(captureCancelledError());
    }
    if (!connected) {
        co_return unexpected(unreachable(connected.error()));
    }
    auto info = co_await PulseConnection::answer(connection->serverInfo(), token);
    if (token.isCancelled()) {
        co_return unexpected(captureCancelledError());
    }
    if (!info) {
        co_return unexpected(unreachable(info.error()));
    }
    // On each early return the connection is destroyed here, which answers its pending replies
    // with "Connection closed".
    co_return SoundServer{std::move(connection), std::move(info).value()};
}

} // namespace velnor
