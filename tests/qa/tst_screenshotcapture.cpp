// Taking the real screen under the test X server: the picture's size and the byte limit, with an
// empty screen and with a window full of noise on it.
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
#include <optional>

using velnor::Expected;
using velnor::ScreenshotCaptureError;

namespace {

constexpr qint64 kSolveLimit = 2'000'000;

bool haveTestServices()
{
    return qEnvironmentVariableIsSet("VELNOR_TEST_SERVICES");
}

Expected<QByteArray, ScreenshotCaptureError> capture(qint64 maxBytes)
{
    std::optional<Expected<QByteArray, ScreenshotCaptureError>> result;
    auto run = [&result, maxBytes]() -> QCoro::Task<> {
        auto captured = co_await velnor::captureScreenshot(maxBytes);
        result.emplace(std::move(captured));
    };
    auto task = run();
    while (!result) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return std::move(*result);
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

    // An empty screen fits as it is, at twice its size in logical pixels.
    void emptyScreenAtTwiceItsSize()
    {
        const QSize expected = QGuiApplication::screens().first()->geometry().size() * 2;
        const auto result = capture(kSolveLimit);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QVERIFY(result->size() <= kSolveLimit);
        QCOMPARE(QImage::fromData(*result, "PNG").size(), expected);
    }

    // A window of noise makes the PNG far larger than the limit: the picture shows the window and
    // is shrunk until it fits.
    void noisyScreenShrunkToTheLimit()
    {
        NoiseWindow window;
        window.setFlags(Qt::FramelessWindowHint);
        window.setGeometry(100, 100, 900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScreen* screen = QGuiApplication::screens().first();
        const QPoint centre = window.geometry().center();
        QTRY_VERIFY(screen->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage().pixel(0, 0) !=
                    qRgb(0, 0, 0));

        velnor::test::LogCapture log;
        const auto result = capture(kSolveLimit);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QVERIFY(result->size() <= kSolveLimit);
        QVERIFY(!log.messages(QStringLiteral("com.velnor.app.QA"))
                     .filter(QStringLiteral("screenshot step 1 "))
                     .isEmpty());

        const QImage picture = QImage::fromData(*result, "PNG");
        const QSize full = screen->geometry().size() * 2;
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
