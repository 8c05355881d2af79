/*
 * Runs one windowless listening session. The constructor builds the app services, on a copy of the
 * settings in a temporary file when --auto-solve or --language is given. It then connects the
 * transcript, answer and session signals to HeadlessOutput. run() signs in, then recovers and
 * starts a session. It passes the stdin commands to the session manager and the solve flows until
 * "stop" or until the session ends by itself. Then it stops the session, waits for the teardown
 * and returns the exit code. After every await a QPointer check runs, since the object may be gone
 * by then.
 */
#include "app/HeadlessSession.h"

#include "account/AuthCoordinator.h"
#include "app/AppServices.h"
#include "app/CommandInput.h"
#include "config/ASRRuntimeConfigStore.h"
#include "config/Env.h"
#include "core/Deadline.h"
#include "core/LogCategories.h"
#include "core/Sleep.h"
#include "qa/QAClient.h"
#include "qa/QAState.h"
#include "session/SessionManager.h"
#include "solve/SolveFlows.h"
#include "speech/STTService.h"

#include <QFile>
#include <QSet>
#include <chrono>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace velnor {
namespace {

// While alive, what is typed on the terminal is not shown (the sign-in link holds tokens).
class HiddenTyping {
public:
    HiddenTyping()
    {
        // Echo is turned off but ECHONL is kept, so Enter still moves to a new line. Nothing
        // changes when stdin is not a terminal or its settings cannot be read.
        if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &m_saved) == 0) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            quiet.c_lflag |= ECHONL;
            // Only a change that succeeded is undone by the destructor.
            m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
    }
    ~HiddenTyping()
    {
        if (m_active) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
        }
    }
    // A copy would restore the terminal a second time from its own saved settings.
    HiddenTyping(const HiddenTyping&) = delete;
    HiddenTyping& operator=(const HiddenTyping&) = delete;

private:
    termios m_saved = {};
    bool m_active = false;
};

// Longer than any sign-in link; a bigger file is not one.
constexpr qint64 kMaxCallbackFileBytes = 64 * 1024;

