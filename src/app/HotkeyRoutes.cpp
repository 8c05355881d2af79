#include "app/HotkeyRoutes.h"

#include "windows/HotkeyManager.h"

#include <QPointer>
#include <algorithm>

namespace velnor {

bool HotkeyRoutes::acts(Action action, Scope scope)
{
    if (!scope.signedIn)
        return false;
    switch (action) {
    case Action::toggleWorkspace:
        return true;
    case Action::screenshot:
    case Action::solve:
        return scope.sessionOpen;
    default:
        return HotkeyBindings::row(action).workspaceOnly && scope.workspaceShown;
    }
}

HotkeyRoutes::HotkeyRoutes(HotkeyBindings& bindings, HotkeyManager& manager, std::function<void(Action)> run,
                           QObject* parent)
    : QObject(parent)
    , m_bindings(bindings)
    , m_manager(manager)
    , m_run(std::move(run))
{
    connect(&bindings, &HotkeyBindings::chordsChanged, this, &HotkeyRoutes::apply);
    connect(&manager, &HotkeyManager::heldElsewhereChanged, this,
            [this] { m_bindings.setHeldElsewhere(m_manager.heldElsewhere()); });

    // Rebinding: the table asks for the next chord, the desktop's recorder takes the keyboard for it.
    connect(&bindings, &HotkeyBindings::recordingRequested, this, [this] {
        if (!HotkeyManager::isProcessTrusted()) {
            m_bindings.recordingFailed(QStringLiteral("Recording keys needs an X11 session"));
        } else if (!m_manager.startRecording()) {
            m_bindings.recordingFailed(QStringLiteral("Another program holds the keyboard; try again"));
        }
    });
    connect(&bindings, &HotkeyBindings::recordingEnded, &manager, &HotkeyManager::stopRecording);
    connect(&manager, &HotkeyManager::chordPressed, this, [this](KeyChord chord) {
        const std::optional<Action> action = m_bindings.recording();
        m_bindings.recordChord(chord);
        // A chord held by this run has just been grabbed (or refused); any other is asked about now, so
        // its row can say at once that another program holds it.
        if (action && m_bindings.chord(*action) == chord && !acts(*action, m_scope))
            m_manager.isHeldElsewhere(chord);
    });
    apply();
}

void HotkeyRoutes::setScope(Scope scope)
{
    if (scope == m_scope)
        return;
    m_scope = scope;
    apply();
}

void HotkeyRoutes::checkChordsHeldElsewhere()
{
    if (!HotkeyManager::isProcessTrusted())
        return;
    for (const HotkeyBindings::Row& row : HotkeyBindings::table()) {
        const KeyChord chord = m_bindings.chord(row.action);
        if (!chord.isEmpty() && !acts(row.action, m_scope))
            m_manager.isHeldElsewhere(chord);
    }
}

void HotkeyRoutes::apply()
{
    QList<HotkeyManager::Action> rows;
    QPointer<HotkeyRoutes> self(this);
    for (const HotkeyBindings::Row& row : HotkeyBindings::table()) {
        const KeyChord chord = m_bindings.chord(row.action);
        if (chord.isEmpty() || !acts(row.action, m_scope))
            continue;
        rows.append({chord.key, chord.modifiers, [self, action = row.action] {
                         // The state may have changed between the key and now.
                         if (self && acts(action, self->m_scope) && self->m_run)
                             self->m_run(action);
                     }});
    }
    m_manager.setActions(std::move(rows));
}

QPoint keptOnScreen(QPoint wanted, QSize size, const QRect& area)
{
    const int keptWidth = std::min(workspaceKeptWidth, size.width());
    const int keptHeight = std::min(workspaceKeptHeight, size.height());
    const int left = area.x() - (size.width() - keptWidth);
    const int right = std::max(left, area.x() + area.width() - keptWidth);
    const int top = area.y();
    const int bottom = std::max(top, area.y() + area.height() - keptHeight);
    return {std::clamp(wanted.x(), left, right), std::clamp(wanted.y(), top, bottom)};
}

} // namespace velnor
