#include "platform/linux/X11DesktopAccess.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace velnor {

X11DesktopAccess::X11DesktopAccess(std::function<QCoro::Task<bool>(CancellationToken)> microphoneProbe)
    : m_microphoneProbe(std::move(microphoneProbe))
{}

bool X11DesktopAccess::isX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool X11DesktopAccess::isXWaylandServer()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return false;
    }
    static constexpr char kName[] = "XWAYLAND";
    xcb_connection_t* connection = x11->connection();
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, std::strlen(kName), kName), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

DesktopSessionKind X11DesktopAccess::sessionKind()
{
    if (!m_kind) {
        m_kind = desktopSessionKind(DesktopEnvironment::from(QProcessEnvironment::systemEnvironment()),
                                    QGuiApplication::platformName(), isX11() && isXWaylandServer());
    }
    return *m_kind;
}

// X11 key grabs need no permission; in a Wayland session they still take the keys typed into X11 windows.
bool X11DesktopAccess::isAccessibilityTrusted()
{
    const DesktopSessionKind kind = sessionKind();
    return kind == DesktopSessionKind::x11 || kind == DesktopSessionKind::xwayland;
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
    // XWayland would hand out its root window, which holds only the X11 windows of the session.
    if (sessionKind() != DesktopSessionKind::x11) {
        return false;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    // One pixel is enough to know that the X server hands its screen out.
    return screen && !screen->grabWindow(0, 0, 0, 1, 1).isNull();
}

QList<DesktopCapability> X11DesktopAccess::capabilities()
{
    return desktopCapabilities(sessionKind());
}

QString X11DesktopAccess::limitations()
{
    const DesktopSessionKind kind = sessionKind();
    QStringList limits;
    for (const DesktopCapability& capability : desktopCapabilities(kind)) {
        if (!capability.works) {
            limits << capability.name + QStringLiteral(": ") + capability.detail;
        }
    }
    if (limits.isEmpty()) {
        return {};
    }
    return QStringLiteral("Running on %1 (Qt platform \"%2\"). %3.")
        .arg(describe(kind), QGuiApplication::platformName(), limits.join(QStringLiteral(". ")));
}

} // namespace velnor
