// How long starting a listening period takes when the relay answers "ready" after a delay: the
// capture and both connections start at the same time, so the start should take about as long as
// the slowest of them, not their sum. Prints one line per delay.
//   bench_sttstart [delay-ms ...]      (default 0 100 300 600)
#include "config/ASRRuntimeConfigStore.h"
#include "speech/STTService.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cstdio>

namespace {

// A relay that says "ready" a fixed time after each connection opens.
class SlowRelay : public QObject {
public:
    explicit SlowRelay(int readyDelayMs)
        : m_server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this, readyDelayMs] {
            while (QWebSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QTimer::singleShot(readyDelayMs, socket, [socket] {
                    socket->sendTextMessage(QStringLiteral("{\"type\":\"ready\"}"));
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/stt").arg(m_server.serverPort())); }

private:
    QWebSocketServer m_server;
};

QCoro::Task<> measure(const QList<int>& delays)
{
    QTemporaryDir dir;
    velnor::ASRRuntimeConfigStore store(
        std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.conf")), QSettings::IniFormat));
    std::printf("%-10s %-14s %-22s %s\n", "ready(ms)", "start(ms)", "one after another(ms)", "capture");
    for (const int delay : delays) {
        SlowRelay relay(delay);
        velnor::STTConfig config;
        config.proxyURL = relay.url();
        config.authToken = QStringLiteral("bench");
        config.enableAEC = false;
        velnor::STTService service(config, &store, {});
        QElapsedTimer timer;
        timer.start();
        const auto started = co_await service.start(QStringLiteral("bench"));
        const qint64 elapsed = timer.elapsed();
        std::printf("%-10d %-14lld %-22d %s\n", delay, static_cast<long long>(elapsed), 2 * delay,
                    started ? "mic + speaker" : qPrintable(started.error().description()));
        service.stop();
        co_await service.teardownFinished(); // the next start must not wait for this one's teardown
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.velnor.*=false"));
    QList<int> delays;
    for (int i = 1; i < argc; ++i) {
        delays << QString::fromLocal8Bit(argv[i]).toInt();
    }
    if (delays.isEmpty()) {
        delays = {0, 100, 300, 600};
    }
    QCoro::connect(measure(delays), &app, [] { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}
