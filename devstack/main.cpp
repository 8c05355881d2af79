// velnor-devstack: the local stand-in for Velnor's hosted backend, web site and speech relay.
#include "Devstack.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the database is closed cleanly.
void quitOnSignals(QCoreApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}
// Every connection takes a file: allow as many as the system lets this process have.
void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velnor-devstack"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELNOR_VERSION));
    qSetMessagePattern(QStringLiteral("%{time hh:mm:ss.zzz} %{category}: %{message}"));

    auto options =
        velnor::devstack::parseDevstackOptions(app.arguments(), QProcessEnvironment::systemEnvironment());
    if (!options) {
        std::fprintf(stderr, "velnor-devstack: %s\nTry velnor-devstack --help.\n",
                     qUtf8Printable(options.error()));
        return 2;
    }
    raiseOpenFileLimit();
    velnor::devstack::Devstack devstack(std::move(*options));
    QString error;
    if (!devstack.start(&error)) {
        std::fprintf(stderr, "velnor-devstack: %s\n", qUtf8Printable(error));
        return 1;
    }
    std::printf("velnor-devstack listening on port %u\n", unsigned(devstack.port()));
    std::fflush(stdout);
    quitOnSignals(app);
    return app.exec();
}
