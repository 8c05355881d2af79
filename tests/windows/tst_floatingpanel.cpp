// Floating panels on a real X server with a window manager, over a window of another process: click-through,
// the scroll-only hand-off, focus and stacking. Every mouse action goes through xdotool (XTest).
#include "WindowTestKit.h"
#include "windows/FloatingPanel.h"
#include "windows/PanelManager.h"

#include <QCursor>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <memory>

using namespace velnor;
using velnor::test::xdotool;

class TestFloatingPanel : public QObject {
    Q_OBJECT

private:
    static constexpr QPoint panelOrigin{300, 200};

    QQuickItem* root() const { return m_panel->rootObject(); }
    int property(const char* name) const { return root()->property(name).toInt(); }

    // Moves the pointer to a point of the panel (window coordinates) and lets the tracker see it.
    void pointAt(QPoint p, bool expectAccepting)
    {
        const QPoint g = panelOrigin + p;
        // --sync waits for the pointer to leave where it was: already there, xdotool would wait 15 s.
        if (QCursor::pos() != g)
            xdotool({"mousemove", "--sync", QString::number(g.x()), QString::number(g.y())});
        QVERIFY(QTest::qWaitFor([&] { return m_panel->ignoresMouseEvents() == !expectAccepting; }, 5000));
    }
    void click(int button = 1) { xdotool({"click", QString::number(button)}); }

    // A click on empty space: it must reach the target. Since X delivers in order, once it has arrived every
    // earlier click has been delivered as well.
    void clickSentinel()
    {
        const int presses = int(m_target.linesStartingWith("press").size());
        pointAt({550, 380}, false);
        click();
        QVERIFY(m_target.waitForLines("press", presses + 1));
    }

