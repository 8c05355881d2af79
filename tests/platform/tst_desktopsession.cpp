// Which session the app is in, the Qt platform it asks for, and what it then says works.
#include "platform/DesktopSession.h"

#include <QTest>

using namespace velnor;

// Registers the enum with Qt's metatype system so that it can be a data column and be fetched by
// QFETCH.
Q_DECLARE_METATYPE(velnor::DesktopSessionKind)

class TestDesktopSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives up to four environment variables, the platform the app should ask for (an
    // empty array where it asks for none), the platform Qt is then taken to run, whether an
    // XWayland server was reported, and the session kind expected from all of these.
    void sessions_data()
    {
        QTest::addColumn<QString>("wayland");  // WAYLAND_DISPLAY
        QTest::addColumn<QString>("display");  // DISPLAY
        QTest::addColumn<QString>("qpa");      // QT_QPA_PLATFORM
        QTest::addColumn<QString>("session");  // XDG_SESSION_TYPE
        QTest::addColumn<QByteArray>("asked"); // the platform the app asks for
        QTest::addColumn<QString>("running");  // the platform Qt then runs
        // Passed straight through as the third argument of desktopSessionKind.
        QTest::addColumn<bool>("xwaylandServer");
        QTest::addColumn<DesktopSessionKind>("kind");
        // Plain X11: only DISPLAY and a session type of x11, nothing asked for, xcb running and no
        // XWayland server, so the kind is x11.
        QTest::newRow("X11") << ""
                             << ":0"
                             << ""
                             << "x11" << QByteArray() << "xcb" << false << DesktopSessionKind::x11;
        // Both WAYLAND_DISPLAY and DISPLAY are set, so the app asks for xcb to run on the X
        // server; together with the reported server this gives xwayland.
        QTest::newRow("Wayland with XWayland: the panels go through XWayland")
            << "wayland-0"
            << ":1"
            << ""
            << "wayland" << QByteArray("xcb") << "xcb" << true << DesktopSessionKind::xwayland;
        // Same variables as the X11 row but with no session type; only the reported XWayland
        // server turns the kind from x11 into xwayland.
        QTest::newRow("XWayland told only by its server")
            << ""
            << ":1"
            << ""
            << "" << QByteArray() << "xcb" << true << DesktopSessionKind::xwayland;
        // No WAYLAND_DISPLAY and no server flag: XDG_SESSION_TYPE=wayland next to DISPLAY is
        // enough both to ask for xcb and to call it xwayland.
        QTest::newRow("the session type alone says Wayland")
            << ""
            << ":1"
            << ""
            << "wayland" << QByteArray("xcb") << "xcb" << false << DesktopSessionKind::xwayland;
        // Without DISPLAY nothing is asked for, Qt runs wayland and the kind is native wayland.
        QTest::newRow("Wayland without XWayland: native")
            << "wayland-0"
            << ""
            << ""
            << "wayland" << QByteArray() << "wayland" << false << DesktopSessionKind::wayland;
        // A QT_QPA_PLATFORM already set wins: the app asks for nothing even though DISPLAY would
        // allow xcb, and the kind follows the wayland platform that runs.
        QTest::newRow("the user's choice stands")
            << "wayland-0"
            << ":1"
            << "wayland"
            << "wayland" << QByteArray() << "wayland" << false << DesktopSessionKind::wayland;
        // The offscreen platform with no display variables maps to none.
        QTest::newRow("no window system")
            << ""
            << ""
            << "offscreen"
            << "" << QByteArray() << "offscreen" << false << DesktopSessionKind::none;
    }
    void sessions()
    {
        QFETCH(QString, wayland);
        QFETCH(QString, display);
        QFETCH(QString, qpa);
        QFETCH(QString, session);
        QFETCH(QByteArray, asked);
        QFETCH(QString, running);
        QFETCH(bool, xwaylandServer);
        QFETCH(DesktopSessionKind, kind);
        // Built from scratch rather than from the process environment, so the test's own variables
        // cannot leak into a row.
        QProcessEnvironment environment;
        const std::pair<const char*, QString> values[] = {{"WAYLAND_DISPLAY", wayland},
                                                          {"DISPLAY", display},
                                                          {"QT_QPA_PLATFORM", qpa},
                                                          {"XDG_SESSION_TYPE", session}};
        for (const auto& [name, value] : values) {
            // Empty columns are left out rather than inserted as empty strings, so "" in a row
            // means the variable is unset.
            if (!value.isEmpty())
                environment.insert(QString::fromLatin1(name), value);
        }
        const DesktopEnvironment desktop = DesktopEnvironment::from(environment);
        QCOMPARE(preferredQtPlatform(desktop), asked);
        QCOMPARE(desktopSessionKind(desktop, running, xwaylandServer), kind);
    }

    // Only X11 says everything works; through XWayland the panels do, hotkeys and screenshots do not, and
    // each capability that does not work says why.
    void capabilities()
    {
        // Lists the names of capabilities that work; a capability that does not work but has an
        // empty detail is listed too, marked, so the comparisons below also fail when any failing
        // capability gives no reason.
        auto works = [](DesktopSessionKind kind) {
            QStringList names;
            for (const DesktopCapability& c : desktopCapabilities(kind)) {
                if (c.works)
                    names << c.name;
                else if (c.detail.isEmpty())
                    names << c.name + QStringLiteral(" (says not why)");
            }
            return names.join(u',');
        };
        // The names come in the order desktopCapabilities returns them.
        QCOMPARE(works(DesktopSessionKind::x11), "Panels on top,Click-through,Hotkeys,Screenshots");
        QCOMPARE(works(DesktopSessionKind::xwayland), "Panels on top,Click-through");
        // An empty string means nothing works and every capability that fails carries a detail.
        QCOMPARE(works(DesktopSessionKind::wayland), "");
        QCOMPARE(works(DesktopSessionKind::none), "");
    }
};

// No GUI application is needed: the functions under test take the environment and platform as
// arguments.
QTEST_GUILESS_MAIN(TestDesktopSession)
#include "tst_desktopsession.moc"
