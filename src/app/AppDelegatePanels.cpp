// The controller's panels: creating each with its root view's inputs and actions, showing, hiding
// and toggling them, and the hotkeys that act on them.
#include "account/AuthCoordinator.h"
#include "account/SupabaseClient.h"
#include "app/AppDelegate.h"
#include "config/ASRRuntimeConfigStore.h"
#include "qa/QAState.h"
#include "session/SupabaseBillingService.h"
#include "speech/STTService.h"
#include "speech/TranscriptModel.h"
#include "views/SettingsAccount.h"
#include "windows/HotkeyManager.h"
#include "windows/HotkeyTable.h"

namespace velnor {
namespace {

// The actions a view is handed hold the controller weakly: once it is gone they do nothing.
std::function<void()> weakly(AppDelegate* controller, std::function<void(AppDelegate&)> action)
{
    return [controller = QPointer(controller), action = std::move(action)] {
        if (controller) {
            action(*controller);
        }
    };
}

QCoro::Task<> refreshBilling(QPointer<SessionManager> sessions)
{
    if (sessions) {
        co_await sessions->refreshBillingStatus();
    }
}

QCoro::Task<std::optional<QString>> fetchReferralCode(std::shared_ptr<SupabaseBillingService> billing)
{
    const auto info = co_await billing->fetchReferralInfo();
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
    if (auth) {
        co_await auth->signOut();
    }
}

} // namespace

void AppDelegate::closeAllPanels()
{
    for (const PanelSpec& spec : {PanelSpec::settings(), PanelSpec::workspace(), PanelSpec::controlBar()}) {
        m_panels->closeAndRemove(spec.name);
    }
}

void AppDelegate::showControlBar()
{
    const QString name = PanelSpec::controlBar().name;
    if (m_panels->panel(name)) {
        m_panels->bringToFront(name);
        return;
    }
    createControlBar();
}

void AppDelegate::createControlBar()
{
    const QVariantMap properties{
        {QStringLiteral("sessionManager"), QVariant::fromValue<QObject*>(sessionManager())},
        {QStringLiteral("qaState"), QVariant::fromValue(qaState())},
        {QStringLiteral("isLoggedIn"), authCoordinator()->authState().isAuthenticated()},
        {QStringLiteral("authCoordinator"), QVariant::fromValue(authCoordinator())},
    };
    FloatingPanel* panel = m_factory->create(PanelSpec::controlBar(), properties);
    if (!panel) {
        return;
    }
    PanelFactory::onSignal(panel, "loginRequested()",
                           weakly(this, [](AppDelegate& c) { c.authCoordinator()->startLogin(); }));
    PanelFactory::onSignal(panel, "screenshotRequested()",
                           weakly(this, [](AppDelegate& c) { c.solveFlows()->solveFromScreenshot(); }));
    PanelFactory::onSignal(panel, "solveRequested()",
                           weakly(this, [](AppDelegate& c) { c.solveFlows()->solveFromTranscript(); }));
    PanelFactory::onSignal(panel, "showHideRequested()",
                           weakly(this, [](AppDelegate& c) { c.toggleWorkspace(); }));
    PanelFactory::onSignal(panel, "settingsRequested()",
                           weakly(this, [](AppDelegate& c) { c.toggleSettings(); }));
    PanelFactory::onSignal(panel, "closeRequested()",
                           weakly(this, [](AppDelegate& c) { c.requestTermination(); }));
}

void AppDelegate::showWorkspace()
{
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
    };
    if (FloatingPanel* panel = m_factory->create(PanelSpec::workspace(), properties)) {
        panel->startTracking();
    }
}

void AppDelegate::toggleWorkspace()
{
    if (!authCoordinator()->authState().isAuthenticated()) {
        return;
    }
    const QString name = PanelSpec::workspace().name;
    FloatingPanel* panel = m_panels->panel(name);
    if (panel && panel->isVisible()) {
        m_panels->orderOut(name);
    } else {
        showWorkspace();
    }
}

void AppDelegate::toggleSettings()
{
    m_panels->toggle(PanelSpec::settings().name, [this] { createSettings(); });
}

void AppDelegate::createSettings()
{
    SupabaseClient* backend = m_services->backend();
    auto billing = std::make_shared<SupabaseBillingService>(backend);
    SettingsAccount::Sources sources;
    sources.refreshBilling = [sessions = QPointer(sessionManager())] { return refreshBilling(sessions); };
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

    const QVariantMap properties{
        {QStringLiteral("sessionManager"), QVariant::fromValue<QObject*>(sessionManager())},
        {QStringLiteral("configStore"), QVariant::fromValue(asrRuntimeConfigStore())},
        {QStringLiteral("account"), QVariant::fromValue(account)},
        {QStringLiteral("isLoggedIn"), authCoordinator()->authState().isAuthenticated()},
    };
    FloatingPanel* panel = m_factory->create(PanelSpec::settings(), properties);
    if (!panel) {
        delete account;
        return;
    }
    account->setParent(panel);
    const QString name = PanelSpec::settings().name;
    PanelFactory::onSignal(panel, "closeRequested()",
                           weakly(this, [name](AppDelegate& c) { c.panels().closeAndRemove(name); }));
    PanelFactory::onSignal(
        panel, "logoutRequested()", weakly(this, [](AppDelegate& c) {
            QCoro::connect(signOut(QPointer(c.sessionManager()), QPointer(c.authCoordinator())), &c, [] {});
        }));
}

void AppDelegate::registerHotkeys()
{
    if (m_hotkeysRegistered) {
        return;
    }
    m_hotkeysRegistered = true;
    HotkeyHandlers handlers;
    handlers.solveFromScreenshot =
        weakly(this, [](AppDelegate& c) { c.solveFlows()->solveFromScreenshot(); });
    handlers.solveFromTranscript =
        weakly(this, [](AppDelegate& c) { c.solveFlows()->solveFromTranscript(); });
    handlers.toggleWorkspace = weakly(this, [](AppDelegate& c) { c.toggleWorkspace(); });
    m_hotkeys->actions.append(hotkeyTable(handlers, *m_panels));
    m_hotkeys->start();
    Q_EMIT hotkeysStarted();
}

} // namespace velnor
