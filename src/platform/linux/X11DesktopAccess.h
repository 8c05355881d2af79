// DesktopAccess of the Linux desktop. On X11 global keys and the screen need no permission; through
// XWayland in a Wayland session key grabs see only X11 windows' keys and the screen holds only X11 windows;
// on native Wayland neither can be reached. The microphone is whatever the sound server offers. Needs a
// QGuiApplication.
#pragma once

#include "platform/DesktopAccess.h"
#include "platform/DesktopSession.h"

#include <functional>
#include <optional>

namespace velnor {

class X11DesktopAccess final : public DesktopAccess {
public:
    // microphoneProbe asks the sound server for a usable default input.
    explicit X11DesktopAccess(std::function<QCoro::Task<bool>(CancellationToken)> microphoneProbe);

    bool canTakeGlobalKeys() override;
    QCoro::Task<bool> isMicrophoneAvailable(CancellationToken token) override;
    bool isScreenCaptureAvailable() override;
    QString limitations() override;
    QList<DesktopCapability> capabilities() override;

    // Whether Qt runs on the X11 platform (xcb), where global keys, panels and grabs work.
    static bool isX11();
    // Whether that X server is XWayland.
    static bool isXWaylandServer();

    DesktopSessionKind sessionKind() const override;
    PortalSupport portals() override;

private:
    mutable std::optional<DesktopSessionKind> m_kind;
    std::optional<PortalSupport> m_portals;
    std::function<QCoro::Task<bool>(CancellationToken)> m_microphoneProbe;
};

} // namespace velnor
