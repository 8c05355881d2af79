#include "app/HeadlessSession.h"

#include "account/AuthCoordinator.h"
#include "account/SharedNetworkAccess.h"
#include "account/SupabaseClient.h"
#include "account/SupabaseClientProvider.h"
#include "app/CommandInput.h"
#include "app/SolveFlows.h"
#include "config/ASRRuntimeConfigStore.h"
#include "config/Env.h"
#include "core/Deadline.h"
#include "core/Sleep.h"
#include "core/LogCategories.h"
#include "platform/linux/DesktopBrowserLauncher.h"
#include "qa/QAClient.h"
#include "qa/QAState.h"
#include "session/SessionManager.h"
#include "session/SupabaseBillingService.h"
#include "session/SupabaseSessionService.h"
#include "speech/STTService.h"

#include <QProcessEnvironment>
#include <QSet>

namespace velnor {
namespace {

// The user's settings, copied into a file of this run, so that --auto-solve changes nothing saved.
std::unique_ptr<QSettings> runOnlySettings(const QTemporaryDir& dir)
{
    const auto user = ASRRuntimeConfigStore::userSettings();
    auto copy = std::make_unique<QSettings>(dir.filePath(QStringLiteral("run.conf")), QSettings::IniFormat);
    for (const QString& key : user->allKeys()) {
        copy->setValue(key, user->value(key));
    }
    return copy;
}

} // namespace

HeadlessSession::HeadlessSession(HeadlessOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_output(m_options.json)
{
    compose();
}

HeadlessSession::~HeadlessSession() = default;

void HeadlessSession::compose()
{
    const EnvConfig& env = Env::shared();
    SupabaseClient* backend = SupabaseClientProvider::shared().client();

    m_browser = std::make_unique<DesktopBrowserLauncher>();
    m_auth = new AuthCoordinator(backend, m_browser.get(), env.site.url, this);
    m_configStore = new ASRRuntimeConfigStore(
        m_options.autoSolve ? runOnlySettings(m_runSettingsDir) : ASRRuntimeConfigStore::userSettings(), this);
    if (m_options.autoSolve) {
        m_configStore->setAutoSolveEnabled(true);
    }

    m_stt = new STTService(STTConfig::fromEnvironment(QProcessEnvironment::systemEnvironment(), env.relay.url),
                           m_configStore, &SupabaseClientProvider::currentAccessToken, this);
    m_sessionManager = new SessionManager(m_stt, std::make_shared<SupabaseSessionService>(backend),
                                          std::make_shared<SupabaseBillingService>(backend),
                                          SessionManager::userSettings(), {}, this);
    m_qaClient = new QAClient(sharedNetworkAccessManager(), env.relay.url, &SupabaseClientProvider::currentAccessToken,
                              this);
    m_qaState = new QAState(this);

    SolveFlows::Readers readers;
    readers.isSignedIn = [auth = QPointer(m_auth)] { return auth && auth->authState().isAuthenticated(); };
    readers.isSessionOpen = [sessions = QPointer(m_sessionManager)] {
        return sessions && sessions->state() != RecordingState::idle;
    };
    readers.sessionId = [sessions = QPointer(m_sessionManager)] {
        return sessions ? sessions->sessionId() : std::nullopt;
    };
    readers.transcriptLines = [stt = QPointer(m_stt)] {
        QStringList lines;
        if (stt) {
            for (const TranscriptMessage& line : stt->transcripts()->lines()) {
                lines << line.content;
            }
        }
        return lines;
    };
    m_solveFlows = new SolveFlows(m_qaClient, m_qaState, m_configStore, std::move(readers),
                                  SolveFlows::defaultScreenshot(), {}, this);

    watchTranscript();
    watchAnswers();
    watchSession();
}

void HeadlessSession::watchTranscript()
{
    // A line is printed once, when it becomes final.
    auto printed = std::make_shared<QSet<QUuid>>();
    auto printFinalLines = [this, printed] {
        for (const TranscriptMessage& line : m_stt->transcripts()->lines()) {
            if (line.isFinal && !printed->contains(line.id)) {
                printed->insert(line.id);
                m_output.transcript(line.source, line.content);
            }
        }
    };
    TranscriptModel* model = m_stt->transcripts();
    connect(model, &TranscriptModel::rowsInserted, this, printFinalLines);
    connect(model, &TranscriptModel::dataChanged, this, printFinalLines);
    connect(model, &TranscriptModel::modelReset, this, [printed] { printed->clear(); });
}

void HeadlessSession::watchAnswers()
{
    // An answer is printed when its stream ends: the state leaves "answering".
    auto wasAnswering = std::make_shared<bool>(false);
    connect(m_qaState, &QAState::statusChanged, this, [this, wasAnswering] {
        const QAStatus& status = m_qaState->status();
        if (status.isAnswering()) {
            *wasAnswering = true;
            return;
        }
        if (status.isFailed()) {
            m_output.error(status.message());
        } else if (*wasAnswering && !m_qaState->entries().isEmpty()) {
            const int index = qBound(0, m_qaState->selectedIndex(), int(m_qaState->entries().size()) - 1);
            m_output.answer(m_qaState->entries().at(index));
        }
        *wasAnswering = false;
    });
}

void HeadlessSession::watchSession()
{
    connect(m_sessionManager, &SessionManager::stateChanged, this, [this] {
        const RecordingState state = m_sessionManager->state();
        m_output.state(toString(state));
        // As the windows' controller does: recording (after a start and after every resume) empties
        // the answers and restarts the judge loop; a pause stops it.
        if (state == RecordingState::recording) {
            m_qaState->reset();
            m_solveFlows->restartAutoJudge();
        } else if (state == RecordingState::paused) {
            m_solveFlows->cancelAutoJudge();
        }
    });
    connect(m_sessionManager, &SessionManager::pendingAlertChanged, this, [this] {
        if (const auto& alert = m_sessionManager->pendingAlert()) {
            m_output.alert(alert->title, alert->message);
            m_sessionManager->dismissPendingAlert();
        }
    });
}

QCoro::Task<bool> HeadlessSession::signIn()
{
    QPointer<HeadlessSession> guard(this);
    if (m_options.callbackURL) {
        co_await m_auth->handleCallback(*m_options.callbackURL);
    } else {
        co_await m_auth->checkSession();
    }
    if (!guard) {
        co_return false;
    }
    const AuthState& state = m_auth->authState();
    if (state.isAuthenticated()) {
        m_output.info(QStringLiteral("Signed in as %1").arg(state.userEmail()));
        co_return true;
    }
    if (state.kind() == AuthState::Kind::Failed) {
        m_output.error(QStringLiteral("Sign-in failed: %1").arg(state.failureMessage()));
    } else {
        m_output.error(QStringLiteral("Not signed in. Sign in on the web site and pass the velnor://auth#... link "
                                      "it opens, or sign in once in the app."));
    }
    co_return false;
}

QCoro::Task<int> HeadlessSession::run()
{
    QPointer<HeadlessSession> guard(this);
    CommandInput input;
    AsyncStream<QString> commands = input.takeCommands();

    const bool signedIn = co_await signIn();
    if (!signedIn) {
        co_return 2;
    }
    if (!guard) {
        co_return 1;
    }

    co_await m_sessionManager->recoverOrphanedSession();
    if (!guard) {
        co_return 1;
    }
    co_await m_sessionManager->startSession();
    if (!guard) {
        co_return 1;
    }
    if (m_sessionManager->state() != RecordingState::recording) {
        co_await m_stt->teardownFinished();
        co_return 1; // the alert saying why has been printed
    }

    // Commands until "stop", the end of input, a signal, or the session ending by itself.
    CancellationSource sessionOver;
    auto endWatch = connect(m_sessionManager, &SessionManager::stateChanged, this, [this, &sessionOver] {
        if (m_sessionManager->state() == RecordingState::idle) {
            sessionOver.cancel();
        }
    });
    while (auto command = co_await commands.next(sessionOver.token())) {
        if (!guard) {
            co_return 1;
        }
        if (*command == QLatin1String("stop")) {
            break;
        } else if (*command == QLatin1String("solve")) {
            m_solveFlows->solveFromTranscript();
        } else if (*command == QLatin1String("screenshot")) {
            m_solveFlows->solveFromScreenshot();
        } else if (*command == QLatin1String("pause")) {
            m_sessionManager->pauseSession();
        } else if (*command == QLatin1String("resume")) {
            m_sessionManager->resumeSession();
        } else {
            m_output.error(QStringLiteral("Unknown command \"%1\" (solve, screenshot, pause, resume, stop)").arg(*command));
        }
    }
    if (!guard) {
        co_return 1;
    }
    disconnect(endWatch);

    m_solveFlows->cancelAutoJudge();
    co_await m_sessionManager->stopSession(kStopTimeoutSeconds);
    if (!guard) {
        co_return 1;
    }
    // An end that the server caused may still be telling the backend: it gets the same time as a stop.
    Deadline endDeadline(std::chrono::milliseconds(qint64(kStopTimeoutSeconds * 1000)));
    while (m_sessionManager->isEnding()) {
        const bool waited = co_await sleepFor(std::chrono::milliseconds(50), endDeadline.token());
        if (!guard) {
            co_return 1;
        }
        if (!waited) {
            break;
        }
    }
    // The capture and the relay connections are closed before the process goes.
    co_await m_stt->teardownFinished();
    if (!guard) {
        co_return 1;
    }
    co_return m_sessionManager->wasEndedByServer() ? 1 : 0;
}

} // namespace velnor
