// A tiny program that reads the environment file beside itself, for testing the fatal paths.
//   env_probe env    loads env.json and prints its relay URL
//   env_probe auth   also parses the backend URL
#include "config/Env.h"
#include "core/LogSink.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    velnor::log::installSink(velnor::log::SinkMode::Stderr);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("env");
    const velnor::EnvConfig& env = velnor::Env::shared();
    std::printf("relay=%s\n", qUtf8Printable(env.relay.url));
    if (mode == QLatin1String("auth")) {
        std::printf("backend=%s\n", qUtf8Printable(velnor::AuthConfig::backendURL().toString()));
    }
    return 0;
}
