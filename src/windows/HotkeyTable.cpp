#include "windows/HotkeyTable.h"

#include "windows/HotkeyNotifications.h"
#include "windows/PanelManager.h"

#include <QPointer>

namespace velnor {

void moveWorkspace(PanelManager& panels, int dx, int dy)
{
    if (FloatingPanel* workspace = panels.panel(QStringLiteral("workspace")))
        workspace->setPosition(workspace->position() + QPoint(dx, dy));
}

QList<HotkeyManager::Action> hotkeyTable(const HotkeyHandlers& handlers, PanelManager& panels)
{
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    QPointer<PanelManager> manager(&panels);
    auto move = [manager](int dx, int dy) {
        return [manager, dx, dy] {
            if (manager)
                moveWorkspace(*manager, dx, dy);
        };
    };
    auto notify = [](const char* name) {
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
