// DesktopAccess of the Linux desktop. On X11 global keys and the screen need no permission; under
// Wayland (without Qt's X11 platform) neither can be reached, and the microphone is whatever the sound
// server offers. Needs a QGuiApplication.
#pragma once

#include "platform/DesktopAccess.h"

#include <functional>

namespace velnor {

class X11DesktopAccess final : public DesktopAccess {
public:
    // microphoneProbe asks the sound server for a usable default input.
    explicit X11DesktopAccess(std::function<QCoro::Task<bool>(CancellationToken)> microphoneProbe);

    bool isAccessibilityTrusted() override;
    QCoro::Task<bool> isMicrophoneAvailable(CancellationToken token) override;
    bool isScreenCaptureAvailable() override;
    QString limitations() override;

    // Whether Qt runs on the X11 platform (xcb), where global keys, panels and grabs work.
    static bool isX11();

private:
    std::function<QCoro::Task<bool>(CancellationToken)> m_microphoneProbe;
};

} // namespace velnor
