// Taking the real screen under the test X server: the picture's size and the byte limit, with an
// empty screen and with a window full of noise on it, and the event loop running while it is encoded.
#include "LogCapture.h"
#include "qa/ScreenshotCapture.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QRandomGenerator>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <optional>

using velnor::Expected;
using velnor::ScreenshotCaptureError;

namespace {

constexpr qint64 kSolveLimit = 2'000'000;

bool haveTestServices()
{
    return qEnvironmentVariableIsSet("VELNOR_TEST_SERVICES");
}

// Takes the screen; turns counts the timer ticks the event loop ran while the capture was going on.
Expected<QByteArray, ScreenshotCaptureError> capture(qint64 maxBytes, int* turns = nullptr)
{
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start();
    std::optional<Expected<QByteArray, ScreenshotCaptureError>> result;
    auto run = [&result, maxBytes]() -> QCoro::Task<> {
        auto captured = co_await velnor::captureScreenshot(maxBytes);
        result.emplace(std::move(captured));
    };
    auto task = run();
    const int ticksWhenStarted = ticks;
    while (!result) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (turns) {
        *turns = ticks - ticksWhenStarted;
    }
    return std::move(*result);
}

QSize devicePixelSize(const QScreen* screen)
{
    return (QSizeF(screen->geometry().size()) * screen->devicePixelRatio()).toSize();
}

// A window painted with noise, which no PNG encoder can make small.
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

} // namespace

class TestScreenshotCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!haveTestServices()) {
            QSKIP("needs the test X server: source scripts/services.sh and run velnor_services_start");
        }
        QLoggingCategory::setFilterRules(QStringLiteral("com.velnor.app.QA.debug=true"));
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    // An empty screen fits as it is, in the screen's own pixels: not scaled up.
    void emptyScreenAtItsDevicePixelSize()
    {
        const QSize expected = devicePixelSize(QGuiApplication::screens().first());
        const auto result = capture(kSolveLimit);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QVERIFY(result->size() <= kSolveLimit);
        QCOMPARE(QImage::fromData(*result, "PNG").size(), expected);
    }

    // A window of noise makes the PNG far larger than the limit: the picture shows the window and
    // is shrunk until it fits. The encoding and shrinking run off the main thread: its event loop
    // goes on meanwhile.
    void noisyScreenShrunkToTheLimit()
    {
        NoiseWindow window;
        window.setFlags(Qt::FramelessWindowHint);
        window.setGeometry(100, 40, 1600, 1000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScreen* screen = QGuiApplication::screens().first();
        const QPoint centre = window.geometry().center();
        QTRY_VERIFY(screen->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage().pixel(0, 0) !=
                    qRgb(0, 0, 0));

        velnor::test::LogCapture log;
        int turns = 0;
        const auto result = capture(kSolveLimit, &turns);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QVERIFY(result->size() <= kSolveLimit);
        QVERIFY(!log.messages(QStringLiteral("com.velnor.app.QA"))
                     .filter(QStringLiteral("screenshot step 1 "))
                     .isEmpty());

        const QImage picture = QImage::fromData(*result, "PNG");
        QVERIFY2(turns > 0, "the main thread was held for the whole capture");
        const QSize full = devicePixelSize(screen);
        QVERIFY2(picture.width() < full.width() && picture.height() < full.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(picture.width()).arg(picture.height())));
        // The window's middle is noise, not the black desktop.
        const double fx = double(picture.width()) / screen->geometry().width();
        const double fy = double(picture.height()) / screen->geometry().height();
        QVERIFY(picture.pixel(int(centre.x() * fx), int(centre.y() * fy)) != qRgb(0, 0, 0));
    }
};

int main(int argc, char** argv)
{
    // Without the test X server the application still starts (off screen) so that the skip is
    // reported, instead of failing to connect to a display.
    if (!haveTestServices()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    TestScreenshotCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenshotcapture.moc"
