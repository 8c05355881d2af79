// The workspace's shapes as plain functions: the corner radii of a transcript bubble, a rectangle with four
// corner radii as SVG path data, and the height of the question list.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace velnor {

// Top left, top right, bottom right, bottom left: the corner near the speaker's side is the sharp one.
QList<qreal> bubbleCornerRadii(bool isMic, bool useLargeRadius);

// A w × h rectangle with the given corner radii (top left, top right, bottom right, bottom left), each
// limited to half the shorter side.
QString roundedRectPath(qreal width, qreal height, const QList<qreal>& radii);

// Rows showing in the question list: whole rows with their spacing, plus a part of the row above.
qreal questionAreaHeight(qreal rowHeight, qreal visibleRows, qreal rowSpacing, qreal overflowRevealRows);

// The title a question row shows: a title that rows above it already have gets its count, "Title (2)", so
// that questions asked twice can be told apart.
QString numberedQuestionTitle(const QStringList& titles, int row);

} // namespace velnor
