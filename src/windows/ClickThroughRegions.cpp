/*
 * Hit-tests points against the region lists of a click-through panel.
 */
#include "windows/ClickThroughRegions.h"

namespace velnor {

bool ClickThroughRegions::contains(const QRectF& r, QPointF p)
{
    // The rectangle is normalised first, so one with a negative width still hits. With half-open
    // edges, two touching rectangles never both claim a point on their shared edge.
    const QRectF n = r.normalized();
    return p.x() >= n.left() && p.x() < n.right() && p.y() >= n.top() && p.y() < n.bottom();
}

bool ClickThroughRegions::anyContains(const QList<QRectF>& rects, QPointF p)
{
    for (const QRectF& r : rects) {
        if (contains(r, p))
            return true;
    }
    return false;
}

} // namespace velnor
