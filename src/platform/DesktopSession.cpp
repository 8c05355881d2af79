/*
 * Reads the session's environment variables into a DesktopEnvironment. From that and the running
 * Qt platform it works out the session kind, the platform to ask Qt for, and the four capability
 * rows. Each function takes all its inputs as arguments and reads no global state, so a test can
 * feed it any environment.
 */
#include "platform/DesktopSession.h"

#include <QCoreApplication>

namespace velnor {

DesktopEnvironment DesktopEnvironment::from(const QProcessEnvironment& environment)
{
    // Unset variables come back as empty strings, which the checks below treat as absent.
    DesktopEnvironment e;
    e.waylandDisplay = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    e.display = environment.value(QStringLiteral("DISPLAY"));
    e.qpaPlatform = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    e.sessionType = environment.value(QStringLiteral("XDG_SESSION_TYPE"));
    e.currentDesktop = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    return e;
}

bool DesktopEnvironment::isWaylandSession() const
{
    // Either sign is enough: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE equal to wayland in any
    // letter case, such as "Wayland".
    return !waylandDisplay.isEmpty() ||
           sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

QByteArray preferredQtPlatform(const DesktopEnvironment& environment)
{
    // Returns empty, leaving the choice to Qt, when the user set QT_QPA_PLATFORM, when the session
    // is not Wayland, or when no DISPLAY points to XWayland. For example,
    // WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 with no QT_QPA_PLATFORM give "xcb".
    if (!environment.qpaPlatform.isEmpty() || !environment.isWaylandSession() ||
        environment.display.isEmpty())
        return {};
    return QByteArrayLiteral("xcb");
}

DesktopSessionKind desktopSessionKind(const DesktopEnvironment& environment, const QString& qtPlatformName,
                                      bool xwaylandServer)
{
    // An xcb platform counts as XWayland when either the environment or the X server itself says
    // so; otherwise it is plain X11.
    if (qtPlatformName == QLatin1String("xcb")) {
        return environment.isWaylandSession() || xwaylandServer ? DesktopSessionKind::xwayland
                                                                : DesktopSessionKind::x11;
    }
    // startsWith also matches the longer wayland platform names, such as "wayland-egl".
    if (qtPlatformName.startsWith(QLatin1String("wayland")))
        return DesktopSessionKind::wayland;
    // Any other platform, such as offscreen or minimal, counts as no window system.
    return DesktopSessionKind::none;
}

QString describe(DesktopSessionKind kind)
{
    // The none case breaks out, so the return after the switch also covers any value outside the
    // enum.
    switch (kind) {
    case DesktopSessionKind::x11:
        return QStringLiteral("X11");
    case DesktopSessionKind::xwayland:
        return QStringLiteral("XWayland in a Wayland session");
    case DesktopSessionKind::wayland:
        return QStringLiteral("Wayland");
    case DesktopSessionKind::none:
        break;
    }
    return QStringLiteral("no window system");
}

QList<DesktopCapability> desktopCapabilities(DesktopSessionKind kind, PortalSupport portals)
{
    // QT_TRANSLATE_NOOP only marks these texts for the catalogue; the strings stay English here.
    const QString panels = QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Panels on top"));
    const QString clicks = QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Click-through"));
    const QString hotkeys = QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Hotkeys"));
    const QString screenshots = QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Screenshots"));
    // X11 and no window system return complete lists at once. Both Wayland kinds fall through and
    // build a base list that the portals below can then improve.
    switch (kind) {
    case DesktopSessionKind::x11:
        return {
            {panels, true,
             QStringLiteral(
                 QT_TRANSLATE_NOOP("UserText", "Works: above other windows, never taking the keyboard"))},
            {clicks, true, QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Works"))},
            {hotkeys, true,
             QStringLiteral(
                 QT_TRANSLATE_NOOP("UserText", "Works: X11 key grabs, whichever window has the keyboard"))},
            {screenshots, true,
             QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Works: the X server's screen"))},
        };
    case DesktopSessionKind::xwayland:
    case DesktopSessionKind::wayland:
        break;
    case DesktopSessionKind::none: {
        // With no window system, every capability fails for the same reason.
        const QString why = QStringLiteral(QT_TRANSLATE_NOOP("UserText", "No window system"));
        return {{panels, false, why}, {clicks, false, why}, {hotkeys, false, why}, {screenshots, false, why}};
    }
    }
    QList<DesktopCapability> list;
    // Under XWayland, panels and click-through work through X11, but key grabs and capture reach
    // only X11 windows.
    if (kind == DesktopSessionKind::xwayland) {
        list = {
            {panels, true,
             QStringLiteral(QT_TRANSLATE_NOOP(
                 "UserText",
                 "Works through XWayland: kept above other windows as far as the compositor honours "
                 "it"))},
            {clicks, true, QStringLiteral(QT_TRANSLATE_NOOP("UserText", "Works through XWayland"))},
            {hotkeys, false,
             QStringLiteral(QT_TRANSLATE_NOOP(
                 "UserText",
                 "This desktop offers no shortcuts service (the GlobalShortcuts portal), and X11 key "
                 "grabs see only keys typed into X11 windows. The buttons work"))},
            {screenshots, false,
             QStringLiteral(QT_TRANSLATE_NOOP(
                 "UserText", "This desktop offers no screenshot service (the Screenshot portal), and an X11 "
                             "capture would show only X11 windows"))},
        };
    } else {
        // On native Wayland none of the four works on its own; only the portals below can turn
        // hotkeys and screenshots on.
        list = {
            {panels, false,
             QStringLiteral(QT_TRANSLATE_NOOP(
                 "UserText", "Placed by the compositor, which may put other windows above them. Start velnor "
                             "with XWayland (DISPLAY set) for panels on top"))},
            {clicks, false,
             QStringLiteral(
                 QT_TRANSLATE_NOOP("UserText", "Not on native Wayland: the panels take the clicks on them"))},
            {hotkeys, false,
             QStringLiteral(QT_TRANSLATE_NOOP(
                 "UserText",
                 "This desktop offers no shortcuts service (the GlobalShortcuts portal). The buttons "
                 "work"))},
            {screenshots, false,
             QStringLiteral(QT_TRANSLATE_NOOP(
                 "UserText", "This desktop offers no screenshot service (the Screenshot portal)"))},
        };
    }
    // The desktop's own services stand in for key grabs and screen capture.
    if (portals.globalShortcuts > 0) {
        // Index 2 is Hotkeys and index 3 is Screenshots, fixed by the order of both lists above.
        // Any portal version above 0 replaces the refusal.
        list[2] = {hotkeys, true,
                   QStringLiteral(QT_TRANSLATE_NOOP(
                       "UserText", "Works through the desktop's shortcuts service (it may ask once, and its "
                                   "settings can change the keys)"))};
    }
    // A screenshot portal of any version turns the Screenshots row on, whatever the base list
    // said.
    if (portals.screenshot > 0) {
        list[3] = {screenshots, true,
                   QStringLiteral(QT_TRANSLATE_NOOP(
                       "UserText", "Works through the desktop's screenshot service (it may ask once)"))};
    }
    // The list always has four rows in that order, so callers can index it.
    return list;
}

} // namespace velnor
