// The panel registry and placement on the test X server, in Qt's coordinates (y grows downwards) against the
// primary screen's available geometry.
#include "WindowTestKit.h"
#include "windows/PanelManager.h"

#include <QQmlEngine>
#include <QScreen>
#include <QSignalSpy>

using namespace velnor;

// Each test builds its own PanelManager, and every panel comes from makePanel, so all panels share
// the one QML engine held in m_engine.
class TestPanelManager : public QObject {
    Q_OBJECT

private:
    // Every panel here uses the floatingOverlay chrome; only the workspace panel in
    // settingsKeepOffTheWorkspace passes clickThrough as true.
    FloatingPanel* makePanel(QSize size, bool clickThrough = false)
    {
        return new FloatingPanel(&m_engine, size, PanelChrome::floatingOverlay, clickThrough, false);
    }
    // Positions are measured against the available geometry, so the expected values still hold if
    // the screen reserves room for docks.
    QRect work() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    QQmlEngine m_engine;

private Q_SLOTS:
    void initTestCase()
    {
        // Each test maps real windows and reads back their geometry, so without an X display the
        // whole case is skipped.
        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
    }

    void frames_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QPoint>("controlBarAt"); // (-1, -1): no control bar registered
        QTest::addColumn<QString>("expected");    // named placements, resolved in frames()

