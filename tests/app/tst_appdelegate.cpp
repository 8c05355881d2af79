// The application's controller on the test X server against an in-process devstack (behind a loopback
// server that can hold one call back): launch signed out, a sign-in link, recording, pause and resume,
// Done, sign-out while recording, the toggles, the link routing, quitting idle and with an open
// session, and the wait for global-key access.
#include "AwaitTask.h"
#include "Devstack.h"
#include "DevstackHttp.h"
#include "DevstackTestOptions.h"
#include "HttpTestServer.h"
#include "LogCapture.h"
#include "ViewTestKit.h"
#include "WindowTestKit.h"
#include "account/AuthCoordinator.h"
#include "account/FileLocalStorage.h"
#include "account/SupabaseClient.h"
#include "app/AppDelegate.h"
#include "app/CallbackRouting.h"
#include "app/HotkeyRoutes.h"
#include "config/ASRRuntimeConfigStore.h"
#include "config/HotkeyBindings.h"
#include "platform/BrowserLauncher.h"
#include "qa/QAState.h"
#include "session/SessionManager.h"
#include "views/PanelActions.h"
#include "views/WorkspacePanes.h"
#include "windows/HotkeyManager.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QtQuickTest/quicktest.h>

using namespace velnor;
using namespace velnor::test;
using namespace std::chrono_literals;

namespace {

// The requests object the settings panel was made with.
SettingsActions* settingsActions(FloatingPanel* panel)
{
    return panel->rootObject()->property("actions").value<SettingsActions*>();
}

const QString kAppDelegate = QStringLiteral("com.velnor.app.AppDelegate");
constexpr Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers altShift = Qt::AltModifier | Qt::ShiftModifier;

class FakeBrowser final : public BrowserLauncher {
public:
    QList<QUrl> opened;
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }
};

class FakeDesktopAccess final : public DesktopAccess {
public:
    bool trusted = true;
    bool microphone = true;
    bool screen = true;
    bool canTakeGlobalKeys() override { return trusted; }
    QCoro::Task<bool> isMicrophoneAvailable(CancellationToken) override { co_return microphone; }
    bool isScreenCaptureAvailable() override { return screen; }
    QList<DesktopCapability> capabilities() override { return desktopCapabilities(DesktopSessionKind::x11); }
    DesktopSessionKind sessionKind() const override { return DesktopSessionKind::x11; }
    PortalSupport portals() override { return {}; }
    QString limitations() override
    {
        return screen ? QString() : QStringLiteral("Running on Wayland without X11: no grabs.");
    }
};

// The controller over its own settings, credentials, panel registry and hotkey manager. The backend
// it talks to is the devstack, reached through a loopback server that forwards every call and can
// hold the session end.
struct Rig {
    QTemporaryDir home;
    std::unique_ptr<devstack::Devstack> devstack;
    std::unique_ptr<DevstackHttp> http;
    std::unique_ptr<HttpTestServer> front = std::make_unique<HttpTestServer>();
    bool holdSessionEnd = false;
    std::shared_ptr<FileLocalStorage> storage;
    std::unique_ptr<SupabaseClient> client;
    PanelManager panels;
    std::unique_ptr<HotkeyManager> hotkeys;
    FakeDesktopAccess* access = nullptr;
    FakeBrowser* browser = nullptr;
    int quits = 0;
    std::unique_ptr<AppDelegate> app;

    explicit Rig(bool trusted = true)
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        devstack = std::make_unique<devstack::Devstack>(devstackTestOptions());
        QString error;
        if (!devstack->start(&error)) {
            qFatal("devstack did not start: %s", qPrintable(error));
        }
        http = std::make_unique<DevstackHttp>(devstack->port());
        const QUrl upstream(QStringLiteral("http://127.0.0.1:%1").arg(devstack->port()));
        front->handler = [this, upstream](const HttpTestServer::Request& request) {
            if (holdSessionEnd && request.path == QLatin1String("/functions/v1/session-end")) {
                return HttpTestServer::Response::hang();
            }
            return HttpTestServer::Response::forward(upstream);
        };

        SupabaseClientOptions clientOptions;
        clientOptions.url = front->url();
        clientOptions.anonKey = QStringLiteral("test-anon-key");
        storage = std::make_shared<FileLocalStorage>();
        clientOptions.storage = storage;
        clientOptions.auth.autoRefreshToken = false;
        clientOptions.requestTimeout = 10s;
        client = std::make_unique<SupabaseClient>(std::move(clientOptions));

