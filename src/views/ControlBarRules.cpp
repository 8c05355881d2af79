#include "views/ControlBarRules.h"

#include <cmath>

namespace velnor {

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
    const qint64 s = std::max<qint64>(seconds, 0);
    return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

QPoint dragOrigin(QPointF startOrigin, QPointF startMouse, QPointF mouse)
{
    const QPointF p = startOrigin + (mouse - startMouse);
    // std::round rounds halves away from zero.
    return QPoint(int(std::round(p.x())), int(std::round(p.y())));
}

SnapTarget evaluateSnap(QRectF frame, QRectF workArea, bool startedCollapsed, SnapEdge startedEdge)
{
    const qreal topGap = frame.top() - workArea.top();
    const qreal bottomGap = workArea.bottom() - frame.bottom();

    SnapEdge edge = SnapEdge::None;
    if (startedCollapsed) {
        if (startedEdge == SnapEdge::Top && topGap <= 1)
            edge = SnapEdge::Top;
        else if (startedEdge == SnapEdge::Bottom && bottomGap <= 1)
            edge = SnapEdge::Bottom;
    } else if (topGap < kSnapDistance) {
        edge = SnapEdge::Top;
    } else if (bottomGap < kSnapDistance) {
        edge = SnapEdge::Bottom;
    }

    switch (edge) {
    case SnapEdge::Top:
        return {true, SnapEdge::Top, workArea.top() - kBarMargin};
    case SnapEdge::Bottom:
        return {true, SnapEdge::Bottom, workArea.bottom() - frame.height() + kBarMargin};
    case SnapEdge::None:
        break;
    }
    return {false, SnapEdge::None, frame.top()};
}

} // namespace velnor
