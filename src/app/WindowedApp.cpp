#include "app/WindowedApp.h"

#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "config/Env.h"
#include "core/LogCategories.h"
#include "platform/DesktopAccess.h"
#include "views/Translations.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QTranslator>
#include <cstdio>

namespace velnor {
namespace {

// How long a later start waits on the running instance: longer than that instance's own start-up
// (its panels are made before its event loop runs), short enough to say so when it hangs.
constexpr int kHandOverTimeoutMs = 15000;

} // namespace

Expected<WindowedOptions, QString> WindowedOptions::parse(const QStringList& arguments)
{
    CommandLine line;
    const bool readable = line.parse(arguments);

    WindowedOptions options;
    if (line.helpRequested()) {
        options.showHelp = true;
        return options;
    }
    const auto unknownOption = [](const QString& option) {
        return unexpected(
            QStringLiteral("Unknown option: %1 (the options of a session in the terminal need --headless)")
                .arg(option));
    };
    if (!readable) {
        const QString unknown = line.unknownOption();
        if (unknown.isEmpty()) {
            return unexpected(line.errorText());
        }
        return unknownOption(unknown);
    }
    options.showVersion = line.versionRequested();
    options.verbosity = line.verbosity();
    for (const QString& argument : line.positionalArguments()) {
        if (argument.startsWith(QLatin1Char('-'))) {
            return unknownOption(argument.section(QLatin1Char('='), 0, 0));
        }
        if (options.openRequest) {
            return unexpected(QStringLiteral("Only one URL can be opened at a time"));
        }
        options.openRequest = argument;
    }
    return options;
}

QString windowedStartProblem()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return QStringLiteral("No display: the panels need an X11 session (DISPLAY is not set). For a "
                              "session in the terminal run velnor --headless.");
    }
    return {};
}

int runWindowedApp(const WindowedOptions& options)
{
    // A second start hands its request to the first and goes. The first answers from its event loop,
    // which may not run yet while it is still starting: that is waited for, and a first that never
    // answers is reported, not doubled.
    const Expected<QString, QString> privateSocketPath = SingleInstance::socketPath();
    if (!privateSocketPath) {
        std::fprintf(stderr, "velnor: %s\n", qUtf8Printable(privateSocketPath.error()));
        return 1;
    }
    const QString socketPath = *privateSocketPath;
    switch (
        SingleInstance::handOver(socketPath, options.openRequest.value_or(QString()), kHandOverTimeoutMs)) {
    case SingleInstance::HandOver::taken:
        std::printf("%s\n", options.openRequest ? "velnor is already running: the link was handed to it."
                                                : "velnor is already running.");
        return 0;
    case SingleInstance::HandOver::unanswered:
        std::fprintf(
            stderr, "%s\n",
            options.openRequest
                ? "velnor is already running but did not answer: the link was not handed to it. Open "
                  "the link again once velnor responds, or quit velnor and start it again."
                : "velnor is already running but did not answer. Quit it and start it again.");
        return 1;
    case SingleInstance::HandOver::nobodyListening:
        break;
    }
    SingleInstance instance;
    if (!instance.listen(socketPath)) {
        qCCritical(lcAppDelegate, "Open requests of later starts cannot reach this instance: %s",
                   qUtf8Printable(instance.errorString()));
    }

    Env::shared(); // a broken env.json ends the process here, before anything starts
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // The panels speak the user's language; the log and the terminal stay English.
    QTranslator translator;
    installTranslations(translator, QLocale::system());

    AppPlatform platform = AppPlatform::forDesktop();
    const QString limitations = platform.access->limitations();
    if (!limitations.isEmpty()) {
        std::fprintf(stderr, "velnor: %s\n", qUtf8Printable(limitations));
    }
    for (const DesktopCapability& capability : platform.access->capabilities()) {
        qCInfo(lcAppDelegate, "This desktop: %s — %s", qUtf8Printable(capability.name),
               qUtf8Printable(capability.detail));
    }
    AppDelegate delegate(AppServicesSetup::fromProcess(), std::move(platform));

    QObject::connect(&instance, &SingleInstance::messageReceived, &delegate, &AppDelegate::handleOpenRequest);
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &delegate,
                     &AppDelegate::requestTermination);
    // The desktop session is ending: the same way out, within the time the session allows.
    QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.requestTermination(); });

    delegate.start();
    if (options.openRequest) {
        const QString request = *options.openRequest;
        QMetaObject::invokeMethod(
            &delegate, [&delegate, request] { delegate.handleOpenRequest(request); }, Qt::QueuedConnection);
    }
    const int code = QGuiApplication::exec();
    delegate.finishAfterEventLoop();
    return code;
}

} // namespace velnor
