/*
 * Decides which hotkey actions are live for the current Scope and delivers their presses to the
 * run callback. Presses arrive through one of two paths: key grabs registered with HotkeyManager,
 * or, once useDesktopShortcuts has handed over a portal, shortcut sessions bound with the desktop.
 * A change of scope or of the table's chords re-runs apply, which rebuilds the grabs or asks the
 * desktop for a new binding. Desktop bindings go out one at a time, and a change that arrives
 * meanwhile is queued. keptOnScreen clamps a panel position for the workspace move hotkeys.
 */
#include "app/HotkeyRoutes.h"

#include "core/LogCategories.h"
#include "platform/linux/DesktopPortal.h"
#include "windows/HotkeyManager.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <algorithm>

namespace velnor {

// Signed out, every action is refused. Signed in, the workspace toggle always acts. Screenshot and
// solve also need an open session. Any other action acts only if its table row is workspace-only
// and the workspace shows, so a row that is not workspace-only never acts.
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
    connect(&bindings, &HotkeyBindings::chordsChanged, this, [this] {
        // With the desktop, the binding is forced even when the set of ids is unchanged, because
        // the preferred triggers differ.
        if (m_portal)
            bindWithDesktop(true);
        else
            apply();
    });
    connect(&manager, &HotkeyManager::heldElsewhereChanged, this,
            [this] { m_bindings.setHeldElsewhere(m_manager.heldElsewhere()); });

    // Rebinding: the table asks for the next chord, the desktop's recorder takes the keyboard for it.
    connect(&bindings, &HotkeyBindings::recordingRequested, this, [this] {
        if (m_portal) {
            m_bindings.recordingFailed(tr("The desktop keeps this shortcut: change it in its settings"));
        } else if (!HotkeyManager::canGrabKeys()) {
            m_bindings.recordingFailed(tr("Recording keys needs an X11 session"));
        } else if (!m_manager.startRecording()) {
            m_bindings.recordingFailed(tr("Another program holds the keyboard; try again"));
        }
    });
    connect(&bindings, &HotkeyBindings::recordingEnded, &manager, &HotkeyManager::stopRecording);
    connect(&manager, &HotkeyManager::chordPressed, this, [this](KeyChord chord) {
        // The action being recorded is read before recordChord is handed the chord.
        const std::optional<Action> action = m_bindings.recording();
        m_bindings.recordChord(chord);
        // A chord held by this run has just been grabbed (or refused); any other is asked about now, so
        // its row can say at once that another program holds it.
        if (action && m_bindings.chord(*action) == chord && !acts(*action, m_scope))
            m_manager.isHeldElsewhere(chord);
    });
    apply();
}

HotkeyRoutes::~HotkeyRoutes() = default;

void HotkeyRoutes::setScope(Scope scope)
{
    // An unchanged scope returns early, so repeated calls neither regrab keys nor rebind with the
    // desktop.
    if (scope == m_scope)
        return;
    m_scope = scope;
    apply();
}

void HotkeyRoutes::checkChordsHeldElsewhere()
{
    if (!HotkeyManager::canGrabKeys())
        return;
    for (const HotkeyBindings::Row& row : HotkeyBindings::table()) {
        const KeyChord chord = m_bindings.chord(row.action);
        // Chords that act are grabbed by this process, so only the others are checked.
        if (!chord.isEmpty() && !acts(row.action, m_scope))
            m_manager.isHeldElsewhere(chord);
    }
}