        makeApp(trusted);
    }

    // The controller over the rig's settings, credentials and servers: a restart builds a new one over
    // the same files.
    void makeApp(bool trusted = true)
    {
        const QUrl upstream(QStringLiteral("http://127.0.0.1:%1").arg(devstack->port()));
        AppServicesSetup setup;
        setup.backend = client.get();
        setup.accessToken = [c = client.get()] { return c->auth()->currentAccessToken(); };
        setup.relayURL = upstream.toString();
        setup.siteURL = upstream.toString();
        // No audio sources: a session runs and is metered without the sound server or the relay.
        setup.sttConfig.enableMic = false;
        setup.sttConfig.enableSpeaker = false;
        setup.sttConfig.proxyURL = QUrl(QStringLiteral("ws://127.0.0.1:%1/stt").arg(devstack->port()));
        setup.configSettings = settings(QStringLiteral("config.ini"));
        setup.sessionSettings = [this] { return settings(QStringLiteral("session.ini")); };
        auto fakeBrowser = std::make_unique<FakeBrowser>();
        browser = fakeBrowser.get();
        setup.browser = std::move(fakeBrowser);

        AppPlatform platform;
        platform.panels = &panels;
        hotkeys = std::make_unique<HotkeyManager>();
        platform.hotkeys = hotkeys.get();
        auto fakeAccess = std::make_unique<FakeDesktopAccess>();
        fakeAccess->trusted = trusted;
        access = fakeAccess.get();
        platform.access = std::move(fakeAccess);
        platform.quit = [this] { ++quits; };
        app = std::make_unique<AppDelegate>(std::move(setup), std::move(platform));
    }

    // Quits the controller (its panels and grabs go with it) and starts a new one, as a second run would.
    bool restart()
    {
        [[maybe_unused]] const bool ended =
            QTest::qWaitFor([this] { return !app->sessionManager()->isEnding(); }, 10000);
        app.reset();
        QTest::qWait(0);
        makeApp();
        return launch();
    }

    ~Rig()
    {
        // A session end the server holds is cut off with the server, and its end awaited: nothing is
        // left waiting when the services go.
        front.reset();
        [[maybe_unused]] const bool ended =
            QTest::qWaitFor([this] { return !app->sessionManager()->isEnding(); }, 10000);
        app.reset();
        client.reset();
        QTest::qWait(0);
    }

    std::unique_ptr<QSettings> settings(const QString& name) const
    {
        return std::make_unique<QSettings>(home.filePath(name), QSettings::IniFormat);
    }

    FloatingPanel* panel(const char* name) const { return panels.panel(QString::fromLatin1(name)); }
    QQuickItem* item(const char* panelName, const char* objectName) const
    {
        FloatingPanel* p = panel(panelName);
        return p ? findItem(p->rootObject(), QString::fromLatin1(objectName)) : nullptr;
    }
    bool controlBarSignedIn() const
    {
        FloatingPanel* bar = panel("controlbar");
        return bar && bar->rootObject() && bar->rootObject()->property("isLoggedIn").toBool();
    }
    SessionManager* sessions() const { return app->sessionManager(); }
    RecordingState state() const { return app->sessionManager()->state(); }

    // A press in the middle of a visible control of the control bar.
    bool click(const char* objectName) const
    {
        FloatingPanel* bar = panel("controlbar");
        return bar && QTest::qWaitForWindowExposed(bar) && clickCentre(bar, item("controlbar", objectName));
    }

    // Launches and waits for the first control bar.
    bool launch()
    {
        app->start();
        return QTest::qWaitFor([this] { return panel("controlbar") != nullptr; }, 10000);
    }

    // The link of a sign-in started with Log In: it carries the state the app gave the sign-in page.
    QString callbackURL()
    {
        app->authCoordinator()->startLogin();
        const QString state = QUrlQuery(browser->opened.last()).queryItemValue(QStringLiteral("state"));
        return http->signIn(QStringLiteral("demo@velnor.local"), state).location;
    }

    // Launches and signs in through a callback URL.
    bool signIn()
    {
        if (!launch()) {
            return false;
        }
        app->handleOpenRequest(callbackURL());
        return QTest::qWaitFor([this] { return controlBarSignedIn(); }, 10000);
    }

    bool startRecording()
    {
        return click("startButton") &&
               QTest::qWaitFor([this] { return state() == RecordingState::recording; }, 10000);
    }

    int calls(const QString& function) const
    {
        int n = 0;
        for (const auto& request : front->requests()) {
            n += request.path == QLatin1String("/functions/v1/") + function ? 1 : 0;
        }
        return n;
    }
};

} // namespace

