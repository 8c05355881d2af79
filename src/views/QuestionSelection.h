// How the workspace keeps the question selection inside the list when it shrinks, which rows it mutes, and
// the pane visibility rule (never both panes hidden).
#pragma once

namespace velnor {

// The selection after the number of entries changed: 0 for an empty list, else at most the last row.
int clampedQuestionIndex(int selectedIndex, int count);

// Whether a row of the question list is drawn muted: every row but the newest two.
bool isQuestionRowMuted(int row, int count);

struct PaneVisibility {
    bool transcript = true;
    bool qa = true;

    friend bool operator==(const PaneVisibility&, const PaneVisibility&) = default;
};

// A toggle shows a hidden pane and hides a shown one only while the other is shown.
PaneVisibility toggleTranscriptPane(PaneVisibility panes);
PaneVisibility toggleQAPane(PaneVisibility panes);

} // namespace velnor
