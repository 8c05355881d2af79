/*
 * Helpers shared by the gallery and the view tests, built on the views' QML plugin that
 * Q_IMPORT_QML_PLUGIN links into the test binary. prepareViewEngine must run on an engine before
 * loadViewPanel makes panels from it. The item finders search the visual item tree depth first
 * from a root, and shownAccessibleTree walks the accessibility tree the same way, leaving out
 * invisible objects.
 */
#include "ViewTestKit.h"

#include "windows/ClickThrough.h"
#include "windows/FloatingPanel.h"
#include "windows/PanelManager.h"

#include <QAccessible>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(Velnor_ViewsPlugin)

namespace velnor::test {

void prepareViewEngine(QQmlEngine& engine)
{
    ClickThrough::registerQmlType();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

FloatingPanel* loadViewPanel(QQmlEngine& engine, const QString& name, QSize size, bool clickThrough,
                             const QString& qmlType, const QVariantMap& properties, QString* error)
{
    // The panel is made with the floating overlay chrome and is not shown here.
    auto* panel = new FloatingPanel(&engine, size, PanelChrome::floatingOverlay, clickThrough, false);
    // Set before setSource, so the root object is created with these values already in place.
    panel->setInitialProperties(properties);
    panel->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Velnor/Views/%1.qml").arg(qmlType)));
    if (!panel->rootObject()) {
        QStringList texts;
        for (const QQmlError& e : panel->errors())
            texts.append(e.toString());
        *error = texts.join(QLatin1Char('\n'));
        // On failure the panel is deleted before it reaches the manager, so nothing is left
        // registered.
        delete panel;
        return nullptr;
    }
    PanelManager::shared().insert(name, panel);
    return panel;
}

QQuickItem* findItem(QQuickItem* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    const auto children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

QList<QQuickItem*> visibleItemsOfType(QQuickItem* root, const QString& typeName)
{
    QList<QQuickItem*> found;
    // A hidden item prunes its whole subtree, so nothing under it is returned even if marked
    // visible.
    if (!root || !root->isVisible())
        return found;
    // A QML component's class is named after its file ("KeyCap_QMLTYPE_12").
    const QString className = QString::fromLatin1(root->metaObject()->className());
    // Matches a plain class name or one with the QML type suffix, so "KeyCap" matches
    // "KeyCap_QMLTYPE_12".
    if (className == typeName || className.startsWith(typeName + QLatin1String("_QMLTYPE_")))
        found.append(root);
    const auto children = root->childItems();
    for (QQuickItem* child : children)
        found.append(visibleItemsOfType(child, typeName));
    return found;
}

bool isShown(const QQuickItem* item)
{
    return item && item->isVisible();
}

bool clickCentre(QQuickWindow* window, QQuickItem* item)
{
    // Returns false without clicking when the item is hidden or polishing does not finish; the
    // click lands at the item's centre in scene coordinates.
    if (!window || !item || !item->isVisible() || !QQuickTest::qWaitForPolish(window))
        return false;
    QTest::mouseClick(window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    return true;
}

namespace {

void collectShown(QAccessibleInterface* iface, QList<QAccessibleInterface*>* out, int depth)
{
    // Invalid or invisible objects are skipped with their children, and recursion stops past depth
    // 64.
    if (!iface || !iface->isValid() || iface->state().invisible || depth > 64)
        return;
    out->append(iface);
    for (int i = 0; i < iface->childCount(); ++i)
        collectShown(iface->child(i), out, depth + 1);
}

} // namespace

QList<QAccessibleInterface*> shownAccessibleTree(QWindow* window)
{
    QList<QAccessibleInterface*> all;
    collectShown(QAccessible::queryAccessibleInterface(window), &all, 0);
    return all;
}

} // namespace velnor::test
