// velnor: the desktop assistant. `velnor [URL]` runs the app with its panels; `velnor --headless`
// runs one listening session in the terminal.
#include "app/HeadlessOptions.h"
#include "app/HeadlessSession.h"
#include "app/WindowedApp.h"
#include "config/Env.h"
#include "core/LogCategories.h"
#include "core/LogSink.h"
#include "platform/DesktopSession.h"
#include "views/SceneGraphChoice.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// A screen is needed only for screenshots; without one a headless run still works in the terminal. In a
// Wayland session with XWayland the panels go through XWayland, where they can stay on top and let clicks
// through, unless the user chose a Qt platform.
// The panels' scene graph is chosen before the application exists (it may probe OpenGL in a child
// that must not inherit one).
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, bool windowed,
                                                  std::optional<velnor::SceneGraphChoice>& sceneGraph)
{
    if (windowed || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        const QByteArray platform = velnor::preferredQtPlatform(
            velnor::DesktopEnvironment::from(QProcessEnvironment::systemEnvironment()));
        if (!platform.isEmpty()) {
            qputenv("QT_QPA_PLATFORM", platform);
        }
        if (windowed) {
            sceneGraph = velnor::chooseSceneGraph(argc, argv);
        }
        return std::make_unique<QGuiApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

// A sign-in link holds its tokens after "#", and every local user can read a process's arguments
// (/proc/PID/cmdline, ps): once the arguments are copied, that part of a link is overwritten in place.
// What remains is the moment before this runs, and the desktop's own opener that holds the link.
void hideSignInLinks(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        char* link = std::strstr(argv[i], "velnor:");
        char* secret = link ? std::strpbrk(link, "#?") : nullptr;
        if (secret) {
            std::memset(secret + 1, 0, std::strlen(secret + 1));
        }
    }
}

// Help, the version, and a command line that cannot be used (why, and the usage) end the process at
// once: its exit code then.
template <typename Options>
std::optional<int> answeredAtOnce(const velnor::Expected<Options, QString>& parsed)
{
    if (!parsed) {
        std::fprintf(stderr, "velnor: %s\n%s\n", qUtf8Printable(parsed.error()),
                     qUtf8Printable(velnor::HeadlessOptions::usage()));
        return velnor::HeadlessOptions::kUsageExitCode;
    }
    if (parsed->showHelp) {
        std::printf("%s\n", qUtf8Printable(velnor::HeadlessOptions::usage()));
        return 0;
    }
    if (parsed->showVersion) {
        std::printf("velnor %s\n", VELNOR_VERSION);
        return 0;
    }
    return std::nullopt;
}

void setVerbosity(int verbosity)
{
    if (verbosity > 0) {
        velnor::log::setStderrLevel(verbosity == 1 ? QtInfoMsg : QtDebugMsg);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    hideSignInLinks(argc, argv);
    // Help, a command line that cannot be used and a missing display are answered before any window
    // system is touched.
    const bool windowed = !arguments.contains(QLatin1String("--headless"));
    std::optional<velnor::WindowedOptions> windowedOptions;
    std::optional<velnor::HeadlessOptions> headlessOptions;
    if (windowed) {
        const auto parsed = velnor::WindowedOptions::parse(arguments);
        if (const std::optional<int> code = answeredAtOnce(parsed)) {
            return *code;
        }
        if (const QString problem = velnor::windowedStartProblem(); !problem.isEmpty()) {
            std::fprintf(stderr, "velnor: %s\n", qUtf8Printable(problem));
            return 1;
        }
        windowedOptions = *parsed;
    } else {
        const auto parsed = velnor::HeadlessOptions::parse(arguments);
        if (const std::optional<int> code = answeredAtOnce(parsed)) {
            return *code;
        }
        headlessOptions = *parsed;
    }

    std::optional<velnor::SceneGraphChoice> sceneGraph;
    auto app = makeApplication(argc, argv, windowed, sceneGraph);
    QCoreApplication::setOrganizationName(QStringLiteral("Velnor"));
    QCoreApplication::setApplicationName(QStringLiteral("Velnor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELNOR_VERSION));
    // Lets the desktop match the panels to the installed desktop entry (its icon and name).
    QGuiApplication::setDesktopFileName(QStringLiteral("com.velnor.Velnor"));
    velnor::log::installSink();
    if (windowedOptions) {
        setVerbosity(windowedOptions->verbosity);
        if (sceneGraph) {
            velnor::logSceneGraphChoice(*sceneGraph);
        }
        return velnor::runWindowedApp(*windowedOptions);
    }

    const velnor::HeadlessOptions& options = *headlessOptions;
    setVerbosity(options.verbosity);
    if (options.callbackURL) {
        std::fprintf(stderr, "velnor: warning: a sign-in link on the command line can be read by every user "
                             "of this machine (ps); pass it with --sign-in - (standard input) or --sign-in "
                             "FILE\n");
    }

    velnor::Env::shared(); // a broken env.json ends the process here, before anything starts
    int exitCode = 1;
    auto session = std::make_unique<velnor::HeadlessSession>(options);
    QCoro::connect(session->run(), app.get(), [&exitCode](int code) {
        exitCode = code;
        // Queued: the run may end before the event loop has started, where exit() would be lost.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    session->finishAfterEventLoop();
    session.reset();
    return exitCode;
}
