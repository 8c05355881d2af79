// Where each hotkey goes, and when it is held: the table's chords reach the desktop's key grabs only while
// their action can do something. Signed out nothing is held; signed in, showing and hiding the workspace;
// with a session open (recording or paused), the two answer actions as well; and the workspace's own rows
// (moving it, its panes, the question selection) only while it shows. Also carries rebinding between the
// table and the desktop's recorder. Main thread only.
#pragma once

#include "config/HotkeyBindings.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <functional>
#include <memory>

namespace velnor {

class HotkeyManager;
namespace portal {
class GlobalShortcuts;
}

class HotkeyRoutes : public QObject {
    Q_OBJECT

public:
    using Action = HotkeyBindings::Action;

    struct Scope {
        bool signedIn = false;
        bool sessionOpen = false;
        bool workspaceShown = false;

        friend bool operator==(const Scope&, const Scope&) = default;
    };

    // Whether the action can act in that state, and so is held.
    static bool acts(Action action, Scope scope);

    // run performs an action; it is called on the main thread after the key event.
    HotkeyRoutes(HotkeyBindings& bindings, HotkeyManager& manager, std::function<void(Action)> run,
                 QObject* parent = nullptr);
    ~HotkeyRoutes() override;

    void setScope(Scope scope);
    Scope scope() const { return m_scope; }

    // Asks the desktop about every chord of the table that is not held now, so that the rows of the ones
    // another program holds say so (Settings does this when it opens).
    void checkChordsHeldElsewhere();

    // In a Wayland session with a shortcuts service: the actions that can act are bound with the desktop
    // (the table's chords as the preferred triggers) instead of grabbed, in a new session whenever that set
    // or the table changes (closing the last lets its keys go), and their presses come back as activations;
    // the desktop keeps the triggers, which the table then shows.
    void useDesktopShortcuts(std::unique_ptr<portal::GlobalShortcuts> shortcuts);
    bool usesDesktopShortcuts() const { return m_portal != nullptr; }

    // A chord as the desktop's shortcuts service writes a trigger ("CTRL+SHIFT+Return").
    static QString desktopTrigger(KeyChord chord);

private:
    void apply();
    void bindWithDesktop(bool chordsChanged);
    void showDesktopTriggers(const QList<std::pair<QString, QString>>& idsAndTriggers);

    HotkeyBindings& m_bindings;
    HotkeyManager& m_manager;
    std::function<void(Action)> m_run;
    Scope m_scope;
    std::unique_ptr<portal::GlobalShortcuts> m_portal;
    // The actions bound with the desktop last (by id), whether a binding is on its way, and whether another
    // is wanted once it is in.
    std::optional<QStringList> m_desktopBound;
    bool m_bindingInFlight = false;
    bool m_rebindPending = false;
    QHash<Action, QString> m_desktopTriggers;
};

// The step by which the move hotkeys move the workspace panel.
inline constexpr int workspaceMoveStep = 200;

// How much of the workspace a move keeps inside the screen's work area: its top row (the tabs) and a piece
// of its width, enough to see it and move it back.
inline constexpr int workspaceKeptWidth = 160;
inline constexpr int workspaceKeptHeight = 60;

// Where a panel of that size wanted at `wanted` goes so that its top edge lies inside area and at least the
// kept width and height of it show there.
QPoint keptOnScreen(QPoint wanted, QSize size, const QRect& area);

} // namespace velnor
