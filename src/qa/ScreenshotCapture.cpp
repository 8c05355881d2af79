#include "qa/ScreenshotCapture.h"

#include "core/LogCategories.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <xcb/xcb.h>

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

// XWayland serves only the X11 windows: the root window of a Wayland session shows none of the
// native ones, so a grab would be mostly black.
bool isXWayland(QGuiApplication* app)
{
    const auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        return false;
    }
    static constexpr char kName[] = "XWAYLAND";
    xcb_connection_t* connection = x11->connection();
    const auto cookie = xcb_query_extension(connection, std::strlen(kName), kName);
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

// Why this desktop cannot give us the screen, if it cannot.
std::optional<ScreenshotCaptureError> captureBlocker()
{
    // A process without a GUI application has no display connection at all.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        return ScreenshotCaptureError::noDisplay();
    }
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) || isXWayland(app)) {
        return ScreenshotCaptureError::platformError(
            QStringLiteral("Screen capture is not available in a Wayland session"));
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<Expected<QByteArray, ScreenshotCaptureError>> captureScreenshot(qint64 maxBytes)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (auto blocker = captureBlocker()) {
        co_return unexpected(*blocker);
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        co_return unexpected(ScreenshotCaptureError::noDisplay());
    }
    QScreen* screen = screens.first();

    // Window 0 is the whole screen. The picture is taken at twice the screen's size in logical
    // pixels, which is its native size on a screen scaled by two.
    const QPixmap pixmap = screen->grabWindow(0);
    if (pixmap.isNull()) {
        co_return unexpected(ScreenshotCaptureError::captureFailed());
    }
    QImage image = pixmap.toImage();
    const QSize size = screen->geometry().size() * 2;
    if (image.size() != size) {
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const QByteArray png = encodePNG(image);
    if (png.isEmpty()) {
        co_return unexpected(ScreenshotCaptureError::captureFailed());
    }
    qCDebug(lcQA, "screenshot taken %dx%d png=%lld bytes %lldms", image.width(), image.height(),
            static_cast<long long>(png.size()), static_cast<long long>(elapsed.elapsed()));
    auto fitted = fitPNGToLimit(png, maxBytes);
    if (fitted && fitted->size() != png.size()) {
        qCDebug(lcQA, "screenshot fitted png=%lld bytes %lldms", static_cast<long long>(fitted->size()),
                static_cast<long long>(elapsed.elapsed()));
    }
    co_return fitted;
}

Expected<QByteArray, ScreenshotCaptureError> fitPNGToLimit(const QByteArray& png, qint64 maxBytes)
{
    if (png.size() <= maxBytes) {
        return png;
    }
    QImage current;
    if (!current.loadFromData(png, "PNG")) {
        return unexpected(ScreenshotCaptureError::captureFailed());
    }
    QByteArray currentBytes = png;

    const double limit = static_cast<double>(std::max<qint64>(maxBytes, 0));
    for (int step = 1; step <= kMaxShrinkSteps; ++step) {
        const double size = static_cast<double>(std::max<qsizetype>(currentBytes.size(), 1));
        const double scale = std::clamp(std::sqrt(limit / size) * 0.95, kMinScale, kMaxScale);
        // Each side has its own minimum, so a small or narrow picture may change its proportions.
        const int width = std::max(kMinWidth, static_cast<int>(current.width() * scale));
        const int height = std::max(kMinHeight, static_cast<int>(current.height() * scale));

        // The smaller picture is made from the current one, not from the first.
        QImage next = current.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QByteArray nextBytes = next.isNull() ? QByteArray() : encodePNG(next);
        if (nextBytes.isEmpty()) {
            return unexpected(ScreenshotCaptureError::captureFailed());
        }
        qCDebug(lcQA, "screenshot step %d scale=%.3f %dx%d png=%lld bytes limit=%lld", step, scale, width,
                height, static_cast<long long>(nextBytes.size()), static_cast<long long>(maxBytes));
        current = std::move(next);
        currentBytes = std::move(nextBytes);
        if (currentBytes.size() <= maxBytes) {
            return currentBytes;
        }
    }
    return unexpected(ScreenshotCaptureError::imageTooLarge(maxBytes, currentBytes.size()));
}

} // namespace velnor
