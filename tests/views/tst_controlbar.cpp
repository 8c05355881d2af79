// The control bar on a real X server: what each session state shows, the width classes, the answering
// state, the actions, the alerts and the sign-in link questions, and dragging, snapping and collapsing the
// panel.
#include "AwaitTask.h"
#include "StandInSession.h"
#include "ViewTestKit.h"
#include "WindowTestKit.h"
#include "account/AuthCoordinator.h"
#include "config/HotkeyBindings.h"
#include "core/UserFacingAlert.h"
#include "qa/QAState.h"
#include "session/SessionManager.h"
#include "views/ControlBarMotion.h"
#include "views/PanelActions.h"
#include "windows/FloatingPanel.h"
#include "windows/PanelManager.h"

#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace velnor;
using velnor::test::findItem;

class TestControlBar : public QObject {
    Q_OBJECT

private:
    // Prepared once in initTestCase and reused by every open(), so all panels share its types and
    // imports.
    QQmlEngine m_engine;
    // Replaced in init so each test starts idle; open() hands this session's manager to the view
    // unless a test passes another.
    std::unique_ptr<test::StandInSession> m_session;
    // Without a backend: its links are judged, and taking one signs nobody in.
    AuthCoordinator m_auth{nullptr, nullptr, QString()};
    // Reset in init; answeringDimsTheScreenshotButton starts an entry here to put the bar into its
    // answering state.
    QAState m_qa;
    // The bar's feature, close and settings buttons emit its signals, which actionsReachTheSession
    // and answeringDimsTheScreenshotButton count with spies.
    ControlBarActions m_actions;
    // Holds the hotkey ini, so the rebinding in widthClasses writes only under this temporary
    // directory.
    QTemporaryDir m_home;
    // Declared after m_home, so the directory exists before its file path is taken here; members
    // initialise in declaration order.
    HotkeyBindings m_hotkeys{
        std::make_unique<QSettings>(m_home.filePath(QStringLiteral("hotkeys.ini")), QSettings::IniFormat)};
    // A QPointer clears itself when the panel is destroyed, which is what every
    // QTRY_VERIFY(!m_panel) waits for.
    QPointer<FloatingPanel> m_panel;

    QQuickItem* root() const { return m_panel->rootObject(); }
    // Looks the name up as an objectName below the panel's root item; a miss warns with the name
    // and returns null.
    QQuickItem* item(const char* name) const
    {
        QQuickItem* found = findItem(root(), QString::fromLatin1(name));
        if (!found)
            qWarning("no item %s", name);
        return found;
    }
    bool shown(const char* name) const { return test::isShown(item(name)); }
    // The first ControlBarMotion under the root; dragSnapsAndCollapses drives its press, move and
    // release directly instead of sending mouse events.
    ControlBarMotion* motion() const { return root()->findChild<ControlBarMotion*>(); }
    // Labels of the visible feature buttons in a fixed order; hidden buttons are left out, so the
    // list shows both which buttons are shown and how they are labelled.
    QStringList featureLabels() const
    {
        QStringList labels;
        for (const char* name : {"screenshotButton", "solveButton", "showHideButton"}) {
            QQuickItem* button = item(name);
            if (button->isVisible())
                labels.append(button->property("label").toString());
        }
        return labels;
    }
    // Counts the visible KeyCap items inside the button, that is, how many key caps its hotkey
    // hint draws at the current width.
    int keyCapCount(const char* button) const
    {
        return int(test::visibleItemsOfType(item(button), QStringLiteral("KeyCap")).size());
    }
    // A QVERIFY here returns only from click, so the test is marked failed but the caller goes on
    // to its next step.
    void click(const char* name) { QVERIFY(test::clickCentre(m_panel, item(name))); }