        // On a 1920-wide work area at the origin this is x = 960 - 250 = 710, y = 12.
        QTest::newRow("control bar: 12 px below the top of the work area, centred")
            << "controlbar" << QPoint(-1, -1) << "topCenter";
        // With the bar at (0, 300) the panel goes to x = 0 + 500 + 8 = 508 and y = 300, so the
        // bar's width and an 8 px gap decide the result.
        QTest::newRow("settings: right of the control bar dragged to the left edge, tops aligned")
            << "settings" << QPoint(0, 300) << "rightOfBar";
        // The bar sits at x = 40, but the workspace is still centred on the screen: x = 960 - 500
        // = 460 and y = 100 + 56 + 8 = 164.
        QTest::newRow("workspace: 8 px below the control bar, centred on the screen, not on the bar")
            << "workspace" << QPoint(40, 100) << "belowBar";
        QTest::newRow("workspace without a control bar: centre of the screen")
            << "workspace" << QPoint(-1, -1) << "center";
        QTest::newRow("settings without a control bar: centre of the screen")
            << "settings" << QPoint(-1, -1) << "center";
        // y = 1040 + 56 + 8 = 1104, which lies below a 1080-high screen, and the expected frame
        // keeps it there.
        QTest::newRow("workspace below a low control bar runs off the screen, unclamped")
            << "workspace" << QPoint(700, 1040) << "belowBar";
    }
    void frames()
    {
        QFETCH(QString, panel);
        QFETCH(QPoint, controlBarAt);
        QFETCH(QString, expected);

        PanelManager panels;
        // The (-1, -1) sentinel leaves the registry empty, so below and rightOf have no anchor and
        // fall back to the screen centre.
        if (controlBarAt != QPoint(-1, -1)) {
            FloatingPanel* bar = makePanel({500, 56});
            bar->setPosition(controlBarAt);
            panels.insert("controlbar", bar);
        }
        // These sizes must match the literals in the expected positions: 500 and 56 for the bar,
        // as used in the rightOfBar and belowBar branches.
        const QSize size = panel == "controlbar"  ? QSize(500, 56)
                           : panel == "workspace" ? QSize(1000, 500)
                                                  : QSize(280, 400);
        const PanelPlacement placement = panel == "controlbar"  ? PanelPlacement::topCenter()
                                         : panel == "workspace" ? PanelPlacement::below("controlbar")
                                                                : PanelPlacement::rightOf("controlbar");
        const QRect v = work();
        // Integer division truncates. A 280 px panel on a 1920 px area gives 960 - 140 = 820.
        const int centredX = v.x() + v.width() / 2 - size.width() / 2;
        QPoint want;
        if (expected == "topCenter")
            want = {centredX, v.y() + 12};
        else if (expected == "rightOfBar")
            want = {controlBarAt.x() + 500 + 8, controlBarAt.y()};
        else if (expected == "belowBar")
            want = {centredX, controlBarAt.y() + 56 + 8};
        else
            want = {centredX, v.y() + v.height() / 2 - size.height() / 2};
        QCOMPARE(panels.frame(placement, size.width(), size.height()), QRect(want, size));
    }

    void clearOf_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("avoid");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1920, 1080);
        // The control bar centred at the top, the workspace below it, settings right of the bar.
        const QRect workspace(460, 76, 1000, 500);
        QTest::newRow("apart: unchanged")
            << QRect(1500, 12, 280, 400) << workspace << screen << QRect(1500, 12, 280, 400);
        // The frame spans x 1218 to 1497 and crosses the workspace edge at 1459. It moves to 1460
        // + 8 = 1468 and ends at 1748, which is still inside the screen.
        QTest::newRow("over the workspace's right edge: right of it")
            << QRect(1218, 12, 280, 400) << workspace << screen << QRect(1468, 12, 280, 400);
        // Going right would need 1608 + 280 = 1888, which is more than 1700, so the frame goes
        // left instead: 600 - 8 - 280 = 312.
        QTest::newRow("no room on the right: left of it")
            << QRect(1218, 12, 280, 400) << QRect(600, 76, 1000, 500) << QRect(0, 0, 1700, 1080)
            << QRect(312, 12, 280, 400);
        // Right ends at 1148 + 280 = 1428, past 1280, and left starts at 140 - 8 - 280 = -148. So
        // the frame drops to 76 + 500 + 8 = 584 and keeps x = 1000.
        QTest::newRow("no room beside it: below it") << QRect(1018, 12, 280, 400) << QRect(140, 76, 1000, 500)
                                                     << QRect(0, 0, 1280, 1080) << QRect(1000, 584, 280, 400);
        // Below would start at 708 and end past 800, so the frame is pushed to the bottom (y = 800
        // - 400) and overlaps only the rows from 400 to 699.
        QTest::newRow("no room anywhere: inside the screen, covering the least")
            << QRect(1018, 12, 280, 400) << QRect(0, 0, 1280, 700) << QRect(0, 0, 1280, 800)
            << QRect(1000, 400, 280, 400);
    }
    void clearOf()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, avoid);
        QFETCH(QRect, area);
        QFETCH(QRect, expected);
        // The last argument is the gap in pixels, the same 8 that frames() adds between panels.
        QCOMPARE(frameClearOf(frame, avoid, area, 8), expected);
    }

    // Settings opened, or left open, while the workspace shows stay off it.
    void settingsKeepOffTheWorkspace()
    {
        PanelManager panels;
        FloatingPanel* bar = makePanel({500, 56});
        bar->setPosition(panels.frame(PanelPlacement::topCenter(), 500, 56).topLeft());
        panels.insert("controlbar", bar);
        bar->show();
        FloatingPanel* workspace = makePanel({1000, 500}, true);
        workspace->setPosition(panels.frame(PanelPlacement::below("controlbar"), 1000, 500).topLeft());
        panels.insert("workspace", workspace);

        // clearOf chains onto rightOf. The workspace name is resolved against the registry each
        // time frame() is called.
        const PanelPlacement settings = PanelPlacement::rightOf("controlbar").clearOf("workspace");
        // QRect::topRight() is x + width - 1, so adding 9 gives the same 8 px gap. While the
        // workspace is registered but not yet shown, the result is the plain right-of position.
        QCOMPARE(panels.frame(settings, 280, 400).topLeft(), bar->geometry().topRight() + QPoint(9, 0));
        workspace->show();
        // The test waits for the window to be mapped so that the frame below is computed against
        // the workspace's shown geometry.
        QVERIFY(QTest::qWaitForWindowExposed(workspace));
        const QRect frame = panels.frame(settings, 280, 400);
        QVERIFY(!frame.intersects(workspace->geometry()));
        QVERIFY(work().contains(frame));

        // Settings open first; the workspace opens over them and they move.
        FloatingPanel* open = makePanel({280, 400});
        open->setPosition(bar->geometry().topRight() + QPoint(9, 0));
        panels.insert("settings", open);
        open->show();
        QVERIFY(QTest::qWaitForWindowExposed(open));
        // This check makes sure the settings really start over the workspace, so the check after
        // keepClearOf cannot pass by accident.
        QVERIFY(open->geometry().intersects(workspace->geometry()));
        // Unlike frame(), keepClearOf moves a registered panel that is already shown.
        panels.keepClearOf("settings", "workspace");
        QVERIFY(!open->geometry().intersects(workspace->geometry()));
        QVERIFY(work().contains(open->geometry()));
    }

    void thePartsExampleOnThisScreen()
    {
        // 1920 x 1080 without docks: the control bar at x = 960 - 250, y = 12.
        PanelManager panels;
        QCOMPARE(panels.frame(PanelPlacement::topCenter(), 500, 56),
                 QRect(work().x() + work().width() / 2 - 250, work().y() + 12, 500, 56));
        // The frame check above depends on this: the test X server must give a 1920 x 1080 primary
        // screen with no reserved area.
        QCOMPARE(work(), QRect(0, 0, 1920, 1080));
    }

    void operationsByName()
    {
        PanelManager panels;
        // The QPointer becomes null once the panel is deleted, which lets the test see that it was
        // released.
        QPointer<FloatingPanel> settings = makePanel({280, 400});
        panels.insert("settings", settings);
        QCOMPARE(panels.panel("settings"), settings.data());
        QVERIFY(!panels.panel("workspace"));

        // The panel was never shown. bringToFront shows it, which is what the wait for exposure
        // confirms.
        panels.bringToFront("settings");
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        panels.hide("settings");
        QVERIFY(!settings->isVisible());
        QCOMPARE(panels.panel("settings"), settings.data()); // hidden, still registered

        int created = 0;
        const auto create = [&] { ++created; };
        // For a registered panel, toggle only flips visibility and never calls the creation
        // callback.
        panels.toggle("settings", create);
        QVERIFY(settings->isVisible());
        panels.toggle("settings", create);
        QVERIFY(!settings->isVisible());
        QCOMPARE(created, 0);

        // Missing names do nothing, except toggle, which creates.
        panels.bringToFront("workspace");
        panels.hide("workspace");
        // The callback only counts calls and registers nothing, so "workspace" stays missing.
        panels.toggle("workspace", create);
        QCOMPARE(created, 1);

        panels.closeAndRemove("settings");
        QVERIFY(!panels.panel("settings"));
        // Deletion is not immediate, so the test polls until the pointer clears.
        QVERIFY(QTest::qWaitFor([&] { return settings.isNull(); })); // released
        panels.closeAndRemove("settings");                           // nothing there: still fine
    }

    void anyCloseRemovesThePanel()
    {
        PanelManager panels;
        QPointer<FloatingPanel> bar = makePanel({500, 56});
        panels.insert("controlbar", bar);
        bar->show();
        QVERIFY(QTest::qWaitForWindowExposed(bar));
        // The window is closed directly, not through the manager, yet it still leaves the registry
        // and is deleted, both only after the event loop runs.
        bar->close();
        QVERIFY(QTest::qWaitFor([&] { return !panels.panel("controlbar"); }));
        QVERIFY(QTest::qWaitFor([&] { return bar.isNull(); }));

        // Shown again: a fresh panel at the computed position.
        FloatingPanel* fresh = makePanel({500, 56});
        // The new panel is placed with setGeometry, so the check below covers both size and
        // position.
        fresh->setGeometry(panels.frame(PanelPlacement::topCenter(), 500, 56));
        panels.insert("controlbar", fresh);
        QCOMPARE(fresh->geometry(), QRect(work().x() + work().width() / 2 - 250, work().y() + 12, 500, 56));
    }

    void closingAReplacedPanelKeepsItsReplacement()
    {
        PanelManager panels;
        QPointer<FloatingPanel> first = makePanel({280, 400});
        panels.insert("settings", first);
        first->close(); // its removal is queued...
        FloatingPanel* second = makePanel({280, 400});
        panels.insert("settings", second); // ...and a replacement is registered first
        QVERIFY(QTest::qWaitFor([&] { return first.isNull(); }));
        QCOMPARE(panels.panel("settings"), second);
    }
};

VELNOR_WINDOW_TEST_MAIN(TestPanelManager)
#include "tst_panelmanager.moc"