// The user's settings, copied into a file of this run, so that --auto-solve and --language change
// nothing saved.
std::unique_ptr<QSettings> runOnlySettings(const QTemporaryDir& dir)
{
    const auto user = ASRRuntimeConfigStore::userSettings();
    auto copy = std::make_unique<QSettings>(dir.filePath(QStringLiteral("run.conf")), QSettings::IniFormat);
    // Each key of the user's settings is copied one by one into run.conf in the run's directory,
    // so writes made during the run land there and not in the user's file.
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

void HeadlessSession::finishAfterEventLoop()
{
    m_services->finishPendingWork();
}

void HeadlessSession::compose()
{
    AppServicesSetup setup = AppServicesSetup::fromProcess();
    // Either run-only option switches the services to the copied settings before they are built,
    // so the two writes just below change nothing saved.
    const bool runOnly = m_options.autoSolve || m_options.language;
    if (runOnly) {
        setup.configSettings = runOnlySettings(m_runSettingsDir);
    }
    // This object owns the services as their QObject parent.
    m_services = new AppServices(std::move(setup), this);

    ASRRuntimeConfigStore* configStore = m_services->configStore();
    if (m_options.autoSolve) {
        configStore->setAutoSolveEnabled(true);
    }
    if (m_options.language) {
        configStore->setLanguage(*m_options.language);
    }
    // A run needs them all: they are made now, each after those it uses.
    m_services->sttService();
    m_services->sessionManager();
    m_services->qaClient();
    m_services->qaState();
    m_services->solveFlows();

    // The watchers are connected only after the services above exist, since they read their models
    // and signals.
    watchTranscript();
    watchAnswers();
    watchSession();
}

void HeadlessSession::watchTranscript()
{
    // A line is printed once, when it becomes final.
    TranscriptModel* model = m_services->sttService()->transcripts();
    // The set of printed ids is shared by the three lambdas. A model reset clears it, so lines of
    // the new content print again once they are final.
    auto printed = std::make_shared<QSet<QUuid>>();
    // Every signal rescans all lines, so a line that becomes final through dataChanged prints
    // once, and later edits to it are not printed again.
    auto printFinalLines = [this, model, printed] {
        for (const TranscriptMessage& line : model->lines()) {
            if (line.isFinal && !printed->contains(line.id)) {
                printed->insert(line.id);
                m_output.transcript(line.source, line.content);
            }
        }
    };
    connect(model, &TranscriptModel::rowsInserted, this, printFinalLines);
    connect(model, &TranscriptModel::dataChanged, this, printFinalLines);
    connect(model, &TranscriptModel::modelReset, this, [printed] { printed->clear(); });
}

void HeadlessSession::watchAnswers()
{
    // In text mode the answer being built is written as it grows; the completed answer (JSON: the
    // only event) when its stream ends: the state leaves "answering".
    QAState* answers = m_services->qaState();
    // This shared flag lets progress and the completed answer be shown only after the status has
    // been "answering". Entries that were there before are never printed on their own.
    auto wasAnswering = std::make_shared<bool>(false);
    auto showProgress = [this, answers, wasAnswering] {
        if (*wasAnswering && !answers->entries().isEmpty()) {
            m_output.answerProgress(answers->entries().constLast());
        }
    };
    connect(answers->entryModel(), &QAbstractItemModel::dataChanged, this, showProgress);
    connect(answers->entryModel(), &QAbstractItemModel::rowsInserted, this, showProgress);
    connect(answers, &QAState::statusChanged, this, [this, answers, wasAnswering] {
        const QAStatus& status = answers->status();
        if (status.isAnswering()) {
            *wasAnswering = true;
            return;
        }
        // A failure prints the status message instead of an answer and clears the flag like any
        // other end.
        if (status.isFailed()) {
            m_output.error(status.message());
        } else if (*wasAnswering && !answers->entries().isEmpty()) {
            // The selected index is clamped into range: with three entries, -1 becomes 0 and 5
            // becomes 2.
            const int index = qBound(0, answers->selectedIndex(), int(answers->entries().size()) - 1);
            m_output.answer(answers->entries().at(index));
        }
        *wasAnswering = false;
    });
}

void HeadlessSession::solveFromTranscript()
{
    SolveFlows* flows = m_services->solveFlows();
    const RecordingState state = m_services->sessionManager()->state();
    // Each check prints a note instead of solving, in this order: a request already under way, no
    // session recording or paused, a blank transcript.
    if (flows->qaRequestInFlight()) {
        m_output.info(QStringLiteral("An answer is already on its way."));
        return;
    }
    if (state != RecordingState::recording && state != RecordingState::paused) {
        m_output.info(QStringLiteral("Nothing to answer: no session is running."));
        return;
    }
    if (SolveFlows::isBlankContext(flows->transcriptContext())) {
        m_output.info(QStringLiteral("Nothing to answer yet: the transcript is empty. Let the question be "
                                     "spoken, then type solve again."));
        return;
    }
    flows->solveFromTranscript();
}

void HeadlessSession::announceAutoSolve()
{
    if (!m_services->configStore()->autoSolveEnabled()) {
        return;
    }
    // The interval comes from a default SolveFlowsOptions and is cut to whole seconds, so 7500 ms
    // would be announced as 7 s.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(SolveFlowsOptions{}.judgeInterval).count();
    m_output.info(
        QStringLiteral("Automatic answers are on: the transcript is first checked for a question in "
                       "%1 s, then %1 s after each check.")
            .arg(seconds));
}

void HeadlessSession::watchSession()
{
    SessionManager* sessions = m_services->sessionManager();
    connect(sessions, &SessionManager::stateChanged, this, [this, sessions] {
        const RecordingState state = sessions->state();
        m_output.state(toString(state));
        // As the windows' controller does: recording restarts the judge loop (a new session also
        // starts without earlier answers; a resume keeps them); a pause stops it.
        if (state == RecordingState::recording) {
            if (m_lastState == RecordingState::idle) {
                m_services->qaState()->reset();
            }
            m_services->solveFlows()->restartAutoJudge();
            announceAutoSolve();
        } else if (state == RecordingState::paused) {
            m_services->solveFlows()->cancelAutoJudge();
        }
        // The state is remembered after it is handled, so the next change can tell a resume from a
        // new start.
        m_lastState = state;
    });
    connect(m_services->sttService(), &STTService::captureUnavailable, this, [this](const QString& message) {
        m_output.alert(QStringLiteral("No Audio"),
                       message + QStringLiteral(" The session goes on and is metered: type stop to end it."));
    });
    connect(sessions, &SessionManager::pendingAlertChanged, this, [this, sessions] {
        // Each alert is printed and then dismissed at once, because no one is there to close it.
        if (const auto& alert = sessions->pendingAlert()) {
            m_output.alert(alert->title, alert->message);
            sessions->dismissPendingAlert();
        }
    });
}

QCoro::Task<Expected<QUrl, QString>> HeadlessSession::readCallback(AsyncStream<QString>& commands)
{
    // This is reached only with callbackSource set, as signIn checks. Anything but "-" is taken as
    // a file path.
    const QString source = m_options.callbackSource.value_or(QString());
    if (source != QLatin1String("-")) {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            co_return unexpected(
                QStringLiteral("Cannot read the sign-in link from %1: %2").arg(source, file.errorString()));
        }
        // The size is checked after opening but before reading, so a file over 64 KiB is refused
        // without being read.
        if (file.size() > kMaxCallbackFileBytes) {
            co_return unexpected(QStringLiteral("%1 is not a sign-in link: it is too large").arg(source));
        }
        const QString text = QString::fromUtf8(file.readAll());
        // The first non-blank line is the link, and any later lines are ignored. A file with only
        // blank lines is an error.
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty()) {
                co_return HeadlessOptions::parseCallback(line);
            }
        }
        co_return unexpected(QStringLiteral("%1 holds no sign-in link").arg(source));
    }
    // The prompt goes to stderr, and only on a terminal, so stdout carries only the session's
    // output.
    if (::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "Paste the velnor://auth#... link from the sign-in page and press Enter "
                             "(it is not shown):\n");
        std::fflush(stderr);
    }
    // Echo stays off across the await below, until the line arrives or the coroutine ends.
    const HiddenTyping hidden;
    // The link comes through the command stream, and with its case kept, because run() builds
    // CommandInput with firstLineVerbatim for "-".
    const std::optional<QString> line = co_await commands.next();
    // The end of input and Ctrl+C come as "stop".
    if (!line || *line == QLatin1String("stop")) {
        co_return unexpected(QStringLiteral("No sign-in link was given on standard input"));
    }
    co_return HeadlessOptions::parseCallback(*line);
}