class TestAppDelegate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!onX11()) {
            QSKIP("needs the test X server (DISPLAY)");
        }
    }

    void launchSignedOutShowsTheSignedOutControlBar()
    {
        LogCapture log;
        Rig rig;
        rig.access->microphone = false;
        rig.access->screen = false;
        QSignalSpy checked(rig.app.get(), &AppDelegate::permissionsChecked);
        QVERIFY(rig.launch());
        QVERIFY(!rig.controlBarSignedIn());
        QVERIFY(rig.item("controlbar", "loginButton")->isVisible());
        QCOMPARE(rig.panels.names(), QStringList{QStringLiteral("controlbar")});
        QVERIFY(rig.app->hotkeysRegistered());
        QVERIFY(checked.count() == 1 || checked.wait());

        const QStringList lines = log.messages(kAppDelegate);
        QVERIFY(lines.contains(QStringLiteral("Accessibility already granted")));
        QVERIFY(lines.contains(QStringLiteral("Microphone permission: denied")));
        QVERIFY(lines.contains(QStringLiteral("Screen capture permission: denied")));
        QVERIFY(lines.contains(
            QStringLiteral("Screenshots cannot be taken here: Running on Wayland without X11: no grabs.")));

        // Log In opens the sign-in page.
        QVERIFY(rig.click("loginButton"));
        QCOMPARE(rig.browser->opened.size(), 1);
        QCOMPARE(rig.browser->opened.first().path(), QStringLiteral("/login"));
        QVERIFY(rig.browser->opened.first().query().startsWith(QStringLiteral("from=app&state=")));
    }

    void callbackURLSignsInWithAFreshControlBar()
    {
        LogCapture log;
        Rig rig;
        QVERIFY(rig.launch());
        QPointer<FloatingPanel> signedOutBar = rig.panel("controlbar");
        QVERIFY(!rig.controlBarSignedIn());
        rig.app->handleOpenRequest(rig.callbackURL());
        QTRY_VERIFY_WITH_TIMEOUT(rig.controlBarSignedIn(), 10000);
        QVERIFY(rig.panel("controlbar") != signedOutBar);
        QTRY_VERIFY(signedOutBar.isNull());
        QVERIFY(rig.item("controlbar", "startButton")->isEnabled());
        QVERIFY(!rig.item("controlbar", "loginButton")->isVisible());
        // Signed in: the billing figures are read, then a session left by an earlier run is looked for.
        QTRY_VERIFY(rig.sessions()->billingStatus().has_value());
        // The fragment holds the tokens: it never reaches the log.
        for (const auto& line : log.lines()) {
            QVERIFY2(!line.message.contains(QLatin1String("access_token=")), qPrintable(line.message));
        }
    }

    void recordingPauseResumeAndDone()
    {
        Rig rig;
        QVERIFY(rig.signIn());
        QVERIFY(!rig.panel("workspace"));
        QVERIFY(rig.startRecording());
        QTRY_VERIFY(rig.panel("workspace") && rig.panel("workspace")->isVisible());
        QVERIFY(rig.panel("workspace")->isTracking());
        QTRY_VERIFY(rig.app->solveFlows()->isAutoJudgeRunning());

        QVERIFY(rig.click("pauseButton"));
        QTRY_COMPARE(rig.state(), RecordingState::paused);
        QTRY_VERIFY(!rig.app->solveFlows()->isAutoJudgeRunning());
        QVERIFY(rig.panel("workspace")->isVisible());

        // The answers of the session stay through a pause and the resume; only a new session starts
        // without them.
        rig.app->qaState()->startEntry(QStringLiteral("Before the pause"));
        QCOMPARE(rig.app->qaState()->entries().size(), 1);
        // So do the panes as the user left them: the transcript hidden with its hotkey.
        QObject* view = rig.panel("workspace")->rootObject()->findChild<QObject*>("workspaceView");
        QVERIFY(view);
        xdotool({"key", "ctrl+alt+shift+1"});
        QTRY_VERIFY(!view->property("showTranscript").toBool());
        QVERIFY(rig.click("continueButton"));
        QTRY_COMPARE(rig.state(), RecordingState::recording);
        QTRY_VERIFY(rig.app->solveFlows()->isAutoJudgeRunning());
        QCOMPARE(rig.app->qaState()->entries().size(), 1);
        QVERIFY(!view->property("showTranscript").toBool());
        QCOMPARE(rig.app->qaState()->entries().first().title, QStringLiteral("Before the pause"));

        // Done: idle hides the workspace; it stays registered.
        QVERIFY(rig.click("doneButton"));
        QTRY_COMPARE(rig.state(), RecordingState::idle);
        QTRY_VERIFY(!rig.panel("workspace")->isVisible());
        QVERIFY(rig.panel("workspace"));
        QTRY_COMPARE(rig.calls(QStringLiteral("session-end")), 1);
        QCOMPARE(rig.app->qaState()->entries().size(), 1);

        // A new session starts with no answers (once the last one has finished ending).
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sessions()->isEnding(), 10000);
        rig.sessions()->requestStart();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), RecordingState::recording, 20000);
        QTRY_VERIFY(rig.app->qaState()->entries().isEmpty());
        QTRY_VERIFY(view->property("showTranscript").toBool() && view->property("showQA").toBool());
        rig.sessions()->requestStop();
        QTRY_COMPARE(rig.state(), RecordingState::idle);
        QTRY_COMPARE(rig.calls(QStringLiteral("session-end")), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sessions()->isEnding(), 10000);

        // The workspace toggle and its hotkey bring it back while signed in.
        xdotool({"key", "ctrl+shift+b"});
        QTRY_VERIFY(rig.panel("workspace")->isVisible());
        rig.app->toggleWorkspace();
        QVERIFY(!rig.panel("workspace")->isVisible());
    }

    void signOutWhileRecordingEndsTheSession()
    {
        Rig rig;
        QVERIFY(rig.signIn());
        QVERIFY(rig.startRecording());
        QTRY_VERIFY(rig.panel("workspace"));
        QPointer<FloatingPanel> signedInBar = rig.panel("controlbar");

        // Through the settings panel's Log Out.
        rig.app->toggleSettings();
        QTRY_VERIFY(rig.panel("settings"));
        settingsActions(rig.panel("settings"))->logout();
        QTRY_COMPARE_WITH_TIMEOUT(rig.state(), RecordingState::idle, 10000);
        QTRY_VERIFY(rig.panel("controlbar") && rig.panel("controlbar") != signedInBar);
        QVERIFY(!rig.controlBarSignedIn());
        QVERIFY(!rig.panel("workspace"));
        QVERIFY(!rig.panel("settings"));
        // The session was ended while the sign-in still held: nothing is left open on the backend.
        QTRY_COMPARE(rig.calls(QStringLiteral("session-end")), 1);
        QCOMPARE(rig.sessions()->lastEndReason(), SessionManager::EndReason::stoppedByUser);
        QVERIFY(
            !rig.settings(QStringLiteral("session.ini"))->contains(SessionManager::kPendingEndSessionKey));

        // The workspace stays away until the next sign-in and recording.
        rig.app->toggleWorkspace();
        rig.app->showWorkspace();
        QVERIFY(!rig.panel("workspace"));
    }

    void aRefusedRefreshSignsOutThePanels()
    {
        Rig rig;
        QVERIFY(rig.signIn());
        AuthSession dead = *rig.client->auth()->currentSession();
        dead.refreshToken = QStringLiteral("revoked");
        QVERIFY(rig.storage->store(QStringLiteral("supabase.auth.token"), dead.toStoredJson()).hasValue());
        QVERIFY(!awaitTask(rig.client->auth()->refreshSession()));
        QTRY_VERIFY(rig.panel("controlbar") && !rig.controlBarSignedIn());
    }

    // Another program's view of the hotkeys (a second X client asking for each chord): in each state it can
    // take every chord that would do nothing there, and the editing keys in every state.
    void hotkeysAreHeldOnlyWhileTheyCanAct()
    {
        LogCapture log;
        GrabProbe probe;
        const QList<KeyChord> editingKeys{
            {Qt::Key_Left, ctrlShift},     {Qt::Key_Right, ctrlShift},
            {Qt::Key_Up, ctrlShift},       {Qt::Key_Down, ctrlShift},
            {Qt::Key_Up, Qt::AltModifier}, {Qt::Key_Down, Qt::AltModifier},
            {Qt::Key_Up, altShift},        {Qt::Key_1, Qt::AltModifier},
            {Qt::Key_2, Qt::AltModifier},  {Qt::Key_Left, ctrlShift | Qt::AltModifier},
        };
        // The window manager of the test desktop may hold some of them itself: what Velnor does is measured
        // against the desktop without it.
        auto heldEditingKeys = [&] {
            QStringList held;
            for (const KeyChord& chord : editingKeys) {
                if (probe.isHeld(chord.key, chord.modifiers))
                    held << chord.portableText();
            }
            return held;
        };
        const QStringList heldByTheDesktop = heldEditingKeys();
        auto heldRows = [&] {
            QStringList ids;
            for (const HotkeyBindings::Row& row : HotkeyBindings::table()) {
                if (probe.isHeld(row.defaultChord.key, row.defaultChord.modifiers))
                    ids << row.id;
            }
            return ids.join(u' ');
        };
        QCOMPARE(heldRows(), QString());

        const QString main = QStringLiteral("screenshot solve showHide");
        const QString all =
            main + QStringLiteral(" moveLeft moveRight moveUp moveDown toggleTranscript toggleQA "
                                  "previousQuestion nextQuestion");
        Rig rig;
        QVERIFY(rig.launch());
        QTRY_VERIFY(rig.app->hotkeysRegistered());
        QCOMPARE(heldRows(), QString()); // signed out
        QCOMPARE(heldEditingKeys(), heldByTheDesktop);

        rig.app->handleOpenRequest(rig.callbackURL());
        QTRY_VERIFY_WITH_TIMEOUT(rig.controlBarSignedIn(), 10000);
        QTRY_COMPARE(heldRows(), QStringLiteral("showHide")); // signed in, no session
        QCOMPARE(heldEditingKeys(), heldByTheDesktop);

        QVERIFY(rig.startRecording());
        QTRY_VERIFY(rig.panel("workspace") && rig.panel("workspace")->isVisible());
        QTRY_COMPARE(heldRows(), all); // recording, the workspace shown
        QCOMPARE(heldEditingKeys(), heldByTheDesktop);

        xdotool({"key", "ctrl+shift+b"});
        QTRY_VERIFY(!rig.panel("workspace")->isVisible());
        QTRY_COMPARE(heldRows(), main); // recording, the workspace hidden
        QCOMPARE(heldEditingKeys(), heldByTheDesktop);

        // Shown again, its rows are held again and act.
        xdotool({"key", "ctrl+shift+b"});
        QTRY_VERIFY(rig.panel("workspace")->isVisible());
        QTRY_COMPARE(heldRows(), all);
        FloatingPanel* workspace = rig.panel("workspace");
        workspace->setPosition(400, 300);
        xdotool({"key", "ctrl+alt+shift+s"});
        QTRY_COMPARE(workspace->position(), QPoint(200, 300));
        rig.app->qaState()->startEntry(QStringLiteral("First"));
        rig.app->qaState()->startEntry(QStringLiteral("Second"));
        QCOMPARE(rig.app->qaState()->selectedIndex(), 1);
        xdotool({"key", "ctrl+alt+shift+u"});
        QTRY_COMPARE(rig.app->qaState()->selectedIndex(), 0);

        // Each change of the held set is said once, at info level.
        QStringList changes;
        for (const auto& line : log.lines()) {
            if (line.message.startsWith(QLatin1String("Hotkeys grabbed: "))) {
                QCOMPARE(line.level, QtInfoMsg);
                QVERIFY2(changes.isEmpty() || changes.last() != line.message, qPrintable(line.message));
                changes << line.message;
            }
        }
        QVERIFY2(changes.size() >= 5, qPrintable(changes.join(u'\n')));
        QCOMPARE(changes.first(), QStringLiteral("Hotkeys grabbed: none"));

        // The session ends; signing out then lets every chord go.
        rig.sessions()->requestStop();
        QTRY_COMPARE(rig.state(), RecordingState::idle);
        QTRY_COMPARE(heldRows(), main.section(u' ', 2)); // the workspace hid with the session
        QTRY_VERIFY_WITH_TIMEOUT(!rig.sessions()->isEnding(), 10000);
        QCoro::waitFor(rig.app->authCoordinator()->signOut());
        QTRY_COMPARE(heldRows(), QString());
    }

    // A chord recorded in Settings through the real panel: the old one is let go, the new one acts, and
    // both stay so in the next run.
    void aChordRecordedInSettingsSurvivesARestart()
    {
        GrabProbe probe;
        const KeyChord newChord{Qt::Key_W, ctrlShift | Qt::AltModifier};
        Rig rig;
        QVERIFY(rig.signIn());
        QTRY_VERIFY(probe.isHeld(Qt::Key_B, ctrlShift));
        QVERIFY(!probe.isHeld(newChord.key, newChord.modifiers));
        HotkeyBindings* bindings = rig.app->services().hotkeyBindings();
        // Another program holds a chord of a row that is not held now: Settings finds it out as it opens.
        QVERIFY(probe.hold(Qt::Key_U, ctrlShift | Qt::AltModifier));

        rig.app->toggleSettings();
        FloatingPanel* settings = rig.panel("settings");
        QVERIFY(settings && QTest::qWaitForWindowExposed(settings));
        QQuickItem* previousRow =
            findItem(settings->contentItem(), QStringLiteral("shortcut_previousQuestion"));
        QTRY_COMPARE(findItem(previousRow, QStringLiteral("shortcutNote"))->property("text").toString(),
                     QStringLiteral("Held by another program: it does not reach Velnor"));
        probe.release(Qt::Key_U, ctrlShift | Qt::AltModifier);
        auto chipOf = [&](const char* id) {
            QQuickItem* row =
                findItem(settings->contentItem(), QStringLiteral("shortcut_%1").arg(QLatin1String(id)));
            return row ? findItem(row, QStringLiteral("shortcutChip")) : nullptr;
        };
        // A real click where the chip shows on the screen, scrolled into view first.
        auto clickChip = [&](const char* id) {
            QQuickItem* chip = chipOf(id);
            if (!chip)
                return false;
            auto* flickable = settings->contentItem()->findChild<QQuickItem*>(QStringLiteral("settingsBody"));
            if (flickable) {
                const qreal y =
                    chip->mapToItem(flickable->property("contentItem").value<QQuickItem*>(), QPointF(0, 0))
                        .y();
                const qreal most =
                    std::max(0.0, flickable->property("contentHeight").toReal() - flickable->height());
                flickable->setProperty("contentY", std::clamp(y - flickable->height() / 2, 0.0, most));
            }
            if (!QQuickTest::qWaitForPolish(settings))
                return false;
            const QPoint at = chip->mapToGlobal(QPointF(chip->width() / 2, chip->height() / 2)).toPoint();
            xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
            return true;
        };

        // Esc leaves the chord as it was.
        QVERIFY(clickChip("showHide"));
        QTRY_COMPARE(bindings->recordingAction(), QStringLiteral("showHide"));
        xdotool({"key", "Escape"});
        QTRY_COMPARE(bindings->recordingAction(), QString());
        QCOMPARE(bindings->chord(HotkeyBindings::Action::toggleWorkspace), (KeyChord{Qt::Key_B, ctrlShift}));

        QVERIFY(clickChip("showHide"));
        QTRY_COMPARE(bindings->recordingAction(), QStringLiteral("showHide"));
        xdotool({"key", "ctrl+alt+shift+w"});
        QTRY_COMPARE(bindings->chord(HotkeyBindings::Action::toggleWorkspace), newChord);
        QTRY_VERIFY(!probe.isHeld(Qt::Key_B, ctrlShift));
        QVERIFY(probe.isHeld(newChord.key, newChord.modifiers));
        QTRY_COMPARE(
            findItem(chipOf("showHide"), QStringLiteral("shortcutText"))->property("text").toString(),
            QStringLiteral("Ctrl Alt ⇧ W"));

        // The same chord for another action is refused on its row.
        QVERIFY(clickChip("solve"));
        QTRY_COMPARE(bindings->recordingAction(), QStringLiteral("solve"));
        xdotool({"key", "ctrl+alt+shift+w"});
        QTRY_COMPARE(bindings->recordingAction(), QString());
        QCOMPARE(bindings->chord(HotkeyBindings::Action::solve), (KeyChord{Qt::Key_Return, ctrlShift}));
        QQuickItem* solveRow = findItem(settings->contentItem(), QStringLiteral("shortcut_solve"));
        QTRY_COMPARE(findItem(solveRow, QStringLiteral("shortcutNote"))->property("text").toString(),
                     QStringLiteral("Ctrl+Alt+Shift+W is already “Show/Hide Workspace”"));

        xdotool({"key", "ctrl+alt+shift+w"});
        QTRY_VERIFY(rig.panel("workspace") && rig.panel("workspace")->isVisible());

        QVERIFY(rig.restart());
        QTRY_VERIFY_WITH_TIMEOUT(rig.controlBarSignedIn(), 10000);
        QTRY_VERIFY(probe.isHeld(newChord.key, newChord.modifiers));
        QVERIFY(!probe.isHeld(Qt::Key_B, ctrlShift));
        QVERIFY(!rig.panel("workspace"));
        xdotool({"key", "ctrl+alt+shift+w"});
        QTRY_VERIFY(rig.panel("workspace") && rig.panel("workspace")->isVisible());
    }

    void workspaceMovesKeepItOnScreen_data()
    {
        QTest::addColumn<QPoint>("wanted");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        // A 1920 x 1080 work area below a 30 px top bar: the tabs stay on it, and 160 px of the width.
        QTest::newRow("inside: unchanged") << QPoint(400, 300) << QSize(1000, 500) << QPoint(400, 300);
        QTest::newRow("above and left") << QPoint(-540, -450) << QSize(1000, 500) << QPoint(-540, 30);
        QTest::newRow("far left") << QPoint(-2000, 300) << QSize(1000, 500) << QPoint(-840, 300);
        QTest::newRow("far right and down") << QPoint(5000, 5000) << QSize(1000, 500) << QPoint(1760, 1050);
        QTest::newRow("a panel narrower than the kept piece stays whole")
            << QPoint(-500, 300) << QSize(100, 40) << QPoint(0, 300);
    }
    void workspaceMovesKeepItOnScreen()
    {
        QFETCH(QPoint, wanted);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        QCOMPARE(keptOnScreen(wanted, size, QRect(0, 30, 1920, 1080)), expected);
    }

    void togglesWhileSignedOut()
    {
        Rig rig;
        QVERIFY(rig.launch());
        rig.app->toggleWorkspace();
        QVERIFY(!rig.panel("workspace"));

        rig.app->toggleSettings();
        FloatingPanel* settings = rig.panel("settings");
        QVERIFY(settings && settings->isVisible());
        QCOMPARE(settings->rootObject()->property("isLoggedIn").toBool(), false);
        // Placed to the right of the control bar, top edges aligned.
        const QRect bar = rig.panel("controlbar")->geometry();
        QCOMPARE(settings->position(), QPoint(bar.right() + 1 + 8, bar.top()));
        rig.app->toggleSettings();
        QVERIFY(!settings->isVisible());
        rig.app->toggleSettings();
        QVERIFY(settings->isVisible());
        // The settings' close removes it; the next toggle makes a new one.
        settingsActions(settings)->close();
        QTRY_VERIFY(!rig.panel("settings"));
    }

    void callbackRouting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("routed");
        const QString fragment = QStringLiteral("#access_token=a&refresh_token=r");
        QTest::newRow("velnor://auth") << QStringLiteral("velnor://auth") + fragment << true;
        QTest::newRow("with a path") << QStringLiteral("velnor://auth/") + fragment << true;
        QTest::newRow("scheme in capitals") << QStringLiteral("VELNOR://auth") + fragment << false;
        QTest::newRow("scheme mixed case") << QStringLiteral("Velnor://auth") + fragment << false;
        QTest::newRow("host capitalised") << QStringLiteral("velnor://Auth") + fragment << false;
        QTest::newRow("host in capitals") << QStringLiteral("velnor://AUTH") + fragment << false;
        QTest::newRow("other host") << QStringLiteral("velnor://login") + fragment << false;
        QTest::newRow("host that starts with auth") << QStringLiteral("velnor://authx") + fragment << false;
        QTest::newRow("user info") << QStringLiteral("velnor://x@auth") + fragment << false;
        QTest::newRow("port") << QStringLiteral("velnor://auth:80") + fragment << false;
        QTest::newRow("no authority") << QStringLiteral("velnor:auth") + fragment << false;
        QTest::newRow("other scheme") << QStringLiteral("https://auth") + fragment << false;
        QTest::newRow("garbage") << QStringLiteral("\x01\x02 not a url %%") << false;
        QTest::newRow("empty authority") << QStringLiteral("velnor://") << false;
        QTest::newRow("leading space") << QStringLiteral(" velnor://auth") + fragment << false;
    }

    void callbackRouting()
    {
        QFETCH(QString, text);
        QFETCH(bool, routed);
        const auto url = routableCallbackURL(text);
        QCOMPARE(url.has_value(), routed);
        if (routed) {
            QCOMPARE(url->scheme(), QStringLiteral("velnor"));
            QCOMPARE(url->host(), QStringLiteral("auth"));
            QCOMPARE(url->fragment(), QStringLiteral("access_token=a&refresh_token=r"));
        }
    }

    // A link that is not routed changes nothing and writes no line, whatever the tokens in it.
    void unroutedLinksAreDroppedSilently()
    {
        Rig rig;
        QVERIFY(rig.launch());
        QTRY_VERIFY(rig.app->authCoordinator()->authState().kind() == AuthState::Kind::Unauthenticated);
        const QString good = rig.callbackURL();
        LogCapture log;
        for (const QString& text :
             {QString(good).replace(0, 6, QStringLiteral("VELNOR")),
              QString(good).replace(QStringLiteral("//auth"), QStringLiteral("//Auth")),
              QString(good).replace(QStringLiteral("//auth"), QStringLiteral("//other")),
              QStringLiteral("garbage")}) {
            rig.app->handleOpenRequest(text);
        }
        QTest::qWait(0);
        QVERIFY(rig.front->requests().isEmpty() ||
                std::none_of(rig.front->requests().begin(), rig.front->requests().end(),
                             [](const auto& r) { return r.path.startsWith(QLatin1String("/auth/")); }));
        QCOMPARE(rig.app->authCoordinator()->authState().kind(), AuthState::Kind::Unauthenticated);
        for (const auto& line : log.lines()) {
            QFAIL(qPrintable(line.category + QStringLiteral(": ") + line.message));
        }
    }

    void quittingIdleIsImmediate()
    {
        Rig rig;
        QVERIFY(rig.launch());
        LogCapture log;
        QCOMPARE(rig.app->applicationShouldTerminate(), AppDelegate::TerminateReply::now);
        rig.app->requestTermination();
        QCOMPARE(rig.quits, 1);
        QVERIFY(log.messages(kAppDelegate).isEmpty());
    }

    // The backend holds the session end: quitting goes after about 2.5 s all the same.
    void quittingWhileRecordingWaitsAtMostBriefly_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::newRow("recording") << false;
        QTest::newRow("paused") << true;
    }

    void quittingWhileRecordingWaitsAtMostBriefly()
    {
        QFETCH(bool, paused);
        Rig rig;
        QVERIFY(rig.signIn());
        QVERIFY(rig.startRecording());
        if (paused) {
            QVERIFY(rig.click("pauseButton"));
            QTRY_COMPARE(rig.state(), RecordingState::paused);
        }
        rig.holdSessionEnd = true;
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        // The control bar's Close goes the same way as a signal or the end of the desktop session.
        QVERIFY(rig.click("closeButton"));
        QCOMPARE(rig.quits, 0);
        QVERIFY(log.contains(
            kAppDelegate,
            QStringLiteral("App terminating with active session, waiting briefly for session-end...")));
        // The held session end is never answered, so quitting at all shows the wait is bounded; the
        // bound itself is the 2.5 s deadline (the upper limit here only stops a hung test).
        QTRY_COMPARE_WITH_TIMEOUT(rig.quits, 1, 15000);
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= 2400, qPrintable(QString::number(took)));
        QTRY_COMPARE(rig.calls(QStringLiteral("session-end")), 1);
    }

    void aSecondQuitRequestDoesNotWait()
    {
        Rig rig;
        QVERIFY(rig.signIn());
        QVERIFY(rig.startRecording());
        rig.holdSessionEnd = true;
        rig.app->requestTermination();
        QCOMPARE(rig.quits, 0);
        rig.app->requestTermination();
        QCOMPARE(rig.quits, 1);
    }

    void accessibilityIsCheckedOnce()
    {
        LogCapture log;
        Rig rig(false);
        QSignalSpy started(rig.app.get(), &AppDelegate::hotkeysStarted);
        QVERIFY(rig.launch());
        QVERIFY(log.contains(
            kAppDelegate,
            QStringLiteral("Accessibility not granted — global hotkeys are off in this session")));
        QVERIFY(!rig.app->hotkeysRegistered());
        QVERIFY(!rig.hotkeys->isStarted());
        QCOMPARE(started.count(), 0);
    }
};

VELNOR_WINDOW_TEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
