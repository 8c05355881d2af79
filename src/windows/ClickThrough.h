// Marks a QML item as a place where a click-through panel takes the mouse:
//     Rectangle { ClickThrough.region: ClickThrough.Interactive }
//     ListView { ClickThrough.region: ClickThrough.ScrollOnly }
// The item's rectangle in window coordinates is reported to its FloatingPanel whenever the item or one of
// its ancestors moves, resizes, shows or hides; the panel collects every marked item in document order.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;

namespace velnor {

class ClickThroughAttached;

class ClickThrough : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ClickThrough is an attached property")
    QML_ATTACHED(velnor::ClickThroughAttached)

public:
    enum Region {
        None = 0,
        Interactive = 1,
        ScrollOnly = 2,
    };
    Q_ENUM(Region)

    static ClickThroughAttached* qmlAttachedProperties(QObject* object);

    // Makes "import Velnor.Windows" available to QML (once per process).
    static void registerQmlType();

    // The marked, visible items under root, in document order, as window rectangles.
    static void collect(QQuickItem* root, QList<QRectF>& interactive, QList<QRectF>& scrollOnly);
};

class ClickThroughAttached : public QObject {
    Q_OBJECT
    // Which kinds of region the item is: a combination of ClickThrough.Interactive and
    // ClickThrough.ScrollOnly.
    Q_PROPERTY(int region READ region WRITE setRegion NOTIFY regionChanged FINAL)
    QML_ANONYMOUS

public:
    explicit ClickThroughAttached(QObject* parent);
    ~ClickThroughAttached() override;

    int region() const { return m_region; }
    void setRegion(int region);

Q_SIGNALS:
    void regionChanged();

private:
    void rehook();
    void unhook();
    void changed();
    void reportTo(QQuickWindow* window);

    QQuickItem* m_item = nullptr;
    int m_region = ClickThrough::None;
    QPointer<QQuickWindow> m_window;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace velnor