QCoro::Task<bool> HeadlessSession::signIn(AsyncStream<QString>& commands)
{
    QPointer<HeadlessSession> guard(this);
    std::optional<QUrl> callback = m_options.callbackURL;
    if (m_options.callbackSource) {
        const Expected<QUrl, QString> read = co_await readCallback(commands);
        // The session may have been destroyed during the await, and then no member is touched.
        if (!guard) {
            co_return false;
        }
        if (!read) {
            m_output.error(read.error());
            co_return false;
        }
        callback = *read;
    }
    // A given link signs in afresh; without one, the stored sign-in is checked.
    if (callback) {
        co_await m_services->authCoordinator()->handleCallback(*callback);
    } else {
        co_await m_services->authCoordinator()->checkSession();
    }
    if (!guard) {
        co_return false;
    }
    const AuthState& state = m_services->authCoordinator()->authState();
    if (state.isAuthenticated()) {
        m_output.info(QStringLiteral("Signed in as %1").arg(state.userEmail()));
        co_return true;
    }
    // A failed sign-in gets its reason. Any other state that is not signed in gets instructions
    // with the login page, or "the web site" when no page URL can be built.
    if (state.kind() == AuthState::Kind::Failed) {
        m_output.error(QStringLiteral("Sign-in failed: %1").arg(state.failureMessage()));
    } else {
        const auto page = AuthCoordinator::loginPageURL(Env::shared().site.url);
        m_output.error(
            QStringLiteral("Not signed in. Sign in at %1, copy the velnor://auth#... link the page "
                           "shows, and run velnor --headless --sign-in - (then paste the link).")
                .arg(page ? page->toString() : QStringLiteral("the web site")));
    }
    co_return false;
}

