// The application's hotkey table, in order (first match wins). Ctrl, Alt and Shift are the keys held here.
#pragma once

#include "windows/HotkeyManager.h"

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

// Moves the panel registered as "workspace", visible or not, by (dx, dy) in Qt's coordinates; it may leave
// the screen. Nothing happens when no workspace is registered.
void moveWorkspace(PanelManager& panels, int dx, int dy);

} // namespace velnor
