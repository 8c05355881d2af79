// velnor: the desktop assistant. For now it loads its configuration and reports what it loaded.
#include "config/Env.h"
#include "config/STTConfig.h"
#include "core/LogCategories.h"
#include "core/LogSink.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velnor"));
    QCoreApplication::setApplicationName(QStringLiteral("Velnor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELNOR_VERSION));
    velnor::log::installSink();

    const velnor::EnvConfig& env = velnor::Env::shared();
    const QUrl backend = velnor::AuthConfig::backendURL();
    const velnor::STTConfig stt =
        velnor::STTConfig::fromEnvironment(QProcessEnvironment::systemEnvironment(), env.relay.url);

    const QString status =
        QStringLiteral("Velnor %1: env.json loaded from %2 (backend %3, relay %4, site %5); speech %6 (mic=%7, "
                       "speaker=%8)")
            .arg(QCoreApplication::applicationVersion(), velnor::Env::filePath(), backend.toString(),
                 env.relay.url, env.site.url, stt.proxyURL.toString(),
                 stt.enableMic ? QStringLiteral("on") : QStringLiteral("off"),
                 stt.enableSpeaker ? QStringLiteral("on") : QStringLiteral("off"));
    qCInfo(lcAppDelegate).noquote() << status;
    std::printf("%s\n", qUtf8Printable(status));
    return 0;
}