    // Closes any bar still open and waits for it to be destroyed before loading another, so two
    // panels named controlbar never coexist. The new bar is 500×56 at (400, 300); widthClasses,
    // the alert placement and the drag arithmetic all start from that size and position.
    void open(bool signedIn, QObject* sessionManager = nullptr)
    {
        if (m_panel)
            PanelManager::shared().closeAndRemove(QStringLiteral("controlbar"));
        // Waits, because the panel may take more event-loop turns to be destroyed after
        // closeAndRemove.
        QTRY_VERIFY(!m_panel);
        QString error;
        m_panel = test::loadViewPanel(
            m_engine, QStringLiteral("controlbar"), QSize(500, 56), false,
            QStringLiteral("ControlBarWindowView"),
            {{"sessionManager",
              QVariant::fromValue<QObject*>(sessionManager ? sessionManager : &m_session->manager())},
             {"qaState", QVariant::fromValue(&m_qa)},
             {"isLoggedIn", signedIn},
             {"actions", QVariant::fromValue(&m_actions)},
             {"authCoordinator", QVariant::fromValue(&m_auth)},
             {"hotkeys", QVariant::fromValue(&m_hotkeys)}},
            &error);
        QVERIFY2(m_panel, qPrintable(error));
        // A fixed start: dragSnapsAndCollapses expects the panel at (400, 300) before its first
        // move.
        m_panel->setPosition(400, 300);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel));
    }

