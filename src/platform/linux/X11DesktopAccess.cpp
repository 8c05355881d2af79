#include "platform/linux/X11DesktopAccess.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace velnor {

X11DesktopAccess::X11DesktopAccess(std::function<QCoro::Task<bool>(CancellationToken)> microphoneProbe)
    : m_microphoneProbe(std::move(microphoneProbe))
{}

bool X11DesktopAccess::isX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool X11DesktopAccess::isAccessibilityTrusted()
{
    return isX11();
}

QCoro::Task<bool> X11DesktopAccess::isMicrophoneAvailable(CancellationToken token)
{
    if (!m_microphoneProbe) {
        co_return false;
    }
    const bool available = co_await m_microphoneProbe(token);
    co_return available;
}

bool X11DesktopAccess::isScreenCaptureAvailable()
{
    if (!isX11()) {
        return false;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    // One pixel is enough to know that the X server hands its screen out.
    return screen && !screen->grabWindow(0, 0, 0, 1, 1).isNull();
}

QString X11DesktopAccess::limitations()
{
    if (isX11()) {
        return {};
    }
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) {
        return QStringLiteral(
            "Running on Wayland without X11: global hotkeys and screenshots cannot work here, and the "
            "panels may not stay on top. Start velnor in an X11 session (or with QT_QPA_PLATFORM=xcb "
            "under XWayland) for all of them.");
    }
    return QStringLiteral("No X11 display (Qt platform \"%1\"): panels, global hotkeys and screenshots "
                          "cannot work here.")
        .arg(platform);
}

} // namespace velnor
