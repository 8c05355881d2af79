/*
 * Pure shape functions for the workspace: bubble corner radii, which roundedRectPath turns into
 * SVG path text, the question area height, and numbered titles for repeated questions.
 */
#include "views/WorkspaceRules.h"

#include <algorithm>

namespace velnor {

QList<qreal> bubbleCornerRadii(bool isMic, bool useLargeRadius)
{
    // Large bubbles use radii of 16 and 4, small ones 8 and 2. The mic bubble makes its bottom
    // right corner sharp, every other bubble its bottom left.
    const qreal round = useLargeRadius ? 16 : 8;
    const qreal sharp = useLargeRadius ? 4 : 2;
    if (isMic)
        return {round, round, sharp, round};
    return {round, round, round, sharp};
}

QString roundedRectPath(qreal width, qreal height, const QList<qreal>& radii)
{
    // Negative sizes count as zero. Each radius, with a missing one taken as 0, is clamped to half
    // the shorter side: a 40×20 rectangle allows radii of at most 10.
    const qreal w = std::max<qreal>(width, 0);
    const qreal h = std::max<qreal>(height, 0);
    const qreal limit = std::min(w, h) / 2;
    const auto r = [&](int i) { return std::clamp<qreal>(radii.value(i), 0, limit); };
    const qreal tl = r(0);
    const qreal tr = r(1);
    const qreal br = r(2);
    const qreal bl = r(3);
    const auto n = [](qreal v) { return QString::number(v, 'g', 6); };
    const auto arc = [&](qreal radius, qreal x, qreal y) {
        return QStringLiteral(" A %1 %1 0 0 1 %2 %3").arg(n(radius), n(x), n(y));
    };
    // The path runs clockwise from the top edge, and each arc ends where the next straight side
    // begins.
    return QStringLiteral("M %1 0 L %2 0").arg(n(tl), n(w - tr)) + arc(tr, w, tr) +
           QStringLiteral(" L %1 %2").arg(n(w), n(h - br)) + arc(br, w - br, h) +
           QStringLiteral(" L %1 %2").arg(n(bl), n(h)) + arc(bl, 0, h - bl) +
           QStringLiteral(" L 0 %1").arg(n(tl)) + arc(tl, tl, 0) + QStringLiteral(" Z");
}

qreal questionAreaHeight(qreal rowHeight, qreal visibleRows, qreal rowSpacing, qreal overflowRevealRows)
{
    // Example: 3 rows of 40 with a spacing of 8 and half a row revealed: 120 + 16 + 20 = 156.
    return rowHeight * visibleRows + std::max<qreal>(visibleRows - 1, 0) * rowSpacing +
           rowHeight * overflowRevealRows;
}

QString numberedQuestionTitle(const QStringList& titles, int row)
{
    if (row < 0 || row >= titles.size())
        return {};
    const QString& title = titles.at(row);
    // Only the rows above are counted: the first "A" stays "A" and the second becomes "A (2)". An
    // out-of-range row gives an empty string.
    const auto same = std::count(titles.cbegin(), titles.cbegin() + row, title);
    if (same == 0)
        return title;
    return QStringLiteral("%1 (%2)").arg(title).arg(same + 1);
}

} // namespace velnor
