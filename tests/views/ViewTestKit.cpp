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

bool isShown(const QQuickItem* item)
{
    return item && item->isVisible();
}

} // namespace velnor::test
