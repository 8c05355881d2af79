/*
 * Plain layout rules for the control bar that hold no state: the button style for a width, the
 * timer text, the drag origin, the snap decision, the background's SVG outline and where a dialog
 * is placed. ControlBarMotion calls dragOrigin and evaluateSnap. The static asserts tie QML's
 * SessionPhase values to RecordingState so that one can be cast to the other.
 */
#include "views/ControlBarRules.h"

#include "session/RecordingState.h"

#include <algorithm>
#include <cmath>

namespace velnor {

// If RecordingState's values are reordered, the build fails here instead of QML reading the wrong
// phase.
static_assert(int(ControlBarLayout::SessionPhase::Idle) == int(RecordingState::idle));
static_assert(int(ControlBarLayout::SessionPhase::Recording) == int(RecordingState::recording));
static_assert(int(ControlBarLayout::SessionPhase::Paused) == int(RecordingState::paused));

FeatureButtonStyle featureButtonStyle(qreal availableWidth)
{
    if (availableWidth >= 1080)
        return FeatureButtonStyle::Full;
    if (availableWidth >= 860)
        return FeatureButtonStyle::LabelOnly;
    return FeatureButtonStyle::Compact;
}

QString sessionTimerText(qint64 seconds)
{
    // Negative seconds show as "00:00:00". Example: 3725 gives "01:02:05", and 360000 gives
    // "100:00:00".
    const qint64 s = std::max<qint64>(seconds, 0);
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

QPoint dragOrigin(QPointF startOrigin, QPointF startMouse, QPointF mouse)
{
    // Example: start origin (200,40), press at (210,50) and mouse at (260.5,49.5) give
    // (250.5,39.5), which rounds to (251,40).
    const QPointF p = startOrigin + (mouse - startMouse);
    // std::round rounds halves away from zero.
    return QPoint(int(std::round(p.x())), int(std::round(p.y())));
}

SnapTarget evaluateSnap(QRectF frame, QRectF workArea, bool startedCollapsed, SnapEdge startedEdge)
{
    // Both gaps are positive while the frame lies inside the work area, and they shrink as it
    // nears an edge.
    const qreal topGap = frame.top() - workArea.top();
    const qreal bottomGap = workArea.bottom() - frame.bottom();

    SnapEdge edge = SnapEdge::None;
    if (startedCollapsed) {
        // A drag that began collapsed snaps back only when dropped within 1 px of the edge it
        // left. Being near the other edge does not snap it there.
        if (startedEdge == SnapEdge::Top && topGap <= 1)
            edge = SnapEdge::Top;
        else if (startedEdge == SnapEdge::Bottom && bottomGap <= 1)
            edge = SnapEdge::Bottom;
    } else if (topGap < kSnapDistance) {
        // Top is tested first, so a frame within 50 px of both edges snaps to the top.
        edge = SnapEdge::Top;
    } else if (bottomGap < kSnapDistance) {
        edge = SnapEdge::Bottom;
    }

    switch (edge) {
    case SnapEdge::Top:
        // The panel's top goes kBarMargin above the work area so that the drawn capsule touches
        // the edge. A work area whose top is 0 gives y = -8.
        return {true, SnapEdge::Top, workArea.top() - kBarMargin};
    case SnapEdge::Bottom:
        // Example: work area bottom 1000 and frame height 60 give y = 1000 - 60 + 8 = 948.
        return {true, SnapEdge::Bottom, workArea.bottom() - frame.height() + kBarMargin};
    case SnapEdge::None:
        break;
    }
    // Without a snap the panel keeps its current top.
    return {false, SnapEdge::None, frame.top()};
}

QString edgeCapsulePath(SnapEdge edge, qreal width, qreal height)
{
    const qreal w = std::max<qreal>(width, 0);
    const qreal h = std::max<qreal>(height, 0);
    // r is half the shorter side, so a 200 × 40 bar gets a radius of 20.
    const qreal r = std::min(h, w) / 2;
    const auto n = [](qreal v) { return QString::number(v, 'g', 6); };
    // Quarter and half arcs of radius r; y grows downwards, so sweep 1 turns clockwise on screen.
    const QString clockwise = QStringLiteral(" A %1 %1 0 0 1 ").arg(n(r));
    const QString counterClockwise = QStringLiteral(" A %1 %1 0 0 0 ").arg(n(r));
    switch (edge) {
    case SnapEdge::Top:
        // Starts at the top-left corner and runs along the square top edge and down the right
        // side. The two bottom corners are arcs.
        return QStringLiteral("M 0 0 L %1 0 L %1 %2").arg(n(w), n(h - r)) + clockwise +
               QStringLiteral("%1 %2 L %3 %2").arg(n(w - r), n(h), n(r)) + clockwise +
               QStringLiteral("0 %1 Z").arg(n(h - r));
    case SnapEdge::Bottom:
        // Starts at the bottom-left corner and runs along the square bottom edge and up the right
        // side. The two top corners are arcs.
        return QStringLiteral("M 0 %2 L %1 %2 L %1 %3").arg(n(w), n(h), n(r)) + counterClockwise +
               QStringLiteral("%1 0 L %2 0").arg(n(w - r), n(r)) + counterClockwise +
               QStringLiteral("0 %1 Z").arg(n(r));
    case SnapEdge::None:
        break;
    }
    // Free bar: straight top and bottom edges, with an arc at each end joining them.
    return QStringLiteral("M %1 0 L %2 0").arg(n(r), n(w - r)) + clockwise +
           QStringLiteral("%1 %2 L %3 %2").arg(n(w - r), n(h), n(r)) + clockwise +
           QStringLiteral("%1 0 Z").arg(n(r));
}

QPointF dialogPosition(QRectF owner, QSizeF size, QRectF workArea, qreal gap)
{
    qreal x = owner.center().x() - size.width() / 2;
    qreal y = owner.bottom() + gap;
    // The dialog moves above only when it overflows below and fits above. Otherwise it stays below
    // and the clamp pulls it up.
    if (y + size.height() > workArea.bottom() && owner.top() - gap - size.height() >= workArea.top())
        y = owner.top() - gap - size.height();
    // The max keeps the clamp's bounds ordered when the dialog is wider than the work area; the
    // dialog then sits at the left edge. Example: a work area from 0 to 1000 and a dialog 300 wide
    // clamp x into 0..700.
    x = std::clamp(x, workArea.left(), std::max(workArea.left(), workArea.right() - size.width()));
    y = std::clamp(y, workArea.top(), std::max(workArea.top(), workArea.bottom() - size.height()));
    return {x, y};
}

} // namespace velnor