private Q_SLOTS:
    // Every test here needs a real window, so the whole class skips without an X server.
    void initTestCase()
    {
        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
        test::prepareViewEngine(m_engine);
    }
    void init()
    {
        // Any warning of the views (a failed binding, a type error) fails the test.
        QTest::failOnWarning(QRegularExpression("qrc:/qt/qml/Velnor/Views/"));
        // A fresh session manager, idle, once the last test's bar is gone.
        if (m_panel)
            PanelManager::shared().closeAndRemove(QStringLiteral("controlbar"));
        // The old bar was bound to the old session's manager, so that bar must be gone before
        // m_session is replaced on the next line.
        QTRY_VERIFY(!m_panel);
        m_session = std::make_unique<test::StandInSession>();
        m_qa.reset();
    }
    // The same order as init: the bar is closed and destroyed before the session whose manager it
    // was given is reset.
    void cleanupTestCase()
    {
        PanelManager::shared().closeAndRemove(QStringLiteral("controlbar"));
        QTRY_VERIFY(!m_panel);
        m_session.reset();
    }

    // State 0 is idle, 1 recording (record) and 2 paused (pause), as statesShowTheirItems sets
    // them up. Each row checks all eight items: for example, paused shows continue, done,
    // screenshot and solve, so hidden() yields login, start, pause and timer.
    void statesShowTheirItems_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("shownItems");
        QTest::addColumn<QStringList>("hiddenItems");
        const QStringList all{"loginButton", "startButton", "pauseButton",      "continueButton",
                              "timer",       "doneButton",  "screenshotButton", "solveButton"};
        // The complement of shown within all, keeping all's order.
        const auto hidden = [&](const QStringList& shown) {
            QStringList rest;
            for (const QString& name : all)
                if (!shown.contains(name))
                    rest.append(name);
            return rest;
        };
        const QStringList signedOut{"loginButton", "startButton"};
        const QStringList idle{"startButton"};
        const QStringList recording{"pauseButton", "timer", "doneButton", "screenshotButton", "solveButton"};
        const QStringList paused{"continueButton", "doneButton", "screenshotButton", "solveButton"};
        QTest::newRow("signed out, idle") << false << 0 << signedOut << hidden(signedOut);
        QTest::newRow("signed in, idle") << true << 0 << idle << hidden(idle);
        QTest::newRow("recording") << true << 1 << recording << hidden(recording);
        QTest::newRow("paused") << true << 2 << paused << hidden(paused);
    }
    void statesShowTheirItems()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, state);
        QFETCH(QStringList, shownItems);
        QFETCH(QStringList, hiddenItems);
        // The session's state is set before the bar opens, so the bar's first read already sees
        // recording or paused.
        if (state == 1)
            QVERIFY(m_session->record());
        else if (state == 2)
            QVERIFY(m_session->pause(0));
        open(signedIn);
        for (const QString& name : shownItems)
            QVERIFY2(shown(qPrintable(name)), qPrintable(name + " should show"));
        for (const QString& name : hiddenItems)
            QVERIFY2(!shown(qPrintable(name)), qPrintable(name + " should not show"));
        // The show/hide button, close and settings are always there.
        for (const char* name : {"showHideButton", "closeButton", "settingsButton"})
            QVERIFY(shown(name));
        // Start is shown signed out, but enabled only when signed in; in the recording and paused
        // rows it is hidden yet still enabled.
        QCOMPARE(item("startButton")->isEnabled(), signedIn);
        // A pause stops the listening, not the answers: Shot and Solve stay on, as their hotkeys do.
        if (state == 2)
            QVERIFY(item("screenshotButton")->isEnabled() && item("solveButton")->isEnabled());
    }

    // The real session manager's state reads as the bar expects.
    void realSessionManager()
    {
        // The real SessionManager built with null collaborators and settings in a temporary
        // directory, so it starts idle.
        QTemporaryDir dir;
        SessionManager manager(nullptr, nullptr, nullptr,
                               std::make_unique<QSettings>(dir.filePath("s.ini"), QSettings::IniFormat));
        open(true, &manager);
        QVERIFY(shown("startButton"));
        QVERIFY(!shown("timer"));
        // Phase 0 is what the bar reads for an idle session, matching the shown start button and
        // the hidden timer.
        QCOMPARE(item("controlBarView")->property("phase").toInt(), 0);
        // manager lives on this stack frame, so the bar that points at it is destroyed before the
        // function returns.
        PanelManager::shared().closeAndRemove(QStringLiteral("controlbar"));
        QTRY_VERIFY(!m_panel);
    }

    void signedOutStartDoesNothing()
    {
        open(false);
        click("startButton");
        click("loginButton");
        // Flushes any queued work from the two clicks, so the empty call list shows that neither
        // reached the session.
        QCoreApplication::processEvents();
        QCOMPARE(m_session->calls(), QStringList());
        // Reopening signed in with the same idle session: now start reaches the session and the
        // bar switches to recording.
        open(true);
        click("startButton");
        QTRY_COMPARE(m_session->calls(), QStringList{"start"});
        QTRY_VERIFY(shown("pauseButton"));
    }

    void actionsReachTheSession()
    {
        // Recording, so the screenshot, solve and pause buttons are all on screen.
        QVERIFY(m_session->record());
        open(true);
        QSignalSpy screenshot(&m_actions, &ControlBarActions::screenshotRequested);
        QSignalSpy solve(&m_actions, &ControlBarActions::solveRequested);
        QSignalSpy showHide(&m_actions, &ControlBarActions::showHideRequested);
        QSignalSpy close(&m_actions, &ControlBarActions::closeRequested);
        QSignalSpy settings(&m_actions, &ControlBarActions::settingsRequested);
        // Clears any calls made while setting up, so only the clicks below are compared.
        m_session->clearCalls();
        click("screenshotButton");
        click("solveButton");
        click("showHideButton");
        click("closeButton");
        click("settingsButton");
        click("pauseButton");
        // Each wait lets the state change show the button that the next click needs; pause,
        // continue and done reach the session as pause, resume and end.
        QTRY_VERIFY(shown("continueButton"));
        click("continueButton");
        QTRY_VERIFY(shown("pauseButton"));
        click("doneButton");
        QTRY_VERIFY(shown("startButton"));
        QCOMPARE(m_session->calls(), (QStringList{"pause", "resume", "end"}));
        // The feature, close and settings buttons go to the action object rather than the session,
        // one signal per click.
        for (QSignalSpy* spy : {&screenshot, &solve, &showHide, &close, &settings})
            QCOMPARE(spy->count(), 1);
    }

    void timerText()
    {
        // 3725 s is 1 h 2 min 5 s, giving "01:02:05".
        QVERIFY(m_session->record(3725));
        open(true);
        QCOMPARE(item("timer")->property("text").toString(), "01:02:05");
        // Changed while the bar is open, so the text follows the session live; 360000 s shows as
        // "100:00:00", with hours not limited to two digits.
        QVERIFY(m_session->record(100 * 3600));
        QCOMPARE(item("timer")->property("text").toString(), "100:00:00");
    }

    // The 500 px panel settles on compact; wider bars show more.
    void widthClasses()
    {
        QVERIFY(m_session->record());
        open(true);
        QQuickItem* bar = item("controlBarView");
        // 16 px less than the 500 px panel; at this width one cap shows on Solve.
        QTRY_COMPARE(bar->property("availableWidth").toReal(), 484.0);
        QCOMPARE(featureLabels(), (QStringList{"Shot", "Solve", "Show"}));
        QCOMPARE(keyCapCount("solveButton"), 1);

        // At 1079 the labels are still short and Solve shows no cap; at 1080 the long labels and
        // three caps appear.
        bar->setProperty("availableWidth", 1079);
        QCOMPARE(featureLabels(), (QStringList{"Shot", "Solve", "Show"}));
        QCOMPARE(keyCapCount("solveButton"), 0);
        bar->setProperty("availableWidth", 1080);
        QCOMPARE(featureLabels(), (QStringList{"Screenshot", "Solve", "Show/Hide"}));
        QCOMPARE(keyCapCount("solveButton"), 3);
        // The caps are the hotkey table's, as the user rebinds it.
        QVERIFY(m_hotkeys.setChord(HotkeyBindings::Action::solve, {Qt::Key_F8, Qt::MetaModifier}));
        QCOMPARE(keyCapCount("solveButton"), 2);
        m_hotkeys.reset(QStringLiteral("solve"));
        QCOMPARE(keyCapCount("solveButton"), 3);
        bar->setProperty("availableWidth", 859);
        QCOMPARE(keyCapCount("showHideButton"), 1);
    }

    void answeringDimsTheScreenshotButton()
    {
        QVERIFY(m_session->record());
        open(true);
        // An entry in progress switches the screenshot button into its answering look while Solve
        // stays usable.
        m_qa.startEntry(QStringLiteral("Answering..."));
        QQuickItem* screenshot = item("screenshotButton");
        QCOMPARE(screenshot->property("label").toString(), "Answering");
        QVERIFY(!screenshot->isEnabled());
        QCOMPARE(screenshot->opacity(), 0.5);
        QVERIFY(item("solveButton")->isEnabled());
        // These clicks come before the spy exists, so they are not counted.
        click("screenshotButton");
        click("solveButton");
        QSignalSpy screenshots(&m_actions, &ControlBarActions::screenshotRequested);
        // A disabled button emits nothing, so the spy stays at zero.
        click("screenshotButton");
        QCOMPARE(screenshots.count(), 0);
    }

    void alertShowsAndDismisses()
    {
        open(true);
        // The alert window is a child of the bar's root, hidden until the manager has a pending
        // alert.
        auto* alert = root()->findChild<QQuickWindow*>("alertWindow");
        QVERIFY(alert);
        QVERIFY(!alert->isVisible());
        QVERIFY(m_session->failStart());
        QTRY_VERIFY(alert->isVisible());
        QCOMPARE(findItem(alert->contentItem(), "alertTitle")->property("text").toString(),
                 "Unable to Start");
        QCOMPARE(findItem(alert->contentItem(), "alertMessage")->property("text").toString(),
                 m_session->manager().pendingAlert()->message);
        QQuickItem* ok = findItem(alert->contentItem(), "alertOK");
        QCOMPARE(ok->property("text").toString(), "OK");
        QVERIFY(QTest::qWaitForWindowExposed(alert));
        // Dark like the panels, without the desktop's light frame, and clear of the bar: below it, centred.
        QVERIFY(alert->flags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(alert->color(), QColor(0x26, 0x26, 0x26));
        QCOMPARE(ok->property("background").value<QQuickItem*>()->property("color").value<QColor>(),
                 QColor::fromRgba(0xCC3B82F6));
        QTRY_VERIFY2(!alert->geometry().intersects(m_panel->geometry()),
                     qPrintable(QStringLiteral("alert at %1,%2").arg(alert->x()).arg(alert->y())));
        // QRect::bottom() is y + height − 1, so +1 is the first row under the panel, plus an 8 px
        // gap: with the bar at y 300 and 56 high, the alert's top lands at 364.
        QTRY_COMPARE(alert->y(), m_panel->geometry().bottom() + 1 + 8);
        QTRY_COMPARE(alert->x() + alert->width() / 2, m_panel->x() + m_panel->width() / 2);
        QTest::mouseClick(alert, Qt::LeftButton, {},
                          ok->mapToScene({ok->width() / 2, ok->height() / 2}).toPoint());
        // Checked without waiting: clicking OK clears the manager's pending alert at once, while
        // the window hides afterwards.
        QVERIFY(!m_session->manager().pendingAlert());
        QTRY_VERIFY(!alert->isVisible());
        // A second alert shows again, and goes when the manager drops it.
        QVERIFY(m_session->failStart());
        QTRY_VERIFY(alert->isVisible());
        // Dismissing from the manager side hides the window with no click.
        m_session->manager().dismissPendingAlert();
        QTRY_VERIFY(!alert->isVisible());
    }

    // A sign-in link the app did not ask for: a panel names the accounts and waits for a yes or no; a
    // refused link shows why. Neither takes anything without the user.
    void signInLinksAskOrSayWhyTheyWereRefused()
    {
        open(true);
        auto* ask = root()->findChild<QQuickWindow*>("accountSwitchWindow");
        auto* refused = root()->findChild<QQuickWindow*>("linkAlertWindow");
        QVERIFY(ask && refused);
        QVERIFY(!ask->isVisible() && !refused->isVisible());
        // An access token naming its account (the signature is never checked here).
        const QByteArray claims =
            QByteArray(R"({"email":"mallory@example.com","exp":4102444800})")
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // The link carries both tokens in its fragment; the access token's middle part is the
        // claims above, which is where the coordinator reads the account it names.
        const QUrl link(
            QStringLiteral("velnor://auth#access_token=eyWuuKaoJkTMEjF1JxO8.%1.c2ln&refresh_token=r")
                .arg(QString::fromLatin1(claims)));
        // A QVERIFY inside this lambda returns from the lambda only; the button is pressed at its
        // centre once its window is exposed.
        auto press = [](QQuickWindow* window, const char* name) {
            QQuickItem* button = findItem(window->contentItem(), name);
            QVERIFY(button);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QTest::mouseClick(window, Qt::LeftButton, {},
                              button->mapToScene({button->width() / 2, button->height() / 2}).toPoint());
        };

        // awaitTask waits until the coordinator has finished with the link before the panel is
        // checked.
        test::awaitTask(m_auth.handleLinkFromDesktop(link));
        QTRY_VERIFY(ask->isVisible());
        QCOMPARE(ask->title(), QStringLiteral("Sign In?"));
        QVERIFY(findItem(ask->contentItem(), "switchMessage")
                    ->property("text")
                    .toString()
                    .contains(QStringLiteral("mallory@example.com")));
        // Cancel hides the panel and ends the question.
        press(ask, "switchCancel");
        QTRY_VERIFY(!ask->isVisible());
        QVERIFY(!m_auth.isAskingToSwitch());

        test::awaitTask(m_auth.handleLinkFromDesktop(link));
        QTRY_VERIFY(ask->isVisible());
        // Confirming hides the panel too; with no backend on m_auth this signs nobody in.
        press(ask, "switchConfirm");
        QTRY_VERIFY(!ask->isVisible());

        // A link the coordinator refuses opens the separate refused-link window instead of the
        // question.
        test::awaitTask(m_auth.handleLinkFromDesktop(
            QUrl(QStringLiteral("velnor://auth#access_token=a%0Ab&refresh_token=r"))));
        QTRY_VERIFY(refused->isVisible());
        QCOMPARE(findItem(refused->contentItem(), "alertTitle")->property("text").toString(),
                 QStringLiteral("Sign-in Link Refused"));
        press(refused, "alertOK");
        QTRY_VERIFY(!refused->isVisible());
        // OK clears the coordinator's link alert as well as hiding the window.
        QVERIFY(!m_auth.linkAlert());
    }

    void dragSnapsAndCollapses()
    {
        // 61 s, so the collapsed timer later reads "00:01:01".
        QVERIFY(m_session->record(61));
        open(true);
        ControlBarMotion* bar = motion();
        const QRect work = m_panel->screen()->availableGeometry();
        // The middle of the 500×56 panel, as a global point.
        const QPointF grip = QPointF(m_panel->position()) + QPointF(250, 28);

        // Under the threshold nothing moves; past it the panel follows the mouse.
        bar->press(grip);
        bar->move(grip + QPointF(3, 0));
        QVERIFY(!bar->isDragging());
        QCOMPARE(m_panel->position(), QPoint(400, 300));
        bar->move(grip + QPointF(10.5, 20));
        QVERIFY(bar->isDragging());
        // 400 + 10.5 rounds to 411, and 300 + 20 gives 320.
        QCOMPARE(m_panel->position(), QPoint(411, 320));

        // Dropped 30 px below the top of the work area: collapsed at the top, drawn against the edge.
        bar->move(QPointF(grip.x(), grip.y() - 300 + work.top() + 30));
        bar->release();
        QVERIFY(bar->isCollapsed());
        QCOMPARE(bar->snapEdge(), SnapEdge::Top);
        // Collapsed at the top, the panel sits 8 px above the work area's edge.
        QTRY_COMPARE(m_panel->y(), work.top() - 8);
        QVERIFY(shown("collapsedTimer"));
        QVERIFY(!shown("expandedContent"));
        QCOMPARE(item("collapsedTimer")->property("text").toString(), "00:01:01");
        QTRY_COMPARE(item("edgeCapsule")->height(), 36.0);

        // Let go again at the edge: collapses again. Dragged away: stays expanded and free.
        const QPointF top = QPointF(m_panel->position()) + QPointF(250, 28);
        bar->press(top);
        bar->move(top + QPointF(20, 0));
        // Dragging a collapsed bar expands it while it moves.
        QVERIFY(!bar->isCollapsed());
        bar->release();
        QVERIFY(bar->isCollapsed());
        QCOMPARE(bar->snapEdge(), SnapEdge::Top);
        bar->press(top);
        bar->move(top + QPointF(0, 20));
        bar->release();
        QVERIFY(!bar->isCollapsed());
        QCOMPARE(bar->snapEdge(), SnapEdge::None);
        // The bar stays where it was dropped: the collapsed y plus the 20 px move.
        QCOMPARE(m_panel->y(), work.top() - 8 + 20);

        // Idle and collapsed at the bottom: the logo.
        QVERIFY(m_session->stop());
        const QPointF free = QPointF(m_panel->position()) + QPointF(250, 28);
        bar->press(free);
        // Moves by exactly the distance needed to put the panel's y at work.bottom() − 76, so its
        // lowest row ends 21 px above the bottom edge.
        bar->move(QPointF(free.x(), free.y() + (work.bottom() - 56 - 20 - m_panel->y())));
        bar->release();
        QCOMPARE(bar->snapEdge(), SnapEdge::Bottom);
        // Mirrors the top: 8 px past the work area's bottom edge.
        QTRY_COMPARE(m_panel->y(), work.y() + work.height() - 56 + 8);
        QVERIFY(shown("collapsedLogo"));
    }
};

VELNOR_WINDOW_TEST_MAIN(TestControlBar)
#include "tst_controlbar.moc"
