// velnor: the desktop assistant. `velnor --headless` runs one listening session in the terminal;
// without it, the app for now loads its configuration and reports what it loaded.
#include "app/HeadlessOptions.h"
#include "app/HeadlessSession.h"
#include "config/Env.h"
#include "config/STTConfig.h"
#include "core/LogCategories.h"
#include "core/LogSink.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <cstdio>
#include <memory>

namespace {

// A screen is needed only for screenshots; without one the app still runs in the terminal.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return std::make_unique<QGuiApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

int printStatus()
{
    const velnor::EnvConfig& env = velnor::Env::shared();
    const QUrl backend = velnor::AuthConfig::backendURL();
    const velnor::STTConfig stt =
        velnor::STTConfig::fromEnvironment(QProcessEnvironment::systemEnvironment(), env.relay.url);
    const QString status =
        QStringLiteral(
            "Velnor %1: env.json loaded from %2 (backend %3, relay %4, site %5); speech %6 (mic=%7, "
            "speaker=%8). The windows are not built yet: run `velnor --headless` for a session.")
            .arg(QCoreApplication::applicationVersion(), velnor::Env::filePath(), backend.toString(),
                 env.relay.url, env.site.url, stt.proxyURL.toString(),
                 stt.enableMic ? QStringLiteral("on") : QStringLiteral("off"),
                 stt.enableSpeaker ? QStringLiteral("on") : QStringLiteral("off"));
    qCInfo(lcAppDelegate).noquote() << status;
    std::printf("%s\n", qUtf8Printable(status));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    auto app = makeApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velnor"));
    QCoreApplication::setApplicationName(QStringLiteral("Velnor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELNOR_VERSION));
    velnor::log::installSink();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        std::printf("%s\n", qUtf8Printable(velnor::HeadlessOptions::usage()));
        return 0;
    }
    auto options = velnor::HeadlessOptions::parse(arguments);
    if (!options) {
        std::fprintf(stderr, "velnor: %s\n%s\n", qUtf8Printable(options.error()),
                     qUtf8Printable(velnor::HeadlessOptions::usage()));
        return velnor::HeadlessOptions::kUsageExitCode;
    }
    if (options->showVersion) {
        std::printf("velnor %s\n", qUtf8Printable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (options->verbosity > 0) {
        velnor::log::setStderrLevel(options->verbosity == 1 ? QtInfoMsg : QtDebugMsg);
    }
    if (!options->headless) {
        return printStatus();
    }
    if (options->callbackURL) {
        std::fprintf(stderr, "velnor: warning: a sign-in link on the command line can be read by every user "
                             "of this machine (ps); pass it with --sign-in - (standard input) or --sign-in "
                             "FILE\n");
    }

    velnor::Env::shared(); // a broken env.json ends the process here, before anything starts
    int exitCode = 1;
    auto session = std::make_unique<velnor::HeadlessSession>(*options);
    QCoro::connect(session->run(), app.get(), [&exitCode](int code) {
        exitCode = code;
        // Queued: the run may end before the event loop has started, where exit() would be lost.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    session.reset();
    return exitCode;
}
