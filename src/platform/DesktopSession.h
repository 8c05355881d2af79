// Which kind of desktop session the app runs in, and what each of its desktop features can do there: the
// panels above other windows, click-through, global hotkeys and screenshots. Worked out from the session's
// environment and the Qt platform in use, so that the start log and Settings say the truth on X11, on
// XWayland in a Wayland session, and on native Wayland.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

namespace velnor {

struct DesktopEnvironment {
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString display;        // DISPLAY
    QString qpaPlatform;    // QT_QPA_PLATFORM, the user's own choice of Qt platform
    QString sessionType;    // XDG_SESSION_TYPE
    QString currentDesktop; // XDG_CURRENT_DESKTOP

    static DesktopEnvironment from(const QProcessEnvironment& environment);
    bool isWaylandSession() const;
};

// The Qt platform the windowed app asks for before it starts: "xcb" in a Wayland session where XWayland is
// there (DISPLAY set) and the user chose no platform, so that the panels can stay on top, let clicks through
// and be placed; nothing otherwise (Qt's own choice, or the user's).
QByteArray preferredQtPlatform(const DesktopEnvironment& environment);

enum class DesktopSessionKind {
    x11,      // an X11 session
    xwayland, // X11 through XWayland, in a Wayland session
    wayland,  // native Wayland
    none,     // no window system (the offscreen or minimal platform)
};

// xwaylandServer: the X server the app is connected to is XWayland (its XWAYLAND extension), which tells a
// Wayland session apart even when the environment does not.
DesktopSessionKind desktopSessionKind(const DesktopEnvironment& environment, const QString& qtPlatformName,
                                      bool xwaylandServer = false);
QString describe(DesktopSessionKind kind);

// Its texts are English, as the log has them; the views translate them where they show them (they are in
// the catalogue's "UserText" context).
struct DesktopCapability {
    QString name; // "Panels on top", "Click-through", "Hotkeys", "Screenshots"
    bool works = false;
    QString detail; // what works, or why not and what to do
};

// The desktop portals a Wayland session offers (their versions; 0: none).
struct PortalSupport {
    uint globalShortcuts = 0;
    uint screenshot = 0;
};

// The four capabilities in that order, for the session kind (and, in a Wayland session, its portals).
QList<DesktopCapability> desktopCapabilities(DesktopSessionKind kind, PortalSupport portals = {});

} // namespace velnor
