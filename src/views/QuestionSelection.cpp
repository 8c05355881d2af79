/*
 * Rules for selecting questions and showing panes: clamps a selected question index, mutes all but
 * the last two rows, and toggles panes so that at least one stays visible.
 */
#include "views/QuestionSelection.h"

#include <algorithm>

namespace velnor {

int clampedQuestionIndex(int selectedIndex, int count)
{
    if (count <= 0)
        return 0;
    // Only the top end is clamped. Example: index 7 with 5 questions gives 4.
    return std::min(count - 1, selectedIndex);
}

bool isQuestionRowMuted(int row, int count)
{
    // With 5 rows, rows 0 to 2 are muted and rows 3 and 4 are not.
    return row < count - 2;
}

PaneVisibility toggleTranscriptPane(PaneVisibility panes)
{
    // Hiding a pane is refused while the other pane is hidden, so both are never off at once.
    if (!panes.transcript)
        panes.transcript = true;
    else if (panes.qa)
        panes.transcript = false;
    return panes;
}

PaneVisibility toggleQAPane(PaneVisibility panes)
{
    if (!panes.qa)
        panes.qa = true;
    else if (panes.transcript)
        panes.qa = false;
    return panes;
}

} // namespace velnor
