// The application's controller and its one composition root: owns the services (created on first use),
// starts the app in a fixed order, waits for global-key access, routes sign-in callbacks, rebuilds the
// panels on every sign-in change, follows the recording state, and holds back quitting while a metered
// session is open. Main thread only.
#pragma once

#include "app/AppServices.h"
#include "app/PanelFactory.h"
#include "config/HotkeyBindings.h"
#include "core/UserFacingAlert.h"
#include "platform/DesktopAccess.h"
#include "session/RecordingState.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <chrono>
#include <functional>
#include <memory>

namespace velnor {

class AuthState;
class HotkeyManager;
class HotkeyRoutes;
class WorkspacePanes;

// The desktop the controller runs on. forDesktop() gives the real one; tests give their own.
struct AppPlatform {
    PanelManager* panels = nullptr;   // the process's registry when null
    HotkeyManager* hotkeys = nullptr; // the process's manager when null
    std::unique_ptr<DesktopAccess> access;
    // Ends the application's event loop (QCoreApplication::quit when empty).
    std::function<void()> quit;

    static AppPlatform forDesktop();
};

class AppDelegate : public QObject {
    Q_OBJECT

public:
    enum class TerminateReply { now, later };

    // How long quitting waits for the end of an open session.
    static constexpr double kStopTimeoutSeconds = 2.5;

    AppDelegate(AppServicesSetup services, AppPlatform platform, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence: hotkeys (or the wait for access), the media checks, the sign-in state, the
    // stored sign-in.
    void start();
    // now when no session is open; otherwise ends it (waiting at most 2.5 s) and then quits: later.
    TerminateReply applicationShouldTerminate();
    // Every way out (Close, a signal, the end of the desktop session) comes here: quits now or once
    // the session has ended. A second request while waiting quits at once.
    void requestTermination();
    // An open request handed to this instance: a sign-in callback URL goes to the login coordinator,
    // an empty one brings the control bar forward, anything else is dropped without a word.
    void handleOpenRequest(const QString& text);
    // After the event loop has ended: cancels what still waits (the microphone check, a sleeping
    // auto-judge loop, a backend call) and delivers the wake-ups, so every coroutine returns and frees its
    // frame before the exit.
    void finishAfterEventLoop();

    // The services, each created on first use.
    AppServices& services() { return *m_services; }
    AuthCoordinator* authCoordinator() const { return m_services->authCoordinator(); }
    ASRRuntimeConfigStore* asrRuntimeConfigStore() const { return m_services->configStore(); }
    STTService* sttService() { return m_services->sttService(); }
    SessionManager* sessionManager() { return m_services->sessionManager(); }
    QAClient* qaClient() { return m_services->qaClient(); }
    QAState* qaState() { return m_services->qaState(); }
    SolveFlows* solveFlows() { return m_services->solveFlows(); }
    PanelManager& panels() { return *m_panels; }

    void showControlBar();
    // Only while signed in.
    void showWorkspace();
    void toggleWorkspace();
    // Available signed in or not.
    void toggleSettings();
    void closeAllPanels();

    bool hotkeysRegistered() const { return m_hotkeysRegistered; }
    HotkeyRoutes* hotkeyRoutes() const { return m_hotkeyRoutes; }
    // The bar's one notice in a Wayland session where the hotkeys or screenshots cannot work; none
    // elsewhere.
    static std::optional<UserFacingAlert> desktopNoticeFor(const QList<DesktopCapability>& capabilities,
                                                           DesktopSessionKind session);
    const std::optional<UserFacingAlert>& desktopNotice() const { return m_desktopNotice; }
    // Which of the workspace's panes show; kept while its window comes and goes.
    WorkspacePanes* workspacePanes() const { return m_workspacePanes; }
    // Moves the workspace panel, shown or not, by (dx, dy), keeping its top on the screen's work area.
    void moveWorkspace(int dx, int dy);

Q_SIGNALS:
    // The hotkeys have been registered and started.
    void hotkeysStarted();
    // The media checks have been logged.
    void permissionsChecked();
    // A sign-in state has been handled and the panels rebuilt for it.
    void authStateHandled();
    // A recording state has been handled.
    void recordingStateHandled();

private:
    // Launch
    void startAccessibility();
    void registerHotkeys();
    // What the desktop lets the panels, hotkeys and screenshots do, as Settings lists it.
    QVariantList desktopCapabilityRows() const;
    void runHotkey(HotkeyBindings::Action action);
    // The hotkeys held follow the sign-in, the session and the workspace's visibility.
    void updateHotkeyScope();
    QCoro::Task<> checkMediaPermissions();

    // Sign-in and recording
    void handleAuthState(const AuthState& state);
    void subscribeToRecordingState();
    void handleRecordingState(RecordingState state);
    static QCoro::Task<> prepareSignedInSession(QPointer<AppDelegate> self);
    static QCoro::Task<> endSessionAfterSignOut(QPointer<SessionManager> sessions);
    static QCoro::Task<> finishTermination(QPointer<AppDelegate> self);

    // Panels
    void createControlBar();
    void createWorkspace();
    void createSettings();

    std::unique_ptr<AppServices> m_services;
    AppPlatform m_platform;
    // The checks of the desktop in flight (the microphone's): cancelled on the way out.
    CancellationSource m_platformChecks;
    PanelManager* m_panels = nullptr;
    HotkeyManager* m_hotkeys = nullptr;
    HotkeyRoutes* m_hotkeyRoutes = nullptr;
    // Said once in the bar, until dismissed.
    std::optional<UserFacingAlert> m_desktopNotice;
    WorkspacePanes* m_workspacePanes = nullptr;
    std::unique_ptr<PanelFactory> m_factory;
    QMetaObject::Connection m_authStateSubscription;
    QMetaObject::Connection m_sessionStateSubscription;
    bool m_hotkeysRegistered = false;
    bool m_terminating = false;
    // The recording state handled last: recording after idle is a new session, after paused a resume.
    RecordingState m_lastRecordingState = RecordingState::idle;
};

} // namespace velnor