void HotkeyRoutes::apply()
{
    // The desktop holds the bound shortcuts: nothing is grabbed here.
    if (m_portal) {
        // Empty grabs, so no key goes through both paths.
        m_manager.setActions({});
        bindWithDesktop(false);
        return;
    }
    QList<HotkeyManager::Action> rows;
    // The callback lives inside HotkeyManager, so a QPointer makes a press after this object is
    // gone do nothing.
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

QString HotkeyRoutes::desktopTrigger(KeyChord chord)
{
    if (chord.isEmpty())
        return {};
    QStringList parts;
    // Modifiers always come out in the order CTRL, ALT, SHIFT, LOGO, whatever order they were
    // pressed in; for example, Ctrl+Shift+Page Down gives "CTRL+SHIFT+Page_Down".
    if (chord.modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (chord.modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (chord.modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (chord.modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    // The key by its key symbol's name.
    static const QHash<Qt::Key, QString> names{
        {Qt::Key_Escape, QStringLiteral("Escape")},      {Qt::Key_Delete, QStringLiteral("Delete")},
        {Qt::Key_Insert, QStringLiteral("Insert")},      {Qt::Key_PageUp, QStringLiteral("Page_Up")},
        {Qt::Key_PageDown, QStringLiteral("Page_Down")}, {Qt::Key_Backspace, QStringLiteral("BackSpace")},
        {Qt::Key_Space, QStringLiteral("space")},
    };
    QString key = names.value(chord.key);
    if (key.isEmpty()) {
        key = KeyChord{chord.key, {}}.portableText();
        // Letter keys are written in lower case.
        if (chord.key >= Qt::Key_A && chord.key <= Qt::Key_Z)
            key = key.toLower();
    }
    parts << key;
    return parts.join(u'+');
}

void HotkeyRoutes::useDesktopShortcuts(std::unique_ptr<portal::GlobalShortcuts> shortcuts)
{
    m_portal = std::move(shortcuts);
    // The table is told first, so its rows are in desktop mode before apply runs.
    m_bindings.setDesktopManaged(true);
    connect(m_portal.get(), &portal::GlobalShortcuts::activated, this, [this](const QString& id) {
        const std::optional<Action> action = HotkeyBindings::actionOf(id);
        qCDebug(lcHotkeyManager, "Desktop shortcut %s pressed", qPrintable(id));
        // Scope is checked again at press time, because the desktop may activate a shortcut bound
        // under an older scope.
        if (action && acts(*action, m_scope) && m_run)
            m_run(*action);
    });
    connect(m_portal.get(), &portal::GlobalShortcuts::shortcutsChanged, this,
            [this](const portal::Shortcuts& shortcuts) {
                QList<std::pair<QString, QString>> triggers;
                for (const portal::Shortcut& s : shortcuts)
                    triggers.append({s.id, s.triggerDescription()});
                showDesktopTriggers(triggers);
            });
    apply();
}

// Only what can act is bound, as on X11: the desktop holds a session's keys until it is closed. One binding
// at a time (a session replaces the last); a change meanwhile is bound once the answer is in.
void HotkeyRoutes::bindWithDesktop(bool chordsChanged)
{
    QStringList ids;
    portal::Shortcuts shortcuts;
    for (const HotkeyBindings::Row& row : HotkeyBindings::table()) {
        if (!acts(row.action, m_scope))
            continue;
        QVariantMap options{{QStringLiteral("description"), HotkeyBindings::labelText(row.action)}};
        const QString trigger = desktopTrigger(m_bindings.chord(row.action));
        if (!trigger.isEmpty())
            options.insert(QStringLiteral("preferred_trigger"), trigger);
        shortcuts.append({row.id, options});
        ids << row.id;
    }
    // Unless the chords changed, the same set of ids as the last binding needs no new session.
    if (!chordsChanged && m_desktopBound && *m_desktopBound == ids)
        return;
    if (m_bindingInFlight) {
        // Only one bind request is out at a time; the latest wish is redone in full once the
        // answer arrives, with the chords treated as changed.
        m_rebindPending = true;
        return;
    }
    // The ids are recorded before the answer arrives, so an identical request made meanwhile
    // returns early above.
    m_desktopBound = ids;
    if (shortcuts.isEmpty()) {
        // No action can act, so the desktop session is closed, which lets its keys go.
        // m_desktopBound becomes an empty list, so repeated empty scopes do nothing.
        m_portal->close();
        qCInfo(lcHotkeyManager, "Hotkeys bound by the desktop: none");
        return;
    }
    m_bindingInFlight = true;
    QCoro::connect(m_portal->bind(shortcuts), this,
                   [this](const Expected<portal::Shortcuts, QString>& bound) {
                       m_bindingInFlight = false;
                       if (!bound) {
                           qCCritical(lcHotkeyManager, "The desktop did not bind the hotkeys: %s",
                                      qUtf8Printable(bound.error()));
                           m_desktopBound.reset(); // the next change asks again
                       } else {
                           QList<std::pair<QString, QString>> triggers;
                           QStringList said;
                           for (const portal::Shortcut& s : *bound) {
                               triggers.append({s.id, s.triggerDescription()});
                               said << s.id + u'=' + s.triggerDescription();
                           }
                           qCInfo(lcHotkeyManager, "Hotkeys bound by the desktop: %s",
                                  said.isEmpty() ? "none" : qUtf8Printable(said.join(QStringLiteral(", "))));
                           showDesktopTriggers(triggers);
                       }
                       if (std::exchange(m_rebindPending, false))
                           bindWithDesktop(true);
                   });
}

// What the desktop said of each shortcut it was given is kept; the others show the table's chord.
void HotkeyRoutes::showDesktopTriggers(const QList<std::pair<QString, QString>>& idsAndTriggers)
{
    for (const auto& [id, trigger] : idsAndTriggers) {
        // Ids that map to no action are skipped. Entries for actions absent from this list keep
        // their earlier trigger, because m_desktopTriggers only grows.
        if (const std::optional<Action> action = HotkeyBindings::actionOf(id))
            m_desktopTriggers.insert(*action, trigger);
    }
    m_bindings.setDesktopTriggers(m_desktopTriggers);
}

QPoint keptOnScreen(QPoint wanted, QSize size, const QRect& area)
{
    // Worked example: area (0,0,1920,1080) and size 1000x500 give kept 160x60, x in [-840,1760]
    // and y in [0,1020], so wanted (2000,-50) becomes (1760,0). A panel narrower than 160 must
    // stay wholly inside horizontally.
    const int keptWidth = std::min(workspaceKeptWidth, size.width());
    const int keptHeight = std::min(workspaceKeptHeight, size.height());
    const int left = area.x() - (size.width() - keptWidth);
    // The max keeps the range valid when the area is smaller than the kept part.
    const int right = std::max(left, area.x() + area.width() - keptWidth);
    const int top = area.y();
    const int bottom = std::max(top, area.y() + area.height() - keptHeight);
    return {std::clamp(wanted.x(), left, right), std::clamp(wanted.y(), top, bottom)};
}

} // namespace velnor
