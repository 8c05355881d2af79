// Click-through panels and the hotkeys on a real X server (needs DISPLAY: run it inside the test services,
// `source scripts/services.sh && velnor_services_start`).
//   regions change     CPU of putting new regions in effect (the input shape set on the panel and its frame,
//                      one pointer query)
//   panel shown        CPU of the whole process over 2 s with a click-through panel shown, and with it hidden
//   press to action    a Ctrl+Shift+H press posted through XTest by another connection, until its action runs
#include "windows/FloatingPanel.h"
#include "windows/HotkeyManager.h"
#include "windows/X11KeyGrabs.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

using namespace velnor;

namespace {

QQmlEngine* g_engine = nullptr;

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

ClickThroughRegions someRegions(int shift)
{
    ClickThroughRegions regions;
    regions.interactiveRects = {QRectF(20 + shift, 20, 120, 40), QRectF(200, 250, 80, 30)};
    regions.scrollOnlyRects = {QRectF(20, 100, 300, 200)};
    return regions;
}

std::unique_ptr<FloatingPanel> visibleWorkspace()
{
    auto panel = std::make_unique<FloatingPanel>(g_engine, QSize(1000, 500), PanelChrome::floatingOverlay,
                                                 true, false);
    panel->setClickThroughRegions(someRegions(0));
    panel->setPosition(400, 300);
    panel->show();
    QElapsedTimer wait;
    wait.start();
    while (!panel->isExposed() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return panel;
}

void runEventLoop(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_RegionsChange(benchmark::State& state)
{
    auto panel = visibleWorkspace();
    int shift = 0;
    for (auto _ : state)
        panel->setClickThroughRegions(someRegions(++shift % 2));
}
BENCHMARK(BM_RegionsChange);

void BM_PanelShown(benchmark::State& state)
{
    const bool shown = state.range(0) != 0;
    auto panel = visibleWorkspace();
    if (!shown)
        panel->hide();
    runEventLoop(std::chrono::milliseconds(200));
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        runEventLoop(std::chrono::milliseconds(2000));
        const double cpu = processCpuSeconds() - cpu0;
        state.SetIterationTime(2.0);
        state.counters["core_percent"] = cpu / 2.0 * 100.0;
    }
}
BENCHMARK(BM_PanelShown)->ArgName("shown")->Arg(1)->Arg(0)->Iterations(3)->UseManualTime();

void BM_PressToAction(benchmark::State& state)
{
    // The keys are pressed by a connection of their own, as a keyboard's would come from the server.
    xcb_connection_t* keyboard = xcb_connect(nullptr, nullptr);
    const uint8_t control = x11::keycodesFor(0xffe3).value(0); // Control_L
    const uint8_t shift = x11::keycodesFor(0xffe1).value(0);   // Shift_L
    const uint8_t h = x11::keycodesFor(x11::keysymFor(Qt::Key_H)).value(0);

    HotkeyManager hotkeys;
    QEventLoop loop;
    hotkeys.setActions({{Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier, [&loop] { loop.quit(); }}});
    hotkeys.start();
    auto key = [&](uint8_t type, uint8_t code) {
        xcb_test_fake_input(keyboard, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    };
    key(XCB_KEY_PRESS, control);
    key(XCB_KEY_PRESS, shift);
    xcb_flush(keyboard);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        key(XCB_KEY_PRESS, h);
        key(XCB_KEY_RELEASE, h);
        xcb_flush(keyboard);
        loop.exec();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    key(XCB_KEY_RELEASE, shift);
    key(XCB_KEY_RELEASE, control);
    xcb_flush(keyboard);
    xcb_disconnect(keyboard);
}
BENCHMARK(BM_PressToAction)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_windows needs an X server: run it inside the test services "
                             "(source scripts/services.sh && velnor_services_start)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    g_engine = &engine;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
