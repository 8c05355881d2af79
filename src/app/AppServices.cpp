#include "app/AppServices.h"

#include "account/AuthCoordinator.h"
#include "account/SharedNetworkAccess.h"
#include "account/SupabaseClientProvider.h"
#include "config/ASRRuntimeConfigStore.h"
#include "config/Env.h"
#include "config/HotkeyBindings.h"
#include "platform/linux/DesktopBrowserLauncher.h"
#include "qa/QAClient.h"
#include "qa/QAState.h"
#include "session/SupabaseBillingService.h"
#include "session/SupabaseSessionService.h"
#include "speech/STTService.h"
#include "speech/TranscriptModel.h"
#include "views/SettingsRules.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

namespace velnor {
namespace {

// Posted wake-ups a cancelled chain of calls may take, one after the other, on the way out.
constexpr int kWakeUpPasses = 8;

} // namespace

AppServicesSetup AppServicesSetup::fromProcess()
{
    const EnvConfig& env = Env::shared();
    AppServicesSetup setup;
    setup.backend = SupabaseClientProvider::shared().client();
    setup.accessToken = &SupabaseClientProvider::currentAccessToken;
    setup.relayURL = env.relay.url;
    setup.siteURL = env.site.url;
    setup.sttConfig = STTConfig::fromEnvironment(QProcessEnvironment::systemEnvironment(), env.relay.url);
    setup.configSettings = ASRRuntimeConfigStore::userSettings();
    setup.solveOptions.minJudgeSpacing = ASRRuntimeConfigStore::judgeSpacing(*setup.configSettings);
    setup.sessionSettings = &SessionManager::userSettings;
    setup.browser = std::make_unique<DesktopBrowserLauncher>();
    setup.screenshot = SolveFlows::defaultScreenshot();
    return setup;
}

AppServices::AppServices(AppServicesSetup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_backend(m_setup.backend)
{
    if (!m_setup.network) {
        m_setup.network = sharedNetworkAccessManager();
    }
    if (!m_setup.sessionSettings) {
        m_setup.sessionSettings = &SessionManager::userSettings;
    }
    if (!m_setup.screenshot) {
        m_setup.screenshot = SolveFlows::defaultScreenshot();
    }
    m_auth = new AuthCoordinator(m_backend, m_setup.browser.get(), m_setup.siteURL, this);
    if (!m_setup.hotkeySettings) {
        m_setup.hotkeySettings = m_setup.configSettings
                                     ? std::make_unique<QSettings>(m_setup.configSettings->fileName(),
                                                                   m_setup.configSettings->format())
                                     : ASRRuntimeConfigStore::userSettings();
    }
    m_hotkeyBindings = new HotkeyBindings(std::move(m_setup.hotkeySettings), this);
    // A first run listens in the system's language when it is offered, else in English; a saved choice wins.
    m_configStore = new ASRRuntimeConfigStore(
        std::move(m_setup.configSettings),
        ASRRuntimeConfigStore::defaultMeetingLanguage(QLocale::system(), meetingLanguageCodes()), this);
}

AppServices::~AppServices()
{
    // Each service goes before the ones it uses: the flows, the answers, the session manager, then the
    // transcription service under it.
    delete m_solveFlows;
    delete m_qaState;
    delete m_qaClient;
    delete m_sessionManager;
    delete m_stt;
}

bool AppServices::isSignedIn() const
{
    return m_auth && m_auth->authState().isAuthenticated();
}

STTService* AppServices::sttService()
{
    if (!m_stt) {
        m_stt = new STTService(m_setup.sttConfig, m_configStore, m_setup.accessToken, this);
    }
    return m_stt;
}

SessionManager* AppServices::sessionManager()
{
    if (!m_sessionManager) {
        STTService* stt = sttService();
        m_sessionManager = new SessionManager(stt, std::make_shared<SupabaseSessionService>(m_backend),
                                              std::make_shared<SupabaseBillingService>(m_backend),
                                              m_setup.sessionSettings(), m_setup.sessionOptions, this);
    }
    return m_sessionManager;
}

QAClient* AppServices::qaClient()
{
    if (!m_qaClient) {
        m_qaClient = new QAClient(m_setup.network, m_setup.relayURL, m_setup.accessToken, this);
    }
    return m_qaClient;
}

QAState* AppServices::qaState()
{
    if (!m_qaState) {
        m_qaState = new QAState(this);
    }
    return m_qaState;
}

void AppServices::finishPendingWork()
{
    if (m_solveFlows) {
        m_solveFlows->cancelAutoJudge();
    }
    // A screenshot's thumbnail may still be waiting to go (a quit right after a screenshot answer).
    if (m_qaState) {
        m_qaState->hideThumbnail();
    }
    if (m_backend) {
        m_backend->cancelPendingRequests();
    }
    // A cancelled wait resumes its coroutine through a posted event, and what that coroutine does next
    // may post another: one pass delivers only what was posted before it began, so a few passes run
    // the cancelled chains (a call, its caller's next call, already cancelled) to their ends.
    for (int pass = 0; pass < kWakeUpPasses; ++pass) {
        QCoreApplication::sendPostedEvents();
    }
    // The replies those calls dropped are deleted now, while the network's own thread still runs to take
    // their requests apart (after the event loop a deferred delete waits for an explicit delivery).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

SolveFlows* AppServices::solveFlows()
{
    if (m_solveFlows) {
        return m_solveFlows;
    }
    // The guards read the services through the accessors: whichever asks first creates them.
    QPointer<AppServices> self(this);
    SolveFlows::Readers readers;
    readers.isSignedIn = [self] { return self && self->isSignedIn(); };
    readers.isSessionOpen = [self] {
        return self && self->sessionManager()->state() != RecordingState::idle;
    };
    readers.sessionId = [self]() -> std::optional<QString> {
        return self ? self->sessionManager()->sessionId() : std::nullopt;
    };
    readers.transcriptLines = [self] {
        QStringList lines;
        if (self) {
            for (const TranscriptMessage& line : self->sttService()->transcripts()->lines()) {
                lines << line.content;
            }
        }
        return lines;
    };
    m_solveFlows = new SolveFlows(qaClient(), qaState(), m_configStore, std::move(readers),
                                  m_setup.screenshot, m_setup.solveOptions, this);
    // Auto-solve hears the other party fall quiet after a line.
    connect(sttService()->transcripts(), &TranscriptModel::resultApplied, m_solveFlows,
            &SolveFlows::noteTranscriptResult);
    return m_solveFlows;
}

} // namespace velnor
