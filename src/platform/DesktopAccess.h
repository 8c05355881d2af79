// What the desktop session lets this app do: take global keys, read the microphone, grab the screen.
// An interface, so that the controller's waiting for access can be tested; the desktop implementation
// lives in linux/.
#pragma once

#include "core/Cancellation.h"
#include "platform/DesktopSession.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace velnor {

class DesktopAccess {
public:
    virtual ~DesktopAccess() = default;

    // Whether global hotkeys can work now (X11: always; no permission is asked for).
    virtual bool canTakeGlobalKeys() = 0;
    // Whether the sound server has a usable default input (false once token is cancelled).
    virtual QCoro::Task<bool> isMicrophoneAvailable(CancellationToken token) = 0;
    // Whether the screen can be grabbed for screenshots.
    virtual bool isScreenCaptureAvailable() = 0;
    // Why global keys or the screen cannot be reached here, for the log; empty when they can.
    virtual QString limitations() = 0;
    // What the panels, hotkeys and screenshots can do on this desktop, for Settings.
    virtual QList<DesktopCapability> capabilities() = 0;
    // The kind of session, and the desktop portals it offers (none outside a Wayland session).
    virtual DesktopSessionKind sessionKind() const = 0;
    virtual PortalSupport portals() = 0;
};

} // namespace velnor
