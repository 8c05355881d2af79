/*
 * Keeps each click-through panel told where its marked items lie. Each attached object watches its
 * item and every ancestor for moves, resizes, visibility changes and reparenting, and asks the
 * item's FloatingPanel to schedule a report. The panel then walks its content with collect to
 * gather the rectangles. When an item changes window, both the old and the new window are told, so
 * each collects again.
 */
#include "windows/ClickThrough.h"

#include "windows/FloatingPanel.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <mutex>

// Generated with the module's type registrations.
void qml_register_types_Velnor_Windows();

namespace velnor {

ClickThroughAttached* ClickThrough::qmlAttachedProperties(QObject* object)
{
    return new ClickThroughAttached(object);
}

void ClickThrough::registerQmlType()
{
    static std::once_flag once;
    // call_once runs the generated registration a single time, however many panels are built.
    std::call_once(once, [] { qml_register_types_Velnor_Windows(); });
}

// Depth first, with each parent before its children, so the rectangles come in document order. An
// invisible item prunes its whole subtree. Passing false creates no attached object on unmarked
// items. A region of 3 lands in both lists.
void ClickThrough::collect(QQuickItem* root, QList<QRectF>& interactive, QList<QRectF>& scrollOnly)
{
    if (!root || !root->isVisible())
        return;
    auto* marker =
        qobject_cast<ClickThroughAttached*>(qmlAttachedPropertiesObject<ClickThrough>(root, false));
    if (marker && marker->region() != None) {
        const QRectF rect = root->mapRectToScene(QRectF(0, 0, root->width(), root->height()));
        if (marker->region() & Interactive)
            interactive.append(rect);
        if (marker->region() & ScrollOnly)
            scrollOnly.append(rect);
    }
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        collect(child, interactive, scrollOnly);
}

// When attached to something that is not an item, m_item is null and rehook watches nothing.
ClickThroughAttached::ClickThroughAttached(QObject* parent)
    : QObject(parent)
    , m_item(qobject_cast<QQuickItem*>(parent))
{}

ClickThroughAttached::~ClickThroughAttached()
{
    unhook();
    // The item is going away: its window collects again without it.
    reportTo(m_window);
}

// rehook runs first, so the connections match the new region before changed reports. Setting None
// drops every connection but still reports once, so the panel loses the rectangle.
void ClickThroughAttached::setRegion(int region)
{
    if (region == m_region)
        return;
    m_region = region;
    rehook();
    changed();
    Q_EMIT regionChanged();
}

void ClickThroughAttached::unhook()
{
    // Only the connections that rehook made are cut; any other connections to this object remain.
    for (const QMetaObject::Connection& c : std::as_const(m_connections))
        QObject::disconnect(c);
    m_connections.clear();
}

// Watches the item and every ancestor: moving a parent (a scrolling list, say) moves the item in the window.
void ClickThroughAttached::rehook()
{
    unhook();
    if (!m_item || m_region == ClickThrough::None)
        return;
    // Reports to the window the item leaves and to the one it joins, so both panels collect again.
    m_connections.append(connect(m_item, &QQuickItem::windowChanged, this, [this](QQuickWindow* window) {
        reportTo(m_window);
        m_window = window;
        reportTo(window);
    }));
    for (QQuickItem* item = m_item; item; item = item->parentItem()) {
        m_connections.append(connect(item, &QQuickItem::xChanged, this, &ClickThroughAttached::changed));
        m_connections.append(connect(item, &QQuickItem::yChanged, this, &ClickThroughAttached::changed));
        m_connections.append(connect(item, &QQuickItem::widthChanged, this, &ClickThroughAttached::changed));
        m_connections.append(connect(item, &QQuickItem::heightChanged, this, &ClickThroughAttached::changed));
        m_connections.append(
            connect(item, &QQuickItem::visibleChanged, this, &ClickThroughAttached::changed));
        // A new parent brings a new chain of ancestors, so every connection is rebuilt before
        // reporting.
        m_connections.append(connect(item, &QQuickItem::parentChanged, this, [this] {
            rehook();
            changed();
        }));
    }
}

void ClickThroughAttached::changed()
{
    // The window is caught up here as well, since the item may have entered a window before
    // windowChanged was connected.
    if (m_item && m_item->window() != m_window) {
        reportTo(m_window);
        m_window = m_item->window();
    }
    reportTo(m_window);
}

void ClickThroughAttached::reportTo(QQuickWindow* window)
{
    // A window that is not a FloatingPanel, or a null one, is ignored.
    if (auto* panel = qobject_cast<FloatingPanel*>(window))
        panel->scheduleRegionReport();
}

} // namespace velnor
