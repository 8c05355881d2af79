// The application's hotkey table, in order (first match wins). Ctrl, Alt and Shift are the keys held here.
#pragma once

#include "windows/HotkeyManager.h"

#include <QPoint>
#include <QRect>
#include <QSize>

namespace velnor {

class PanelManager;

struct HotkeyHandlers {
    std::function<void()> solveFromScreenshot; // Ctrl+Shift+H
    std::function<void()> solveFromTranscript; // Ctrl+Shift+Return
    std::function<void()> toggleWorkspace;     // Ctrl+Shift+B
};

// The step by which Ctrl+Shift+arrow moves the workspace panel.
inline constexpr int workspaceMoveStep = 200;

// The eleven rows: the three handlers, the workspace moves (Ctrl+Shift+arrows, through panels) and the named
// notifications on Alt+1, Alt+2, Alt+Up and Alt+Down.
QList<HotkeyManager::Action> hotkeyTable(const HotkeyHandlers& handlers, PanelManager& panels);

// How much of the workspace a move keeps inside the screen's work area: its top row (the tabs) and a piece
// of its width, enough to see it and move it back.
inline constexpr int workspaceKeptWidth = 160;
inline constexpr int workspaceKeptHeight = 60;

// Moves the panel registered as "workspace", visible or not, by (dx, dy) in Qt's coordinates, as far as
// its top stays on the primary screen's work area (see keptOnScreen). Nothing happens when no workspace is
// registered.
void moveWorkspace(PanelManager& panels, int dx, int dy);

// Where a panel of that size wanted at `wanted` goes so that its top edge lies inside area and at least the
// kept width and height of it show there.
QPoint keptOnScreen(QPoint wanted, QSize size, const QRect& area);

} // namespace velnor
