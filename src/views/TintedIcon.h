// An SVG drawn in one colour at the item's size, on the CPU: the tint needs no shader, so the icon shows
// under every scene graph backend, the software one included.
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace velnor {

class TintedIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    /// The SVG to draw (a qrc: or file: URL); its shape is kept, its colours are not.
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged FINAL)
    /// The one colour every drawn pixel takes, with the picture's own coverage as its alpha.
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)

public:
    explicit TintedIcon(QQuickItem* parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl& source);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

    /// The picture at `size` device pixels (aspect kept, centred), every pixel in `color`; null when the
    /// file cannot be read.
    static QImage render(const QString& path, QSize size, const QColor& color);

Q_SIGNALS:
    void sourceChanged();
    void colorChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QUrl m_source;
    QColor m_color = Qt::white;
    // The last picture drawn and what it was drawn for, so that a repaint for another reason reuses it.
    QImage m_image;
    QString m_imagePath;
    QColor m_imageColor;
};

} // namespace velnor
