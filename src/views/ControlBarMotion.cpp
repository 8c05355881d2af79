/*
 * Turns a press, moves and a release on the control bar into motion of the registered panel. press
 * records where the mouse went down. move turns that into a drag once the mouse is past
 * kDragThreshold, records the start mouse point and window origin, and then places the window with
 * dragOrigin on each move. release ends the drag, asks the plain evaluateSnap rule where the bar
 * settles, and animates the window's y there. The collapse state changes only through setCollapse,
 * which signals once per real change.
 */
#include "views/ControlBarMotion.h"

#include "windows/FloatingPanel.h"
#include "windows/PanelManager.h"

#include <QLineF>
#include <QScreen>

namespace velnor {

ControlBarMotion::ControlBarMotion(QObject* parent)
    : ControlBarMotion(nullptr, parent)
{}

ControlBarMotion::ControlBarMotion(PanelManager* panels, QObject* parent)
    : QObject(parent)
    , m_panels(panels)
{}

void ControlBarMotion::setPanelName(const QString& name)
{
    if (m_panelName == name)
        return;
    m_panelName = name;
    Q_EMIT panelNameChanged();
}

FloatingPanel* ControlBarMotion::panel() const
{
    // m_panels is a QPointer, so a registry that was destroyed falls back to the shared one.
    PanelManager& panels = m_panels ? *m_panels : PanelManager::shared();
    return panels.panel(m_panelName);
}

void ControlBarMotion::setCollapse(bool collapsed, SnapEdge edge)
{
    if (m_isCollapsed == collapsed && m_snapEdge == edge)
        return;
    m_isCollapsed = collapsed;
    m_snapEdge = edge;
    Q_EMIT collapseChanged();
}

void ControlBarMotion::press(QPointF screenPoint)
{
    m_pressPoint = screenPoint;
}

void ControlBarMotion::move(QPointF screenPoint)
{
    // The press must travel past the threshold before anything moves: a click on the bar stays a click.
    if (!m_isDragging) {
        // With no recorded press, nothing happens. Example: a press at (100,100) and a move to
        // (103,103) travel 4.24 px, below 5, so the move is ignored.
        if (!m_pressPoint || QLineF(*m_pressPoint, screenPoint).length() < kDragThreshold)
            return;
    }
    FloatingPanel* window = panel();
    if (!window)
        return;
    if (!m_isDragging) {
        // A running snap animation would also set y during the drag, so it is stopped first.
        if (m_snapMove)
            m_snapMove->stop();
        m_isDragging = true;
        Q_EMIT isDraggingChanged();
        m_dragStartMouseLocation = *m_pressPoint;
        m_dragStartWindowOrigin = QPointF(window->position());
        // The starting state is kept because expanding the bar just below clears it. The snap on
        // release must still know which edge the drag left.
        m_dragStartedCollapsed = m_isCollapsed;
        m_dragStartedSnapEdge = m_snapEdge;
        if (m_isCollapsed)
            setCollapse(false, SnapEdge::None);
    }
    // Both values are set together when a drag starts, so this holds on every move of a drag.
    if (m_dragStartMouseLocation && m_dragStartWindowOrigin) {
        const QPoint origin = dragOrigin(*m_dragStartWindowOrigin, *m_dragStartMouseLocation, screenPoint);
        // A position that has not changed is not set again.
        if (origin != window->position())
            window->setPosition(origin);
    }
}

void ControlBarMotion::release()
{
    // Cleared on every release, so a later move without a new press cannot start a drag.
    m_pressPoint.reset();
    if (!m_isDragging)
        return;
    m_isDragging = false;
    Q_EMIT isDraggingChanged();
    m_dragStartMouseLocation.reset();
    m_dragStartWindowOrigin.reset();
    evaluateSnap(m_dragStartedCollapsed, m_dragStartedSnapEdge);
    m_dragStartedCollapsed = false;
    m_dragStartedSnapEdge = SnapEdge::None;
}

void ControlBarMotion::evaluateSnap(bool startedCollapsed, SnapEdge startedEdge)
{
    FloatingPanel* window = panel();
    // With no screen there is no work area, so the bar stays where it was dropped and keeps its
    // collapse state.
    if (!window || !window->screen())
        return;
    const SnapTarget target =
        velnor::evaluateSnap(QRectF(window->geometry()), QRectF(window->screen()->availableGeometry()),
                             startedCollapsed, startedEdge);
    setCollapse(target.collapsed, target.edge);
    const int targetY = qRound(target.y);
    // When the bar is already at the target, only the collapse state changes and nothing is
    // animated.
    if (targetY == window->y())
        return;
    if (m_snapMove)
        m_snapMove->stop();
    // Only y is animated; x stays where the drag left it. The animation deletes itself when
    // stopped, and m_snapMove then reads null.
    auto* animation = new QPropertyAnimation(window, "y", this);
    animation->setDuration(kSnapMoveMilliseconds);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(targetY);
    m_snapMove = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace velnor
