/*
 * Reports what the Linux desktop allows: global keys, microphone, screen capture, and a readable
 * summary of what does not work. The session kind is worked out once, from the environment, the Qt
 * platform name and an XWAYLAND extension query on the X connection, and then cached. Portal
 * interface versions are queried once on the session bus, only for Wayland and XWayland sessions,
 * and cached as well. The capability checks, capabilities() and limitations() all read these two
 * caches. The microphone check hands off to the probe given at construction; with no probe it
 * answers false.
 */
#include "platform/linux/X11DesktopAccess.h"

#include "platform/linux/DesktopPortal.h"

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
    // The reply comes back heap-allocated and is freed below; a null reply (the query failed)
    // counts as no extension.
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, std::strlen(kName), kName), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

DesktopSessionKind X11DesktopAccess::sessionKind() const
{
    // Filled on the first call only, which is why the field is mutable for this const accessor.
    if (!m_kind) {
        m_kind = desktopSessionKind(DesktopEnvironment::from(QProcessEnvironment::systemEnvironment()),
                                    QGuiApplication::platformName(), isX11() && isXWaylandServer());
    }
    return *m_kind;
}

// X11 key grabs need no permission; in a Wayland session they still take the keys typed into X11 windows,
// and the desktop's shortcuts service, where there is one, takes the rest.
bool X11DesktopAccess::canTakeGlobalKeys()
{
    const DesktopSessionKind kind = sessionKind();
    return kind == DesktopSessionKind::x11 || kind == DesktopSessionKind::xwayland ||
           (kind == DesktopSessionKind::wayland && portals().globalShortcuts > 0);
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
    // In a Wayland session the desktop's screenshot service takes the picture; XWayland's root window would
    // hold only the X11 windows of the session.
    const DesktopSessionKind kind = sessionKind();
    if (kind == DesktopSessionKind::xwayland || kind == DesktopSessionKind::wayland) {
        // Any version above zero means the screenshot portal is offered.
        return portals().screenshot > 0;
    }
    // Any other session kind has no capture path at all.
    if (kind != DesktopSessionKind::x11) {
        return false;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    // One pixel is enough to know that the X server hands its screen out.
    return screen && !screen->grabWindow(0, 0, 0, 1, 1).isNull();
}

PortalSupport X11DesktopAccess::portals()
{
    if (!m_portals) {
        PortalSupport support;
        const DesktopSessionKind kind = sessionKind();
        if (kind == DesktopSessionKind::xwayland || kind == DesktopSessionKind::wayland) {
            const QDBusConnection bus = QDBusConnection::sessionBus();
            // Without a session bus connection both versions keep PortalSupport's defaults.
            if (bus.isConnected()) {
                support.globalShortcuts = portal::interfaceVersionNow(bus, portal::kGlobalShortcuts);
                support.screenshot = portal::interfaceVersionNow(bus, portal::kScreenshot);
            }
        }
        // Cached even when nothing could be queried, so a bus that appears later is never asked
        // again.
        m_portals = support;
    }
    return *m_portals;
}

QList<DesktopCapability> X11DesktopAccess::capabilities()
{
    return desktopCapabilities(sessionKind(), portals());
}

QString X11DesktopAccess::limitations()
{
    const DesktopSessionKind kind = sessionKind();
    QStringList limits;
    for (const DesktopCapability& capability : desktopCapabilities(kind, portals())) {
        if (!capability.works) {
            limits << capability.name + QStringLiteral(": ") + capability.detail;
        }
    }
    // An empty string means nothing is limited.
    if (limits.isEmpty()) {
        return {};
    }
    // For example, one failing capability named A with detail B on xcb gives "Running on <kind>
    // (Qt platform "xcb"). A: B."
    return QStringLiteral("Running on %1 (Qt platform \"%2\"). %3.")
        .arg(describe(kind), QGuiApplication::platformName(), limits.join(QStringLiteral(". ")));
}

} // namespace velnor
