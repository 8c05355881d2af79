// The controller's desktop: the X11 session, the sound server's default input.
#include "app/AppDelegate.h"
#include "audio/SoundServer.h"
#include "platform/linux/X11DesktopAccess.h"

namespace velnor {
namespace {

// A usable default input: the sound server answers, names one, and it is not an output's monitor.
QCoro::Task<bool> hasDefaultMicrophone(CancellationToken token)
{
    auto server = co_await openSoundServer(QStringLiteral("Velnor permission check"), token);
    if (!server || server->info.defaultSourceName.isEmpty()) {
        co_return false;
    }
    const auto source = co_await PulseConnection::answer(
        server->connection->sourceInfo(server->info.defaultSourceName), token);
    co_return source && !source->isMonitor;
}

} // namespace

AppPlatform AppPlatform::forDesktop()
{
    AppPlatform platform;
    platform.access = std::make_unique<X11DesktopAccess>(&hasDefaultMicrophone);
    return platform;
}

} // namespace velnor