QCoro::Task<int> HeadlessSession::run()
{
    QPointer<HeadlessSession> guard(this);
    // This object lives on the coroutine frame, so stdin and the signal handlers are watched for
    // the whole run and released when it returns.
    CommandInput input(m_options.callbackSource == QLatin1String("-"));
    AsyncStream<QString> commands = input.takeCommands();
    SessionManager* const sessions = m_services->sessionManager();
    SolveFlows* const flows = m_services->solveFlows();
    STTService* const stt = m_services->sttService();

    // Sign-in reads from the same stream before any command is handled, so the link line is never
    // taken for a command.
    const bool signedIn = co_await signIn(commands);
    if (!signedIn) {
        // Exit code 2 means not signed in.
        co_return 2;
    }
    if (!guard) {
        co_return 1;
    }

    co_await sessions->recoverOrphanedSession();
    if (!guard) {
        co_return 1;
    }
    co_await sessions->startSession();
    if (!guard) {
        co_return 1;
    }
    // A start that did not reach recording still waits for the capture teardown before returning
    // 1.
    if (sessions->state() != RecordingState::recording) {
        co_await stt->teardownFinished();
        co_return 1; // the alert saying why has been printed
    }

    // Commands until "stop", the end of input, a signal, or the session ending by itself.
    CancellationSource sessionOver;
    // A session that goes idle by itself cancels the token, which ends the wait for the next
    // command.
    auto endWatch = connect(sessions, &SessionManager::stateChanged, this, [sessions, &sessionOver] {
        if (sessions->state() == RecordingState::idle) {
            sessionOver.cancel();
        }
    });
    // The loop ends when next() yields no command or on "stop". Either way, the stop and the waits
    // below follow.
    while (auto command = co_await commands.next(sessionOver.token())) {
        if (!guard) {
            co_return 1;
        }
        if (*command == QLatin1String("stop")) {
            break;
        } else if (*command == QLatin1String("solve")) {
            solveFromTranscript();
        } else if (*command == QLatin1String("screenshot")) {
            flows->solveFromScreenshot();
        } else if (*command == QLatin1String("pause")) {
            sessions->pauseSession();
        } else if (*command == QLatin1String("resume")) {
            sessions->resumeSession();
        } else {
            m_output.error(QStringLiteral("Unknown command \"%1\" (solve, screenshot, pause, resume, stop)")
                               .arg(*command));
        }
    }
    if (!guard) {
        co_return 1;
    }
    disconnect(endWatch);

    // The judge loop is cancelled before the stop is awaited.
    flows->cancelAutoJudge();
    co_await sessions->stopSession(kStopTimeoutSeconds);
    if (!guard) {
        co_return 1;
    }
    // An end that the server caused may still be telling the backend: it gets the same time as a stop.
    Deadline endDeadline(std::chrono::milliseconds(qint64(kStopTimeoutSeconds * 1000)));
    // The loop polls every 50 ms while the session is ending. A sleep cut short by the deadline
    // stops the wait.
    while (sessions->isEnding()) {
        const bool waited = co_await sleepFor(std::chrono::milliseconds(50), endDeadline.token());
        if (!guard) {
            co_return 1;
        }
        if (!waited) {
            break;
        }
    }
    // The capture and the relay connections are closed before the process goes.
    co_await stt->teardownFinished();
    if (!guard) {
        co_return 1;
    }
    // The exit code is 1 when the server ended the session, 0 otherwise.
    co_return sessions->wasEndedByServer() ? 1 : 0;
}

} // namespace velnor
