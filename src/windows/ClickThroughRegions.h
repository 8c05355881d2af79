// The rectangles through which the content of a click-through panel takes the mouse: interactive areas
// (clicks and scrolls) and scroll-only areas (scrolls; clicks are handed to the window underneath).
// Window coordinates, top-left origin, device-independent pixels.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

namespace velnor {

class ClickThroughRegions {
public:
    QList<QRectF> interactiveRects;
    QList<QRectF> scrollOnlyRects;

    bool interactiveHit(QPointF p) const { return anyContains(interactiveRects, p); }
    bool scrollOnlyHit(QPointF p) const { return anyContains(scrollOnlyRects, p); }

    // A point on the left or top edge is inside, on the right or bottom edge outside.
    static bool contains(const QRectF& r, QPointF p);

private:
    static bool anyContains(const QList<QRectF>& rects, QPointF p);
};

} // namespace velnor
