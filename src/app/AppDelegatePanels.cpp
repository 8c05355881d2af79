// The controller's panels: creating each with its root view's inputs and actions, showing, hiding
// and toggling them, and the hotkeys that act on them.
#include "account/AuthCoordinator.h"
#include "account/SupabaseClient.h"
#include "app/AppDelegate.h"
#include "app/HotkeyRoutes.h"
#include "config/ASRRuntimeConfigStore.h"
#include "core/LogCategories.h"
#include "platform/linux/DesktopPortal.h"
#include "qa/QAEntryModel.h"
#include "qa/QAState.h"
#include "session/SupabaseBillingService.h"
#include "speech/STTService.h"
#include "speech/TranscriptModel.h"
#include "views/PanelActions.h"
#include "views/SettingsAccount.h"
#include "views/ShownText.h"
#include "views/WorkspacePanes.h"
#include "windows/HotkeyManager.h"

#include <QGuiApplication>
#include <QScreen>
#include <atomic>

namespace velnor {
namespace {

// Looks the session manager up through a QPointer when the coroutine runs, so a manager deleted
// before then makes the refresh do nothing instead of touching a dangling pointer.
QCoro::Task<> refreshBilling(QPointer<SessionManager> sessions)
{
    if (sessions) {
        co_await sessions->refreshBillingStatus();
    }
}

// Takes the billing service by shared_ptr, so the copy the coroutine holds keeps the service alive
// across the await even if the settings panel's sources are gone.
QCoro::Task<std::optional<QString>> fetchReferralCode(std::shared_ptr<SupabaseBillingService> billing)
{
    const auto info = co_await billing->fetchReferralInfo();
    // The reply is an optional holding an optional: an empty outer value or an empty inner value
    // both give no code, and only a present record yields its referralCode.
    if (!info || !*info) {
        co_return std::nullopt;
    }
    co_return (*info)->referralCode;
}

// A running session is ended while the sign-in still holds: signed out first, its end would be
// refused and the session left open on the backend until the next sign-in.
QCoro::Task<> signOut(QPointer<SessionManager> sessions, QPointer<AuthCoordinator> auth)
{
    if (sessions) {
        co_await sessions->stopSession();
    }
    // Checked again after the stop, because the coroutine was suspended there and the coordinator
    // may have been deleted in the meantime.
    if (auth) {
        co_await auth->signOut();
    }
}

// At debug level, the first frame the workspace draws with an answer's first text is logged once per answer
// ("Answer on screen"): where speech-to-pixels measurements end.
void logAnswersOnScreen(FloatingPanel* panel, QAState* qa)
{
    // Decided once, when the workspace is created: turning debug logging on later makes no
    // connections for a panel that already exists.
    if (!lcQA().isDebugEnabled()) {
        return;
    }
    // An answer's text is on screen with the first frame synchronised after it came, once that frame has
    // been swapped: the frames are counted on the render thread (synchronising blocks the main thread),
    // so an earlier frame's swap, reported late, is never taken for it.
    struct Watch {
        // Answers already logged, so each answer id is reported at most once for this panel.
        QSet<QUuid> shown;
        std::optional<QUuid> pending;                // main thread, and the render thread while it syncs
        std::optional<std::pair<QUuid, int>> synced; // the answer and the frame it was synchronised in
        int frames = 0;                              // render thread
        // Counts swaps on the render thread; each swap takes its own number from fetch_add before
        // handing it to the main thread.
        std::atomic<int> swapped{0};
    };
    // One Watch is shared by all four lambdas below and lives as long as any of their connections.
    auto watch = std::make_shared<Watch>();
    QAEntryModel* entries = qa->entryModel();
    // Marks the selected answer as pending only when it has text, has not been logged and is not
    // already the one synchronised and waiting for its swap, so repeated data changes don't
    // restart its measurement.
    auto look = [watch, qa = QPointer(qa)] {
        if (!qa) {
            return;
        }
        // The selection can be -1 or past the end of the entries, and then there is nothing to
        // watch.
        const int row = qa->selectedIndex();
        if (row < 0 || row >= qa->entries().size()) {
            return;
        }
        const QAEntry& entry = qa->entries().at(row);
        if (!entry.answerText.isEmpty() && !watch->shown.contains(entry.id) &&
            !(watch->synced && watch->synced->first == entry.id)) {
            watch->pending = entry.id;
        }
    };
    // The panel is the context of every connection, so all of them end when the panel is
    // destroyed.
    QObject::connect(entries, &QAbstractItemModel::dataChanged, panel, look);
    QObject::connect(qa, &QAState::selectedIndexChanged, panel, look);
    QObject::connect(
        panel, &QQuickWindow::beforeSynchronizing, panel,
        [watch] {
            // Frames are numbered by synchronisation: if an answer is pending when the 5th sync
            // begins, synced becomes (id, 5) and pending is cleared.
            ++watch->frames;
            if (watch->pending) {
                watch->synced = std::pair(*watch->pending, watch->frames);
                watch->pending.reset();
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        panel, &QQuickWindow::frameSwapped, panel,
        [watch, panel = QPointer<FloatingPanel>(panel)] {
            // fetch_add returns the old value, so adding one numbers the swaps from 1, matching
            // the numbering of frames.
            const int frame = watch->swapped.fetch_add(1) + 1;
            // Queued onto the panel's thread, because shown and synced belong to the main thread
            // while this handler runs on the render thread.
            QMetaObject::invokeMethod(panel.data(), [watch, frame] {
                // With synced = (id, 5), a late report of swap 4 is ignored and swap 5 or any
                // later one logs the answer.
                if (watch->synced && frame >= watch->synced->second) {
                    watch->shown.insert(watch->synced->first);
                    qCDebug(lcQA).noquote()
                        << QStringLiteral("Answer on screen: entry=%1")
                               .arg(watch->synced->first.toString(QUuid::WithoutBraces).left(8));
                    // Cleared so the next pending answer can take the synced slot at the following
                    // sync.
                    watch->synced.reset();
                }
            });
        },
        Qt::DirectConnection);
}

} // namespace

// Closes settings, then the workspace, then the control bar, whichever of them exist.
void AppDelegate::closeAllPanels()
{
    for (const PanelSpec& spec : {PanelSpec::settings(), PanelSpec::workspace(), PanelSpec::controlBar()}) {
        m_panels->closeAndRemove(spec.name);
    }
}

void AppDelegate::showControlBar()
{
    const QString name = PanelSpec::controlBar().name;
    // A control bar that already exists is raised rather than duplicated.
    if (m_panels->panel(name)) {
        m_panels->bringToFront(name);
        return;
    }
    createControlBar();
}

void AppDelegate::createControlBar()
{
    // Made before the panel so the root view can receive it among its properties; the panel only
    // becomes its parent after creation succeeds.
    auto* actions = new ControlBarActions;
    const QVariantMap properties{
        {QStringLiteral("sessionManager"), QVariant::fromValue(sessionManager())},
        {QStringLiteral("qaState"), QVariant::fromValue(qaState())},
        {QStringLiteral("isLoggedIn"), authCoordinator()->authState().isAuthenticated()},
        {QStringLiteral("authCoordinator"), QVariant::fromValue(authCoordinator())},
        {QStringLiteral("hotkeys"), QVariant::fromValue(m_services->hotkeyBindings())},
        {QStringLiteral("desktopNotice"),
         m_desktopNotice ? QVariant::fromValue(*m_desktopNotice) : QVariant()},
        {QStringLiteral("actions"), QVariant::fromValue(actions)},
    };
    FloatingPanel* panel = m_factory->create(PanelSpec::controlBar(), properties);
    if (!panel) {
        // No panel took the actions object, so it is deleted here rather than leaked.
        delete actions;
        return;
    }
    actions->setParent(panel);
    // Clearing the stored notice means a control bar created later is given an empty desktopNotice
    // and does not show it again.
    connect(actions, &ControlBarActions::desktopNoticeDismissed, this, [this] { m_desktopNotice.reset(); });
    connect(actions, &ControlBarActions::loginRequested, this, [this] { authCoordinator()->startLogin(); });
    connect(actions, &ControlBarActions::screenshotRequested, this,
            [this] { solveFlows()->solveFromScreenshot(); });
    connect(actions, &ControlBarActions::solveRequested, this,
            [this] { solveFlows()->solveFromTranscript(); });
    connect(actions, &ControlBarActions::showHideRequested, this, &AppDelegate::toggleWorkspace);
    connect(actions, &ControlBarActions::settingsRequested, this, &AppDelegate::toggleSettings);
    connect(actions, &ControlBarActions::closeRequested, this, &AppDelegate::requestTermination);
}

void AppDelegate::showWorkspace()
{
    // Signed-out users get no workspace; toggleWorkspace makes the same check.
    if (!authCoordinator()->authState().isAuthenticated()) {
        return;
    }
    const QString name = PanelSpec::workspace().name;
    if (m_panels->panel(name))
        m_panels->bringToFront(name);
    else
        createWorkspace();
    // Open settings move off the workspace's answers.
    m_panels->keepClearOf(PanelSpec::settings().name, name);
}

void AppDelegate::createWorkspace()
{
    const QVariantMap properties{
        {QStringLiteral("transcripts"), QVariant::fromValue(sttService()->transcripts())},
        {QStringLiteral("qaState"), QVariant::fromValue(qaState())},
        {QStringLiteral("hotkeys"), QVariant::fromValue(m_services->hotkeyBindings())},
        {QStringLiteral("panes"), QVariant::fromValue(m_workspacePanes)},
    };
    if (FloatingPanel* panel = m_factory->create(PanelSpec::workspace(), properties)) {
        panel->startTracking();
        logAnswersOnScreen(panel, qaState());
        // The workspace's own hotkeys are held while it shows, and only then.
        connect(panel, &QWindow::visibleChanged, this, &AppDelegate::updateHotkeyScope);
        // Run once now, because visibleChanged only reports later changes and the hotkey scope
        // must take in the new window at once.
        updateHotkeyScope();
    }
}

void AppDelegate::toggleWorkspace()
{
    if (!authCoordinator()->authState().isAuthenticated()) {
        return;
    }
    const QString name = PanelSpec::workspace().name;
    FloatingPanel* panel = m_panels->panel(name);
    // A workspace that exists but is hidden goes through showWorkspace, which raises it instead of
    // creating another.
    if (panel && panel->isVisible()) {
        m_panels->hide(name);
    } else {
        showWorkspace();
    }
}

void AppDelegate::toggleSettings()
{
    // createSettings is handed to the panel manager as the way to make the settings panel.
    m_panels->toggle(PanelSpec::settings().name, [this] { createSettings(); });
}

void AppDelegate::createSettings()
{
    SupabaseClient* backend = m_services->backend();
    // Captured by value in referralCode below, so this service lives as long as the account's
    // sources hold it.
    auto billing = std::make_shared<SupabaseBillingService>(backend);
    SettingsAccount::Sources sources;
    // The QPointer makes a refresh requested after the session manager is gone finish without
    // doing anything.
    sources.refreshBilling = [sessions = QPointer(sessionManager())] { return refreshBilling(sessions); };
    // Gives no email when the backend is gone or no session is signed in.
    sources.storedEmail = [backend = QPointer(backend)]() -> std::optional<QString> {
        if (!backend) {
            return std::nullopt;
        }
        const auto session = backend->auth()->currentSession();
        return session ? session->user.email : std::nullopt;
    };
    sources.referralCode = [billing] { return fetchReferralCode(billing); };
    sources.browser = m_services->browser();
    sources.siteURL = m_services->siteURL();
    auto* account = new SettingsAccount(std::move(sources));
    auto* actions = new SettingsActions;

    const QVariantMap properties{
        {QStringLiteral("sessionManager"), QVariant::fromValue(sessionManager())},
        {QStringLiteral("actions"), QVariant::fromValue(actions)},
        {QStringLiteral("configStore"), QVariant::fromValue(asrRuntimeConfigStore())},
        {QStringLiteral("account"), QVariant::fromValue(account)},
        {QStringLiteral("isLoggedIn"), authCoordinator()->authState().isAuthenticated()},
        {QStringLiteral("hotkeys"), QVariant::fromValue(m_services->hotkeyBindings())},
        {QStringLiteral("desktopCapabilities"), desktopCapabilityRows()},
    };
    FloatingPanel* panel = m_factory->create(PanelSpec::settings(), properties);
    if (!panel) {
        // Creation failed and nothing owns the account or the actions yet, so both are deleted
        // here.
        delete account;
        delete actions;
        return;
    }
    account->setParent(panel);
    actions->setParent(panel);
    // Null until registerHotkeys has run, and then there are no routes to check.
    if (m_hotkeyRoutes) {
        m_hotkeyRoutes->checkChordsHeldElsewhere();
    }
    // A chord being recorded gives the keyboard back when its panel goes.
    connect(panel, &FloatingPanel::willClose, m_services->hotkeyBindings(), &HotkeyBindings::cancelRecording);
    // Hiding the panel without closing it also ends a recording, which willClose alone would not
    // catch.
    connect(panel, &QWindow::visibleChanged, m_services->hotkeyBindings(),
            [panel, bindings = m_services->hotkeyBindings()] {
                if (!panel->isVisible())
                    bindings->cancelRecording();
            });
    connect(actions, &SettingsActions::closeRequested, this,
            [this] { panels().closeAndRemove(PanelSpec::settings().name); });
    connect(actions, &SettingsActions::logoutRequested, this, [this] {
        // QCoro::connect runs the sign-out coroutine to its end with an empty continuation, so the
        // click handler does not wait for it.
        QCoro::connect(signOut(QPointer(sessionManager()), QPointer(authCoordinator())), this, [] {});
    });
}

std::optional<UserFacingAlert> AppDelegate::desktopNoticeFor(const QList<DesktopCapability>& capabilities,
                                                             DesktopSessionKind session)
{
    // Only Wayland and XWayland sessions can get this notice; any other session kind gets none.
    if (session != DesktopSessionKind::xwayland && session != DesktopSessionKind::wayland) {
        return std::nullopt;
    }
    QStringList lost;
    for (const DesktopCapability& capability : capabilities) {
        // Only lost hotkeys or screenshots count: a failing Hotkeys capability adds "Hotkeys:
        // <detail>." and any other failing capability adds nothing.
        if (!capability.works && (capability.name == QLatin1String("Hotkeys") ||
                                  capability.name == QLatin1String("Screenshots"))) {
            lost << tr("%1: %2.").arg(shownText(capability.name), shownText(capability.detail));
        }
    }
    if (lost.isEmpty()) {
        return std::nullopt;
    }
    // Shown only in the panels: made in the user's language.
    return UserFacingAlert::make(tr("Not Everything Works on This Desktop"),
                                 tr("%1 Settings → This Desktop lists the rest.").arg(lost.join(u' ')));
}

QVariantList AppDelegate::desktopCapabilityRows() const
{
    QVariantList rows;
    // Without platform access the settings view gets an empty list of capabilities.
    if (!m_platform.access) {
        return rows;
    }
    for (const DesktopCapability& capability : m_platform.access->capabilities()) {
        rows.append(QVariantMap{{QStringLiteral("name"), shownText(capability.name)},
                                {QStringLiteral("works"), capability.works},
                                {QStringLiteral("detail"), shownText(capability.detail)}});
    }
    return rows;
}

void AppDelegate::registerHotkeys()
{
    // Guards against a second registration, which would build another set of routes.
    if (m_hotkeysRegistered) {
        return;
    }
    m_hotkeysRegistered = true;
    m_hotkeyRoutes = new HotkeyRoutes(
        *m_services->hotkeyBindings(), *m_hotkeys,
        [self = QPointer(this)](HotkeyBindings::Action action) {
            if (self) {
                self->runHotkey(action);
            }
        },
        this);
    // Any change to the set of panels recomputes which hotkeys apply.
    connect(m_panels, &PanelManager::panelsChanged, this, &AppDelegate::updateHotkeyScope);
    // In a Wayland session the desktop's shortcuts service binds the hotkeys where it offers them; without
    // one, XWayland's key grabs are what is left.
    const DesktopSessionKind session =
        m_platform.access ? m_platform.access->sessionKind() : DesktopSessionKind::x11;
    if ((session == DesktopSessionKind::xwayland || session == DesktopSessionKind::wayland) &&
        m_platform.access->portals().globalShortcuts > 0) {
        qCInfo(lcAppDelegate, "Hotkeys go through the desktop's shortcuts service (GlobalShortcuts portal)");
        m_hotkeyRoutes->useDesktopShortcuts(std::make_unique<portal::GlobalShortcuts>());
    }
    // The scope is set before the hotkey manager starts, so the first hotkeys it registers already
    // follow it.
    updateHotkeyScope();
    m_hotkeys->start();
    Q_EMIT hotkeysStarted();
}

void AppDelegate::updateHotkeyScope()
{
    // Before registerHotkeys there are no routes to scope.
    if (!m_hotkeyRoutes) {
        return;
    }
    HotkeyRoutes::Scope scope;
    scope.signedIn = authCoordinator()->authState().isAuthenticated();
    const RecordingState state = sessionManager()->state();
    // Only recording and paused count as an open session; any other state leaves it false.
    scope.sessionOpen = state == RecordingState::recording || state == RecordingState::paused;
    const FloatingPanel* workspace = m_panels->panel(PanelSpec::workspace().name);
    // A workspace that exists but is hidden counts as not shown, and then its own hotkeys are
    // released.
    scope.workspaceShown = workspace && workspace->isVisible();
    m_hotkeyRoutes->setScope(scope);
}

void AppDelegate::runHotkey(HotkeyBindings::Action action)
{
    using A = HotkeyBindings::Action;
    // Each move hotkey shifts the workspace by this many units along one axis, e.g. left is
    // (-step, 0).
    const int step = workspaceMoveStep;
    switch (action) {
    case A::screenshot:
        solveFlows()->solveFromScreenshot();
        return;
    case A::solve:
        solveFlows()->solveFromTranscript();
        return;
    case A::toggleWorkspace:
        toggleWorkspace();
        return;
    case A::moveWorkspaceLeft:
        moveWorkspace(-step, 0);
        return;
    case A::moveWorkspaceRight:
        moveWorkspace(step, 0);
        return;
    case A::moveWorkspaceUp: // up is towards smaller y here
        moveWorkspace(0, -step);
        return;
    case A::moveWorkspaceDown:
        moveWorkspace(0, step);
        return;
    case A::toggleTranscript:
        m_workspacePanes->toggleTranscript();
        return;
    case A::toggleQA:
        m_workspacePanes->toggleQA();
        return;
    // The selection moves where it can be seen.
    case A::previousQuestion:
        // With the Q&A pane hidden the keys do nothing, so the selection never changes out of
        // sight.
        if (m_workspacePanes->showQA()) {
            qaState()->selectPreviousQuestion();
        }
        return;
    case A::nextQuestion:
        if (m_workspacePanes->showQA()) {
            qaState()->selectNextQuestion();
        }
        return;
    }
}

void AppDelegate::moveWorkspace(int dx, int dy)
{
    FloatingPanel* workspace = m_panels->panel(PanelSpec::workspace().name);
    // Moving does nothing when no workspace exists; it does not create one.
    if (!workspace) {
        return;
    }
    QPoint to = workspace->position() + QPoint(dx, dy);
    // Without a primary screen the position is set as computed; otherwise it goes through
    // keptOnScreen with the panel's size and the screen's available area.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        to = keptOnScreen(to, workspace->size(), screen->availableGeometry());
    }
    workspace->setPosition(to);
}

} // namespace velnor
