// Loading the views' QML module in tests and the gallery, and finding items in what it shows.
#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QString>

namespace velnor::test {

// An engine that has the views' module (and the click-through markers) available.
void prepareViewEngine(QQmlEngine& engine);

// The item named objectName under root (root itself included), or null.
QQuickItem* findItem(QQuickItem* root, const QString& objectName);

// The visible items under root whose QML type is typeName (a component of the views' module), in order.
QList<QQuickItem*> visibleItemsOfType(QQuickItem* root, const QString& typeName);

// Whether the item and all its ancestors are visible.
bool isShown(const QQuickItem* item);

} // namespace velnor::test
