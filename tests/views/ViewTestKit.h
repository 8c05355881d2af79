// Loading the views' QML module in tests and the gallery, and finding items in what it shows.
#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QVariantMap>

class QAccessibleInterface;

namespace velnor {
class FloatingPanel;
}

namespace velnor::test {

// An engine that has the views' module (and the click-through markers) available.
void prepareViewEngine(QQmlEngine& engine);

// A floating panel (not shown) of the views' qmlType made with these initial properties, and registered with
// the panel manager as name; null, with the QML errors in *error, when it does not load.
FloatingPanel* loadViewPanel(QQmlEngine& engine, const QString& name, QSize size, bool clickThrough,
                             const QString& qmlType, const QVariantMap& properties, QString* error);

// The item named objectName under root (root itself included), or null.
QQuickItem* findItem(QQuickItem* root, const QString& objectName);

// The visible items under root whose QML type is typeName (a component of the views' module), in order.
QList<QQuickItem*> visibleItemsOfType(QQuickItem* root, const QString& typeName);

// Whether the item and all its ancestors are visible.
bool isShown(const QQuickItem* item);

// Clicks the centre of a visible item of window as the user would, once the window's rows and layouts have
// placed what the last change showed: a click before that lands where the item will not be (on a slow
// machine, on the button that was laid out there). False when the item is hidden or never placed.
bool clickCentre(QQuickWindow* window, QQuickItem* item);

// What assistive technology sees of the window: every shown accessible object, depth first, in the order
// a screen reader reads them.
QList<QAccessibleInterface*> shownAccessibleTree(QWindow* window);

} // namespace velnor::test
