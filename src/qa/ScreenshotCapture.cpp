#include "qa/ScreenshotCapture.h"

#include "core/LogCategories.h"
#include "platform/DesktopSession.h"
#include "platform/linux/DesktopPortal.h"
#include "platform/linux/X11DesktopAccess.h"

#include <QBuffer>
#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QFuture>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <optional>

namespace velnor {

namespace {

constexpr int kMaxShrinkSteps = 6;
constexpr double kMinScale = 0.2;
constexpr double kMaxScale = 0.85;
constexpr int kMinWidth = 320;
constexpr int kMinHeight = 180;

QByteArray encodePNG(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        return {};
    }
    return bytes;
}

// Whether the desktop is a Wayland session, natively or through XWayland (told by the session's environment
// or by the X server itself). XWayland serves only the X11 windows: the root window of a Wayland session
// shows none of the native ones, so a grab would be mostly black.
bool isWaylandSession()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
                   DesktopEnvironment::from(QProcessEnvironment::systemEnvironment()).isWaylandSession() ||
                   X11DesktopAccess::isXWaylandServer());
}

// Why this desktop cannot give us the screen, if it cannot.
std::optional<ScreenshotCaptureError> captureBlocker()
{
    // A process without a GUI application has no display connection at all.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        return ScreenshotCaptureError::noDisplay();
    }
    return std::nullopt;
}

// Shrinks a picture whose PNG took pngSize bytes, at most six times, each step from the picture of
// the step before (kept as it is, never decoded again from its PNG), until its PNG fits.
Expected<QByteArray, ScreenshotCaptureError> shrinkToLimit(QImage current, qint64 pngSize, qint64 maxBytes)
{
    const double limit = static_cast<double>(std::max<qint64>(maxBytes, 0));
    qint64 currentSize = pngSize;
    for (int step = 1; step <= kMaxShrinkSteps; ++step) {
        const double size = static_cast<double>(std::max<qint64>(currentSize, 1));
        const double scale = std::clamp(std::sqrt(limit / size) * 0.95, kMinScale, kMaxScale);
        // Each side has its own minimum, so a small or narrow picture may change its proportions.
        const int width = std::max(kMinWidth, static_cast<int>(current.width() * scale));
        const int height = std::max(kMinHeight, static_cast<int>(current.height() * scale));

        QImage next = current.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QByteArray nextBytes = next.isNull() ? QByteArray() : encodePNG(next);
        if (nextBytes.isEmpty()) {
            return unexpected(ScreenshotCaptureError::captureFailed());
        }
        qCDebug(lcQA, "screenshot step %d scale=%.3f %dx%d png=%lld bytes limit=%lld", step, scale, width,
                height, static_cast<long long>(nextBytes.size()), static_cast<long long>(maxBytes));
        if (nextBytes.size() <= maxBytes) {
            return nextBytes;
        }
        current = std::move(next);
        currentSize = nextBytes.size();
    }
    return unexpected(ScreenshotCaptureError::imageTooLarge(maxBytes, currentSize));
}

// The worker's part of a capture: the grabbed picture brought to size, encoded, and shrunk until it
// fits.
Expected<QByteArray, ScreenshotCaptureError> encodeWithinLimit(QImage image, QSize size, qint64 maxBytes)
{
    if (image.size() != size && size.isValid() && !size.isEmpty()) {
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const QByteArray png = image.isNull() ? QByteArray() : encodePNG(image);
    if (png.isEmpty()) {
        return unexpected(ScreenshotCaptureError::captureFailed());
    }
    qCDebug(lcQA, "screenshot taken %dx%d png=%lld bytes", image.width(), image.height(),
            static_cast<long long>(png.size()));
    if (png.size() <= maxBytes) {
        return png;
    }
    return shrinkToLimit(std::move(image), png.size(), maxBytes);
}

} // namespace

QCoro::Task<Expected<QByteArray, ScreenshotCaptureError>> captureScreenshot(qint64 maxBytes)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (auto blocker = captureBlocker()) {
        co_return unexpected(*blocker);
    }
    // In a Wayland session the desktop takes the picture (XWayland's own screen holds only X11 windows);
    // it comes as a PNG, fitted to the limit on a worker like a grab.
    if (isWaylandSession()) {
        const Expected<QByteArray, QString> png = co_await portal::takeScreenshot();
        if (!png) {
            co_return unexpected(ScreenshotCaptureError::platformError(png.error()));
        }
        QFuture<Expected<QByteArray, ScreenshotCaptureError>> fitted =
            QtConcurrent::run([png = *png, maxBytes] { return fitPNGToLimit(png, maxBytes); });
        Expected<QByteArray, ScreenshotCaptureError> result = co_await fitted;
        if (result) {
            qCDebug(lcQA, "screenshot from the desktop png=%lld bytes, total %lldms",
                    static_cast<long long>(result->size()), static_cast<long long>(elapsed.elapsed()));
        }
        co_return result;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        co_return unexpected(ScreenshotCaptureError::noDisplay());
    }
    QScreen* screen = screens.first();

    // Only the grab itself needs the main thread (window 0 is the whole screen); scaling, encoding
    // and shrinking run on a worker, so the panels on screen keep drawing meanwhile.
    const QPixmap pixmap = screen->grabWindow(0);
    if (pixmap.isNull()) {
        co_return unexpected(ScreenshotCaptureError::captureFailed());
    }
    QImage image = pixmap.toImage();
    // The picture is the screen's own pixels: its size in logical pixels times its device pixel
    // ratio, never more.
    const QSize size = (QSizeF(screen->geometry().size()) * screen->devicePixelRatio()).toSize();
    const qint64 grabbedMs = elapsed.elapsed();

    QFuture<Expected<QByteArray, ScreenshotCaptureError>> encoded =
        QtConcurrent::run([image = std::move(image), size, maxBytes]() mutable {
            return encodeWithinLimit(std::move(image), size, maxBytes);
        });
    Expected<QByteArray, ScreenshotCaptureError> result = co_await encoded;
    if (result) {
        qCDebug(lcQA, "screenshot ready png=%lld bytes, grab %lldms, total %lldms",
                static_cast<long long>(result->size()), static_cast<long long>(grabbedMs),
                static_cast<long long>(elapsed.elapsed()));
    }
    co_return result;
}

Expected<QByteArray, ScreenshotCaptureError> fitPNGToLimit(const QByteArray& png, qint64 maxBytes)
{
    if (png.size() <= maxBytes) {
        return png;
    }
    QImage image;
    if (!image.loadFromData(png, "PNG")) {
        return unexpected(ScreenshotCaptureError::captureFailed());
    }
    return shrinkToLimit(std::move(image), png.size(), maxBytes);
}

} // namespace velnor
