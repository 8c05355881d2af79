#include "app/AppDelegate.h"

#include "account/AuthCoordinator.h"
#include "app/CallbackRouting.h"
#include "app/HotkeyRoutes.h"
#include "core/LogCategories.h"
#include "platform/DesktopAccess.h"
#include "qa/QAState.h"
#include "session/SessionManager.h"
#include "views/WorkspacePanes.h"
#include "windows/HotkeyManager.h"

#include <QCoreApplication>
#include <QQuickItem>

namespace velnor {

AppDelegate::AppDelegate(AppServicesSetup services, AppPlatform platform, QObject* parent)
    : QObject(parent)
    , m_services(std::make_unique<AppServices>(std::move(services)))
    , m_platform(std::move(platform))
    , m_panels(m_platform.panels ? m_platform.panels : &PanelManager::shared())
    , m_hotkeys(m_platform.hotkeys ? m_platform.hotkeys : &HotkeyManager::shared())
{
    if (!m_platform.quit) {
        // exit(), not quit(): QGuiApplication::quit() first asks every window to close and gives up
        // when one refuses, and the alert dialog refuses (its close button dismisses the alert).
        m_platform.quit = [] { QCoreApplication::exit(0); };
    }
    QPointer<AppDelegate> self(this);
    authCoordinator()->setSessionOpenCheck([self] {
        if (!self) {
            return false;
        }
        const RecordingState state = self->sessionManager()->state();
        return state == RecordingState::recording || state == RecordingState::paused;
    });
    m_factory = std::make_unique<PanelFactory>(
        *m_panels, [self]() -> QAState* { return self ? self->qaState() : nullptr; });
    m_workspacePanes = new WorkspacePanes(this);
    if (m_platform.access) {
        m_desktopNotice =
            desktopNoticeFor(m_platform.access->capabilities(), m_platform.access->sessionKind());
    }
}

void AppDelegate::finishAfterEventLoop()
{
    m_platformChecks.cancel();
    m_services->finishPendingWork();
}

AppDelegate::~AppDelegate()
{
    // The panels show this controller's engine and services: they go first, now.
    QList<QPointer<FloatingPanel>> open;
    for (const QString& name : m_panels->names()) {
        open << m_panels->panel(name);
    }
    closeAllPanels();
    qDeleteAll(open);
    disconnect(m_authStateSubscription);
    disconnect(m_sessionStateSubscription);
    // The grabs go with the controller that acts on them.
    delete m_hotkeyRoutes;
    m_hotkeyRoutes = nullptr;
    if (m_hotkeysRegistered) {
        m_hotkeys->setActions({});
    }
    m_factory.reset();
    m_services.reset();
}

// ---- Launch

void AppDelegate::start()
{
    // Open requests (callback URLs) arrive through the single-instance socket that main() set up
    // before this call, and are handed to handleOpenRequest().
    startAccessibility();
    QCoro::connect(checkMediaPermissions(), this, [] {});

    // Every sign-in state is handled on a later turn of the event loop, the current one included.
    QPointer<AppDelegate> self(this);
    auto deliver = [self](const AuthState& state) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, state] {
                if (self) {
                    self->handleAuthState(state);
                }
            },
            Qt::QueuedConnection);
    };
    m_authStateSubscription = connect(authCoordinator(), &AuthCoordinator::authStateChanged, this, deliver);
    deliver(authCoordinator()->authState());

    QCoro::connect(authCoordinator()->checkSession(), this, [] {});
}

void AppDelegate::startAccessibility()
{
    if (m_platform.access && m_platform.access->canTakeGlobalKeys()) {
        qCInfo(lcAppDelegate, "Accessibility already granted");
        registerHotkeys();
        return;
    }
    // Nothing can be granted from here, and the answer is fixed for the session: global keys need an X11
    // session or the desktop's shortcuts service, neither of which comes or goes while the app runs.
    qCCritical(lcAppDelegate, "Accessibility not granted — global hotkeys are off in this session");
    if (m_platform.access) {
        const QString why = m_platform.access->limitations();
        if (!why.isEmpty()) {
            qCCritical(lcAppDelegate, "%s", qUtf8Printable(why));
        }
    }
}

QCoro::Task<> AppDelegate::checkMediaPermissions()
{
    QPointer<AppDelegate> self(this);
    if (!m_platform.access) {
        co_return;
    }
    const bool microphone = co_await m_platform.access->isMicrophoneAvailable(m_platformChecks.token());
    if (!self || !m_platform.access || m_platformChecks.token().isCancelled()) {
        co_return;
    }
    qCInfo(lcAppDelegate, "Microphone permission: %s", microphone ? "granted" : "denied");
    const bool screen = m_platform.access->isScreenCaptureAvailable();
    qCInfo(lcAppDelegate, "Screen capture permission: %s", screen ? "granted" : "denied");
    if (!screen) {
        // There is no settings page that could grant it: say where capture cannot work instead.
        const QString why = m_platform.access->limitations();
        qCCritical(lcAppDelegate, "Screenshots cannot be taken here: %s",
                   qUtf8Printable(why.isEmpty() ? QStringLiteral("the screen could not be grabbed") : why));
    }
    Q_EMIT permissionsChecked();
}

