// Bringing a screenshot's PNG under a byte limit: the shrinking steps, their limits and the errors.
// Noise pictures compress badly, so their PNG size follows their pixel count.
#include "LogCapture.h"
#include "qa/ScreenshotCapture.h"

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <cmath>

using velnor::fitPNGToLimit;
using velnor::ScreenshotCaptureError;

namespace {

const QString kQA = QStringLiteral("com.velnor.app.QA");

QByteArray encodePNG(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray noisePNG(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(width * 7919 + height);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = 0xff000000u | random.generate();
        }
    }
    return encodePNG(image);
}

QSize sizeOf(const QByteArray& png)
{
    return QImage::fromData(png, "PNG").size();
}

// "screenshot step N scale=S WxH ..." lines: the size chosen at each step.
QList<QSize> stepSizes(const velnor::test::LogCapture& log)
{
    static const QRegularExpression pattern(
        QStringLiteral("^screenshot step \\d+ scale=[0-9.]+ (\\d+)x(\\d+) "));
    QList<QSize> sizes;
    for (const QString& line : log.messages(kQA, QtDebugMsg)) {
        if (const auto match = pattern.match(line); match.hasMatch()) {
            sizes.append(QSize(match.captured(1).toInt(), match.captured(2).toInt()));
        }
    }
    return sizes;
}

} // namespace

class TestScreenshotFit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("com.velnor.app.QA.debug=true")); }

    void fittingBytesAreReturnedWithoutDecoding()
    {
        // Not a PNG at all: bytes within the limit are never decoded.
        const QByteArray bytes("not a png");
        const auto result = fitPNGToLimit(bytes, bytes.size());
        QVERIFY(result);
        QCOMPARE(*result, bytes);
    }

    void undecodableBytesOverTheLimitFail()
    {
        const auto result = fitPNGToLimit(QByteArray(5000, 'x'), 1000);
        QVERIFY(!result);
        QCOMPARE(result.error(), ScreenshotCaptureError::captureFailed());
        QCOMPARE(result.error().description(), QStringLiteral("Unable to capture screenshot"));
    }

    void shrinks_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<double>("limitPerByte"); // limit = ceil(PNG size × this) + limitOffset
        QTest::addColumn<int>("limitOffset");
        QTest::addColumn<QList<QSize>>("steps");

        // sqrt(1/4) × 0.95 = 0.475: 1010 × 0.475 = 479.75, 810 × 0.475 = 384.75.
        QTest::newRow("four times the limit") << QSize(1010, 810) << 0.25 << 0 << QList<QSize>{{479, 384}};
        // Just over: the scale is held at 0.85.
        QTest::newRow("just over the limit") << QSize(1000, 800) << 1.0 << -1 << QList<QSize>{{850, 680}};
        // Each side has its own minimum: 2000 × 0.85 = 1700 wide, but 200 × 0.85 = 170 becomes 180.
        QTest::newRow("narrow picture keeps 180 rows")
            << QSize(2000, 200) << 1.0 << -1 << QList<QSize>{{1700, 180}};
    }

    void shrinks()
    {
        QFETCH(QSize, picture);
        QFETCH(double, limitPerByte);
        QFETCH(int, limitOffset);
        QFETCH(QList<QSize>, steps);

        const QByteArray png = noisePNG(picture.width(), picture.height());
        const qint64 limit = static_cast<qint64>(std::ceil(png.size() * limitPerByte)) + limitOffset;
        velnor::test::LogCapture log;
        const auto result = fitPNGToLimit(png, limit);
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description()));
        QVERIFY(result->size() <= limit);
        QCOMPARE(stepSizes(log), steps);
        QCOMPARE(sizeOf(*result), steps.last());
    }

    // Far over the limit a step takes 0.2 of each side, never less; each step shrinks the picture of
    // the step before, down to 320 × 180, where it cannot shrink any more: six steps, then the error
    // with the size of the last PNG made.
    void floorOf320By180AfterSixSteps()
    {
        const QByteArray png = noisePNG(2000, 1000);
        const qint64 limit = 20000;
        velnor::test::LogCapture log;
        const auto result = fitPNGToLimit(png, limit);
        QVERIFY(!result);

        QCOMPARE(stepSizes(log),
                 (QList<QSize>{{400, 200}, {320, 180}, {320, 180}, {320, 180}, {320, 180}, {320, 180}}));
        const QStringList lines = log.messages(kQA, QtDebugMsg);
        QVERIFY2(lines.first().contains(QStringLiteral(" scale=0.200 ")), qPrintable(lines.first()));

        QCOMPARE(result.error().kind(), ScreenshotCaptureError::Kind::imageTooLarge);
        QCOMPARE(result.error().limit(), limit);
        QVERIFY2(lines.last().contains(QStringLiteral(" png=%1 bytes").arg(result.error().actual())),
                 qPrintable(lines.last()));
        QCOMPARE(result.error().description(),
                 QStringLiteral("Screenshot too large (%1 bytes), limit 20000").arg(result.error().actual()));
    }

    void errorTexts()
    {
        QCOMPARE(ScreenshotCaptureError::imageTooLarge(2000000, 2500123).description(),
                 QStringLiteral("Screenshot too large (2500123 bytes), limit 2000000"));
        QCOMPARE(ScreenshotCaptureError::noDisplay().description(), QStringLiteral("No display found"));
    }

    // Without a display connection there is no screen to take.
    void noDisplayWithoutAGuiApplication()
    {
        std::optional<velnor::Expected<QByteArray, ScreenshotCaptureError>> result;
        auto capture = [&result]() -> QCoro::Task<> {
            auto captured = co_await velnor::captureScreenshot(2'000'000);
            result.emplace(std::move(captured));
        };
        auto task = capture();
        QTRY_VERIFY(result);
        QVERIFY(!*result);
        QCOMPARE(result->error(), ScreenshotCaptureError::noDisplay());
    }
};

QTEST_GUILESS_MAIN(TestScreenshotFit)
#include "tst_screenshotfit.moc"
