// How long a screenshot holds up the main thread. The screen shows a large window of noise, so the
// PNG is more than twice the 2 MB limit and has to be shrunk, the slowest case. While the capture
// runs, a zero-interval timer ticks on the main thread; the longest gap between two ticks is the
// longest time the main thread (and so every panel on screen) could not react. The grab alone is
// measured for comparison. Needs an X server: run under scripts/services.sh (velnor_services_start).
#include "qa/ScreenshotCapture.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <optional>

namespace {

constexpr qint64 kSolveLimit = 2'000'000;

class NoiseWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QImage noise(size(), QImage::Format_RGB32);
        QRandomGenerator random(42);
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x) {
                line[x] = 0xff000000u | random.generate();
            }
        }
        QPainter(this).drawImage(0, 0, noise);
    }
};

void BM_ScreenshotMainThreadBlocked(benchmark::State& state)
{
    NoiseWindow window;
    window.setFlags(Qt::FramelessWindowHint);
    window.setGeometry(100, 40, 1600, 1000);
    window.show();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint centre = window.geometry().center();
    while (screen->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage().pixel(0, 0) == qRgb(0, 0, 0)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }

    double blockedSum = 0;
    double grabSum = 0;
    double blockedWorst = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 lastTick = 0;
        qint64 longestGap = 0;
        QTimer ticker;
        ticker.setInterval(0);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
        });
        ticker.start();
        std::optional<bool> ok;
        auto run = [&ok]() -> QCoro::Task<> {
            const auto result = co_await velnor::captureScreenshot(kSolveLimit);
            ok = result.hasValue();
        };
        lastTick = clock.nsecsElapsed();
        auto task = run();
        while (!ok) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        longestGap = std::max(longestGap, clock.nsecsElapsed() - lastTick);
        if (!*ok) {
            state.SkipWithError("capture failed");
            return;
        }
        blockedSum += double(longestGap) / 1e6;
        blockedWorst = std::max(blockedWorst, double(longestGap) / 1e6);

        QElapsedTimer grab;
        grab.start();
        benchmark::DoNotOptimize(screen->grabWindow(0).toImage());
        grabSum += double(grab.nsecsElapsed()) / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["main_blocked_ms"] = blockedSum / n;
    state.counters["main_blocked_worst_ms"] = blockedWorst;
    state.counters["grab_ms"] = grabSum / n;
}
BENCHMARK(BM_ScreenshotMainThreadBlocked)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
