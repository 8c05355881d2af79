// Moves the control bar's panel: a drag past a few pixels moves it with the mouse (expanding a collapsed
// bar), and a drop near the top or bottom of the work area snaps it there and collapses it. The panel is the
// one registered under panelName; without it nothing moves. Main thread only.
#pragma once

#include "views/ControlBarRules.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QPropertyAnimation>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace velnor {

class FloatingPanel;
class PanelManager;

class ControlBarMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The registered panel that moves; "controlbar".
    Q_PROPERTY(QString panelName READ panelName WRITE setPanelName NOTIFY panelNameChanged FINAL)
    // The bar is collapsed against an edge.
    Q_PROPERTY(bool isCollapsed READ isCollapsed NOTIFY collapseChanged FINAL)
    // The edge the bar is snapped to.
    Q_PROPERTY(velnor::ControlBarLayout::SnapEdge snapEdge READ snapEdge NOTIFY collapseChanged FINAL)
    // A drag is moving the bar.
    Q_PROPERTY(bool isDragging READ isDragging NOTIFY isDraggingChanged FINAL)
    // Pixels the mouse must travel before a press becomes a drag.
    Q_PROPERTY(qreal dragThreshold READ dragThreshold CONSTANT FINAL)

public:
    // How long the snapped panel takes to reach its edge.
    static constexpr int kSnapMoveMilliseconds = 300;

    // panels: the registry to look the panel up in; null means the process's registry.
    explicit ControlBarMotion(QObject* parent = nullptr);
    ControlBarMotion(PanelManager* panels, QObject* parent);

    QString panelName() const { return m_panelName; }
    void setPanelName(const QString& name);
    bool isCollapsed() const { return m_isCollapsed; }
    SnapEdge snapEdge() const { return m_snapEdge; }
    bool isDragging() const { return m_isDragging; }
    qreal dragThreshold() const { return kDragThreshold; }

    // The mouse went down on the bar, at a point in screen coordinates.
    Q_INVOKABLE void press(QPointF screenPoint);
    // The mouse moved with the button down; a drag starts once it is past the threshold.
    Q_INVOKABLE void move(QPointF screenPoint);
    // The button came up: a drag ends and the bar snaps.
    Q_INVOKABLE void release();

Q_SIGNALS:
    void panelNameChanged();
    void collapseChanged();
    void isDraggingChanged();

private:
    FloatingPanel* panel() const;
    void setCollapse(bool collapsed, SnapEdge edge);
    void evaluateSnap(bool startedCollapsed, SnapEdge startedEdge);

    QPointer<PanelManager> m_panels;
    QString m_panelName = QStringLiteral("controlbar");
    bool m_isCollapsed = false;
    SnapEdge m_snapEdge = SnapEdge::None;
    bool m_isDragging = false;
    std::optional<QPointF> m_pressPoint;
    std::optional<QPointF> m_dragStartMouseLocation;
    std::optional<QPointF> m_dragStartWindowOrigin;
    bool m_dragStartedCollapsed = false;
    SnapEdge m_dragStartedSnapEdge = SnapEdge::None;
    QPointer<QPropertyAnimation> m_snapMove;
};

} // namespace velnor
