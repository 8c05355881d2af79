// The control bar's rules as plain functions: which button style fits the bar's width, the session timer's
// text, where a dragged bar goes, and whether a drop snaps it to an edge.
#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velnor {

namespace ControlBarLayout {
Q_NAMESPACE
QML_ELEMENT

// How much a feature button shows: label and key caps, label only, or label and the last key cap.
enum class Style { Full, LabelOnly, Compact };
Q_ENUM_NS(Style)
// The screen edge the bar is snapped to.
enum class SnapEdge { None, Top, Bottom };
Q_ENUM_NS(SnapEdge)
// The session's recording state as QML names it (same values as RecordingState).
enum class SessionPhase { Idle, Recording, Paused };
Q_ENUM_NS(SessionPhase)
} // namespace ControlBarLayout

using FeatureButtonStyle = ControlBarLayout::Style;
using SnapEdge = ControlBarLayout::SnapEdge;

// The width the bar assumes before it has measured itself.
inline constexpr qreal kInitialAvailableWidth = 1200;
// The room between the bar and a dialog it opens.
inline constexpr qreal kDialogGap = 8;
// A drop closer than this to an edge of the work area snaps the bar to it.
inline constexpr qreal kSnapDistance = 50;
// How far a drag must go before it moves the bar.
inline constexpr qreal kDragThreshold = 5;
// The transparent margin around the drawn bar: a snapped panel sits this far past the edge so that the
// drawn capsule touches it.
inline constexpr qreal kBarMargin = 8;

// Full from 1080 up, label-only from 860 up, else compact.
FeatureButtonStyle featureButtonStyle(qreal availableWidth);

// "HH:MM:SS" of a number of seconds; the hours take as many digits as they need.
QString sessionTimerText(qint64 seconds);

// The panel's origin during a drag: where it began plus how far the mouse has moved, each coordinate
// rounded half away from zero.
QPoint dragOrigin(QPointF startOrigin, QPointF startMouse, QPointF mouse);

struct SnapTarget {
    bool collapsed = false;
    SnapEdge edge = SnapEdge::None;
    qreal y = 0; // the panel's new top in screen coordinates (y grows downwards)

    friend bool operator==(const SnapTarget&, const SnapTarget&) = default;
};

// Where a dropped bar goes. frame is the panel's frame and workArea the screen's available geometry, both in
// Qt's screen coordinates. A drag that began on a collapsed bar only returns to the edge it left, and only
// when let go still touching it; any other drag snaps to an edge it is dropped near, the top first.
SnapTarget evaluateSnap(QRectF frame, QRectF workArea, bool startedCollapsed, SnapEdge startedEdge);

// The outline of the bar's background as SVG path data in a w × h rectangle: a capsule when free; against an
// edge, square corners on that edge and corners of radius h / 2 on the other.
QString edgeCapsulePath(SnapEdge edge, qreal width, qreal height);

// Where a dialog of the bar opens: centred below its owner, gap apart; above it where the work area has no
// room below; always inside the work area, so that it covers the owner only on a screen too small for both.
QPointF dialogPosition(QRectF owner, QSizeF size, QRectF workArea, qreal gap);

} // namespace velnor
