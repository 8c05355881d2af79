#include "ViewTestKit.h"

#include "windows/ClickThrough.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velnor_ViewsPlugin)

namespace velnor::test {

void prepareViewEngine(QQmlEngine& engine)
{
    ClickThrough::registerQmlType();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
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
    if (!root || !root->isVisible())
        return found;
    // A QML component's class is named after its file ("KeyCap_QMLTYPE_12").
    const QString className = QString::fromLatin1(root->metaObject()->className());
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

} // namespace velnor::test
