/*
 * Paints an icon file as a flat silhouette in one colour. paint works out the item's size in
 * device pixels and calls render again only when the path, the colour or the fitted size has
 * changed. render decodes the file directly at that size and tints it by SourceIn composition.
 * paint then draws the cached m_image centred in the item. The setters and size changes only
 * schedule a repaint through update.
 */
#include "views/TintedIcon.h"

#include "core/LogCategories.h"

#include <QImageReader>
#include <QPainter>
#include <QQuickWindow>
#include <QtMath>

namespace velnor {
namespace {

QString localPath(const QUrl& url)
{
    // Turns "qrc:/icons/x.svg" into the resource path ":/icons/x.svg" that QImageReader opens. A
    // remote URL gives an empty path, which render treats as no icon.
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    if (url.isLocalFile())
        return url.toLocalFile();
    return {};
}

} // namespace

TintedIcon::TintedIcon(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void TintedIcon::setSource(const QUrl& source)
{
    if (m_source == source)
        return;
    m_source = source;
    Q_EMIT sourceChanged();
    update();
}

void TintedIcon::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void TintedIcon::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QImage TintedIcon::render(const QString& path, QSize size, const QColor& color)
{
    if (path.isEmpty() || size.isEmpty())
        return {};
    QImageReader reader(path);
    const QSize natural = reader.size();
    // Decoding at the target size lets a scalable format render sharp instead of being stretched
    // as a bitmap. When the reader reports no size, the image is read at its own size.
    if (!natural.isEmpty())
        reader.setScaledSize(natural.scaled(size, Qt::KeepAspectRatio));
    QImage picture = reader.read();
    if (picture.isNull()) {
        qCCritical(lcAppDelegate, "Icon %s cannot be read: %s", qUtf8Printable(path),
                   qUtf8Printable(reader.errorString()));
        return {};
    }
    // Premultiplied ARGB32 gives the painter an alpha channel to composite into.
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter tint(&picture);
    // SourceIn keeps each pixel's alpha and replaces its colour, so the icon's shape stays the
    // same and only its colour changes.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(picture.rect(), color);
    return picture;
}

void TintedIcon::paint(QPainter* painter)
{
    // Without a window the ratio falls back to 1.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The size is rounded up, so an item 20.5 wide at ratio 2 renders 41 pixels, never fewer than
    // the item covers.
    const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
    const QString path = localPath(m_source);
    // The cached image is compared with its own size once fitted to the current pixel box. For
    // example, a 40x20 image in a box that is now 80x80 fits to 80x40; the sizes differ, so it
    // re-renders at the new size.
    const QSize fitted = m_image.isNull() ? QSize() : m_image.size().scaled(pixels, Qt::KeepAspectRatio);
    if (path != m_imagePath || m_color != m_imageColor || fitted != m_image.size()) {
        m_image = render(path, pixels, m_color);
        m_imagePath = path;
        m_imageColor = m_color;
    }
    if (m_image.isNull())
        return;
    // Converts the image size back to item units and centres it, so an icon with a different
    // aspect ratio gets equal margins on both sides.
    QSizeF shown = QSizeF(m_image.size()) / ratio;
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_image);
}

} // namespace velnor