    test::TargetWindow m_target;
    QQmlEngine m_engine;
    PanelManager m_panels;
    FloatingPanel* m_panel = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
        QVERIFY(m_target.start());
        m_panel = new FloatingPanel(&m_engine, QSize(600, 400), PanelChrome::floatingOverlay, true, false);
        m_panel->setSource(QUrl("qrc:/panel.qml"));
        QVERIFY2(root(),
                 qPrintable(m_panel->errors().isEmpty() ? QString() : m_panel->errors().first().toString()));
        m_panels.insert("workspace", m_panel);
        m_panel->setPosition(panelOrigin);
        QVERIFY(m_panel->ignoresMouseEvents()); // created transparent
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel));
        QVERIFY(
            QTest::qWaitFor([&] { return m_panel->clickThroughRegions()->interactiveRects.size() == 2; }));
        xdotool({"search", "--sync", "--onlyvisible", "--name", "velnor-test-target"});
        QVERIFY2(QTest::qWaitFor([&] { return m_panel->geometry().topLeft() == panelOrigin; }),
                 qPrintable(xdotool({"getwindowgeometry", QString::number(m_panel->winId())})));
    }

    void cleanupTestCase() { m_panels.remove("workspace"); }

    void regionsAreReportedInDocumentOrder()
    {
        const ClickThroughRegions* host = m_panel->clickThroughRegions();
        QCOMPARE(host->interactiveRects, (QList<QRectF>{QRectF(20, 20, 120, 40), QRectF(200, 250, 80, 30)}));
        QCOMPARE(host->scrollOnlyRects, QList<QRectF>{QRectF(20, 100, 300, 200)});

        root()->setProperty("buttonX", 60);
        QVERIFY(QTest::qWaitFor([&] { return host->interactiveRects.first() == QRectF(60, 20, 120, 40); }));
        root()->setProperty("buttonX", 20);
        QVERIFY(QTest::qWaitFor([&] { return host->interactiveRects.first() == QRectF(20, 20, 120, 40); }));
    }

    void regionsOfAnotherPanelAreNotRouted()
    {
        auto* other =
            new FloatingPanel(&m_engine, QSize(600, 400), PanelChrome::floatingOverlay, true, false);
        m_panels.insert("settings", other);
        QSignalSpy reported(other, &FloatingPanel::regionsReported);
        other->setSource(QUrl("qrc:/panel.qml"));
        QVERIFY(reported.wait());
        QCOMPARE(other->reportedRegions().interactiveRects.size(), 2);
        QVERIFY(other->clickThroughRegions()->interactiveRects.isEmpty());
        m_panels.remove("settings");
    }

    void clickOnEmptySpaceReachesTheWindowUnderneath()
    {
        pointAt({500, 50}, false);
        click();
        QVERIFY(m_target.waitForLines("press", 1));
        QCOMPARE(m_target.linesStartingWith("press").last(), QString("press 1 800 250"));
        QVERIFY(m_target.waitForLines("release", 1));
    }

    void clickOnAButtonReachesTheButton()
    {
        const int presses = int(m_target.linesStartingWith("press").size());
        const int clicks = property("buttonClicks");
        pointAt({80, 40}, true);
        click();
        QVERIFY(QTest::qWaitFor([&] { return property("buttonClicks") == clicks + 1; }));
        clickSentinel();
        QCOMPARE(m_target.linesStartingWith("press").size(), presses + 1);
    }

    void interactiveWinsOverScrollOnly()
    {
        const int presses = int(m_target.linesStartingWith("press").size());
        pointAt({240, 265}, true);
        click();
        QVERIFY(QTest::qWaitFor([&] { return property("overlapClicks") == 1; }));
        clickSentinel();
        QCOMPARE(m_target.linesStartingWith("press").size(), presses + 1);
    }

    void scrollOnlyAreaScrollsButHandsClicksOn()
    {
        pointAt({100, 200}, true);
        xdotool({"click", "5"}); // wheel down
        QVERIFY(QTest::qWaitFor([&] { return root()->property("listContentY").toReal() > 0; }));

        const int presses = int(m_target.linesStartingWith("press").size());
        const int releases = int(m_target.linesStartingWith("release").size());
        QSignalSpy ignoring(m_panel, &FloatingPanel::ignoresMouseEventsChanged);
        const int clicks = property("buttonClicks");
        click();
        QVERIFY(m_target.waitForLines("press", presses + 1));
        QCOMPARE(m_target.linesStartingWith("press").last(), QString("press 1 400 400"));
        QVERIFY(m_target.waitForLines("release", releases + 1)); // the user's own release follows the press
        QVERIFY(ignoring.size() >= 1);
        const auto left = m_panel->clickPassthroughUntil() - FloatingPanel::Clock::now();
        QVERIFY(left <= FloatingPanel::handOffDuration);
        // After the hand-off the tracker takes the panel back under the pointer.
        QVERIFY(QTest::qWaitFor([&] { return !m_panel->ignoresMouseEvents(); }, 5000));
        QVERIFY(FloatingPanel::Clock::now() >= m_panel->clickPassthroughUntil());
        QCOMPARE(property("buttonClicks"), clicks);
    }

    void rightClickOnScrollOnlyAreaIsHandedOnToo()
    {
        pointAt({100, 150}, true);
        const int presses = int(m_target.linesStartingWith("press 2").size());
        click(3);
        QVERIFY(m_target.waitForLines("press 2", presses + 1));
        QVERIFY(QTest::qWaitFor([&] { return !m_panel->ignoresMouseEvents(); }, 5000));
    }

    void noRegionsMakeThePanelTransparent()
    {
        root()->setProperty("regionsOn", false);
        QVERIFY(QTest::qWaitFor([&] {
            const ClickThroughRegions* host = m_panel->clickThroughRegions();
            return host->interactiveRects.isEmpty() && host->scrollOnlyRects.isEmpty();
        }));
        const int presses = int(m_target.linesStartingWith("press").size());
        const int clicks = property("buttonClicks");
        pointAt({80, 40}, false);
        click();
        QVERIFY(m_target.waitForLines("press", presses + 1));
        QCOMPARE(property("buttonClicks"), clicks);
        root()->setProperty("regionsOn", true);
        QVERIFY(
            QTest::qWaitFor([&] { return m_panel->clickThroughRegions()->interactiveRects.size() == 2; }));
    }

    void hidingStopsTheTrackerAndShowingResumesIt()
    {
        pointAt({80, 40}, true);
        m_panel->hide();
        QVERIFY(!m_panel->isTracking());
        QVERIFY(m_panel->ignoresMouseEvents());
        m_panel->show();
        QVERIFY(m_panel->isTracking());
        // Showing evaluates the pointer at once, not one tick later.
        QVERIFY(!m_panel->ignoresMouseEvents());
        QVERIFY(QTest::qWaitForWindowExposed(m_panel));
        const int clicks = property("buttonClicks");
        click();
        QVERIFY(QTest::qWaitFor([&] { return property("buttonClicks") == clicks + 1; }));
    }

    void theOtherWindowKeepsTheKeyboardFocus()
    {
        QVERIFY(m_target.activate());
        const int clicks = property("buttonClicks");
        pointAt({80, 40}, true);
        click();
        QVERIFY(QTest::qWaitFor([&] { return property("buttonClicks") == clicks + 1; }));
        clickSentinel(); // everything the window manager does about the first click is done by now
        // On a busy machine the window manager may still be settling the activation the test asked for:
        // what counts is that the target ends up (and stays) the active window, never the panel.
        QVERIFY2(QTest::qWaitFor([&] { return test::activeWindow() == m_target.windowId(); }, 5000),
                 qPrintable(QString::number(test::activeWindow())));
        QVERIFY(!m_panel->isActive());
        QVERIFY(QGuiApplication::focusWindow() != m_panel);
    }

    void staysAboveAWindowRaisedAfterIt()
    {
        xdotool({"windowraise", QString::number(m_target.windowId())});
        QVERIFY(m_target.activate()); // activation raises too, and comes after the raise
        // The window manager restacks after the activation it reports: wait for the order it settles on.
        const quint32 panelId = quint32(m_panel->winId());
        QList<quint32> stacking;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         stacking = test::stackingOrder();
                         return stacking.contains(panelId) &&
                                stacking.indexOf(panelId) > stacking.indexOf(m_target.windowId());
                     },
                     5000),
                 qPrintable(QStringLiteral("panel at %1, target at %2")
                                .arg(stacking.indexOf(panelId))
                                .arg(stacking.indexOf(m_target.windowId()))));
        const QStringList states = test::netWmStates(panelId);
        for (const char* state :
             {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            QVERIFY2(states.contains(state), qPrintable(states.join(' ')));
        QCOMPARE(test::windowDesktop(panelId), 0xFFFFFFFFu); // every desktop
    }

    void zoomRequestsLeaveTheFrameAlone()
    {
        FloatingPanel bar(&m_engine, QSize(500, 56), PanelChrome::floatingOverlay, false, true);
        bar.setPosition(100, 700);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const QRect frame = bar.geometry();
        test::requestMaximize(quint32(bar.winId()));
        QVERIFY(m_target.activate()); // the window manager has dealt with the request by now
        QCOMPARE(bar.geometry(), frame);
        QCOMPARE(bar.windowStates(), Qt::WindowNoState);
        QCOMPARE(bar.minimumSize(), bar.maximumSize());
    }
};

VELNOR_WINDOW_TEST_MAIN(TestFloatingPanel)
#include "tst_floatingpanel.moc"
