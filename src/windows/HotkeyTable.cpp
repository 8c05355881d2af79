/*
 * Builds the hotkey table from the caller's handlers plus workspace moves and named notifications,
 * and clamps moves so the workspace stays reachable on screen.
 */
#include "windows/HotkeyTable.h"

#include "windows/HotkeyNotifications.h"
#include "windows/PanelManager.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <algorithm>

namespace velnor {

void moveWorkspace(PanelManager& panels, int dx, int dy)
{
    FloatingPanel* workspace = panels.panel(QStringLiteral("workspace"));
    if (!workspace)
        return;
    QPoint to = workspace->position() + QPoint(dx, dy);
    // Without a primary screen the move is not clamped.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        to = keptOnScreen(to, workspace->size(), screen->availableGeometry());
    workspace->setPosition(to);
}

QPoint keptOnScreen(QPoint wanted, QSize size, const QRect& area)
{
    const int keptWidth = std::min(workspaceKeptWidth, size.width());
    const int keptHeight = std::min(workspaceKeptHeight, size.height());
    // Example: an 800×600 panel on a 1920×1080 area at the origin may go from x -640 to 1760 and y
    // 0 to 1020, so 160 pixels of width and the top 60 stay visible.
    const int left = area.x() - (size.width() - keptWidth);
    // std::max keeps each upper bound at or above the lower one, which std::clamp needs when the
    // area is smaller than the kept part.
    const int right = std::max(left, area.x() + area.width() - keptWidth);
    const int top = area.y();
    const int bottom = std::max(top, area.y() + area.height() - keptHeight);
    return {std::clamp(wanted.x(), left, right), std::clamp(wanted.y(), top, bottom)};
}

QList<HotkeyManager::Action> hotkeyTable(const HotkeyHandlers& handlers, PanelManager& panels)
{
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // The QPointer lets a move row that outlives the manager do nothing instead of using a deleted
    // object.
    QPointer<PanelManager> manager(&panels);
    auto move = [manager](int dx, int dy) {
        return [manager, dx, dy] {
            if (manager)
                moveWorkspace(*manager, dx, dy);
        };
    };
    auto notify = [](const char* name) {
        // Each name is a string literal, so the captured pointer stays valid for the whole run.
        return [name] { HotkeyNotifications::instance().post(QString::fromLatin1(name)); };
    };
    const int step = workspaceMoveStep;
    return {
        {Qt::Key_H, ctrlShift, handlers.solveFromScreenshot},
        {Qt::Key_Return, ctrlShift, handlers.solveFromTranscript},
        {Qt::Key_B, ctrlShift, handlers.toggleWorkspace},
        {Qt::Key_Left, ctrlShift, move(-step, 0)},
        {Qt::Key_Right, ctrlShift, move(step, 0)},
        {Qt::Key_Up, ctrlShift, move(0, -step)}, // up is towards smaller y here
        {Qt::Key_Down, ctrlShift, move(0, step)},
        {Qt::Key_1, Qt::AltModifier, notify("toggleTranscript")},
        {Qt::Key_2, Qt::AltModifier, notify("toggleQA")},
        {Qt::Key_Up, Qt::AltModifier, notify("selectPreviousQuestion")},
        {Qt::Key_Down, Qt::AltModifier, notify("selectNextQuestion")},
    };
}

} // namespace velnor