// ---- Sign-in and recording

void AppDelegate::handleAuthState(const AuthState& state)
{
    switch (state.kind()) {
    case AuthState::Kind::Checking:
        return;
    case AuthState::Kind::Authenticated:
        QCoro::connect(prepareSignedInSession(QPointer(this)), this, [] {});
        closeAllPanels();
        showControlBar();
        subscribeToRecordingState();
        break;
    case AuthState::Kind::Unauthenticated:
    case AuthState::Kind::Failed:
        // The recording subscription of an earlier sign-in stays: the session's end reaches it.
        QCoro::connect(endSessionAfterSignOut(QPointer(sessionManager())), this, [] {});
        closeAllPanels();
        showControlBar();
        break;
    }
    updateHotkeyScope();
    Q_EMIT authStateHandled();
}

QCoro::Task<> AppDelegate::prepareSignedInSession(QPointer<AppDelegate> self)
{
    if (!self) {
        co_return;
    }
    co_await self->sessionManager()->refreshBillingStatus();
    if (!self) {
        co_return;
    }
    co_await self->sessionManager()->recoverOrphanedSession();
}

QCoro::Task<> AppDelegate::endSessionAfterSignOut(QPointer<SessionManager> sessions)
{
    if (sessions) {
        co_await sessions->stopSession();
    }
}

void AppDelegate::subscribeToRecordingState()
{
    disconnect(m_sessionStateSubscription);
    // Each value as it was published, handled on a later turn of the event loop; equal values too.
    QPointer<AppDelegate> self(this);
    auto deliver = [self](RecordingState state) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, state] {
                if (self) {
                    self->handleRecordingState(state);
                }
            },
            Qt::QueuedConnection);
    };
    SessionManager* sessions = sessionManager();
    m_sessionStateSubscription = connect(sessions, &SessionManager::stateChanged, this,
                                         [deliver, sessions] { deliver(sessions->state()); });
    deliver(sessions->state());
}

void AppDelegate::handleRecordingState(RecordingState state)
{
    const QString workspace = PanelSpec::workspace().name;
    switch (state) {
    case RecordingState::idle:
        m_panels->hide(workspace);
        break;
    case RecordingState::recording: {
        FloatingPanel* panel = m_panels->panel(workspace);
        // A new session starts without the answers of the last one, and with both panes showing; a resume
        // keeps both as they were.
        if (m_lastRecordingState == RecordingState::idle) {
            qaState()->reset();
            m_workspacePanes->showBoth();
        }
        if (!panel || !panel->isVisible()) {
            showWorkspace();
        }
        solveFlows()->restartAutoJudge();
        break;
    }
    case RecordingState::paused:
        solveFlows()->cancelAutoJudge();
        break;
    }
    m_lastRecordingState = state;
    updateHotkeyScope();
    Q_EMIT recordingStateHandled();
}

// ---- Open requests

void AppDelegate::handleOpenRequest(const QString& text)
{
    if (text.isEmpty()) {
        // Another start without a URL: this instance is the app.
        showControlBar();
        return;
    }
    const std::optional<QUrl> url = routableCallbackURL(text);
    if (!url) {
        return;
    }
    // Any web page or message can make the desktop open a link: it is taken only as the user's own.
    QCoro::connect(authCoordinator()->handleLinkFromDesktop(*url), this, [] {});
}

// ---- Termination

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    const RecordingState state = sessionManager()->state();
    if (state != RecordingState::recording && state != RecordingState::paused) {
        return TerminateReply::now;
    }
    qCInfo(lcAppDelegate, "App terminating with active session, waiting briefly for session-end...");
    QCoro::connect(finishTermination(QPointer(this)), this, [] {});
    return TerminateReply::later;
}

QCoro::Task<> AppDelegate::finishTermination(QPointer<AppDelegate> self)
{
    if (!self) {
        co_return;
    }
    co_await self->sessionManager()->stopSession(kStopTimeoutSeconds);
    if (self) {
        self->m_platform.quit();
    }
}

void AppDelegate::requestTermination()
{
    if (m_terminating) {
        // Asked again while the session ends: the user does not want to wait.
        m_platform.quit();
        return;
    }
    m_terminating = true;
    if (applicationShouldTerminate() == TerminateReply::now) {
        m_platform.quit();
    }
}

} // namespace velnor
