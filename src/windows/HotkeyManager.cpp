/*
 * Runs global hotkeys by two paths that share one table. On an X11 platform, start grabs each
 * row's key combinations on the server, and nativeEventFilter runs the row that a grabbed press
 * maps to. A process-wide Qt event filter runs rows for presses that reach Velnor's own windows.
 * regrab keeps m_grabs, a map from packed keycode and modifier state to row, equal to what the
 * server granted, and records in m_heldElsewhere the chords it was refused. Recording takes the
 * whole keyboard and routes the next non-modifier press to chordPressed instead of the table.
 */
#include "windows/HotkeyManager.h"

#include "core/LogCategories.h"
#include "platform/DesktopSession.h"
#include "windows/X11.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcessEnvironment>
#include <QWindow>
#include <algorithm>
#include <xcb/xcb.h>

namespace velnor {

namespace {

// Only these four count when matching; any other flag Qt reports with a press, such as the keypad
// flag, is ignored.
constexpr Qt::KeyboardModifiers matchedModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// Packs a grab into one hash key, keycode in the high half: keycode 43 with state 0x5 gives
// 0x2B0005. The destructor, regrab and the filters all unpack or look up with this layout.
uint32_t grabKey(uint8_t keycode, uint16_t state)
{
    return uint32_t(keycode) << 16 | state;
}

} // namespace

HotkeyManager::HotkeyManager(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<KeyChord>();
}

HotkeyManager::~HotkeyManager()
{
    // A keyboard grab left by an unfinished recording is released before the key grabs.
    if (m_recording)
        x11::ungrabKeyboard();
    QList<x11::KeyGrab> held;
    for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it)
        held.append({uint8_t(it.key() >> 16), uint16_t(it.key() & 0xffff)});
    // Nothing is released once the application object is gone, and the filters are removed only if
    // start installed them.
    if (QCoreApplication::instance())
        x11::ungrabKeys(held);
    if (m_started && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

HotkeyManager& HotkeyManager::shared()
{
    static HotkeyManager* instance = new HotkeyManager;
    return *instance;
}

bool HotkeyManager::canGrabKeys()
{
    // Decided by Qt's platform plugin alone, so a Wayland session running Velnor through XWayland
    // still answers true.
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

int HotkeyManager::match(const QList<Action>& actions, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // Rows are tried in order, so of two rows with one chord the earlier always wins. Example:
    // Ctrl+Alt+Left matches neither Ctrl+Shift+Left nor Alt+Left, because Control|Alt equals
    // neither modifier set.
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const Action& a = actions[i];
        // Exactly the row's modifiers: a longer chord (Ctrl+Alt+Shift+Left beside Ctrl+Shift+Left) is
        // another application's.
        if (a.key == key && a.key != Qt::Key_unknown &&
            (modifiers & matchedModifiers) == (a.modifiers & matchedModifiers))
            return int(i);
    }
    return -1;
}

void HotkeyManager::start()
{
    // Repeated calls, and calls before the application object exists, do nothing; the Qt key
    // filter goes in even where key grabs are impossible, so focused Velnor windows still answer.
    if (m_started || !QCoreApplication::instance())
        return;
    m_started = true;
    QCoreApplication::instance()->installEventFilter(this);

    const bool trusted = canGrabKeys();
    const bool waylandSession =
        DesktopEnvironment::from(QProcessEnvironment::systemEnvironment()).isWaylandSession();
    if (trusted && waylandSession) {
        qCInfo(lcHotkeyManager, "Global key access trusted = 1 (X11 key grabs through XWayland: only keys "
                                "typed into X11 windows reach them in this Wayland session)");
    } else {
        qCInfo(lcHotkeyManager, "Global key access trusted = %d (X11 key grabs need no permission)", trusted);
    }
    if (!trusted) {
        qCCritical(
            lcHotkeyManager,
            "Key grabs not attempted — global hotkeys need an X11 session and this one runs on \"%s\"; "
            "hotkeys work only while a Velnor window has the keyboard focus",
            qPrintable(QGuiApplication::platformName()));
        return;
    }
    m_grabbing = true;
    // Read once here from the server's modifier mapping and reused by every later grab and lookup.
    m_masks = x11::modifierMasks();
    // Lock bits stay in the mask because each chord is also grabbed with each lock state; other
    // bits, such as held mouse buttons, are dropped before a lookup.
    m_relevantState =
        m_masks.shift | m_masks.control | m_masks.alt | m_masks.super | m_masks.lock | m_masks.numLock;
    QCoreApplication::instance()->installNativeEventFilter(this);
    regrab();
}

void HotkeyManager::setActions(QList<Action> actions)
{
    m_actions = std::move(actions);
    if (m_grabbing)
        regrab();
}

// X11 matches modifiers exactly, and so do the rows: each is grabbed with exactly its modifiers, once for
// every state of the lock keys (Caps Lock, Num Lock), which change nothing. Longer chords are never taken:
// the applications the user types in keep them.
QList<x11::KeyGrab> HotkeyManager::combinationsOf(KeyChord chord) const
{
    QList<x11::KeyGrab> combinations;
    const uint16_t locks[] = {m_masks.lock, m_masks.numLock};
    const uint16_t required = m_masks.of(chord.modifiers);
    for (uint8_t keycode : x11::keycodesFor(x11::keysymFor(chord.key))) {
        // Bits 0 and 1 of lockSubset choose Caps Lock and Num Lock, giving four states per
        // keycode: a keysym on two keycodes yields eight grabs, one on no keycode an empty list.
        for (int lockSubset = 0; lockSubset < 4; ++lockSubset) {
            uint16_t state = required;
            for (int i = 0; i < 2; ++i) {
                if (lockSubset & (1 << i))
                    state |= locks[i];
            }
            combinations.append({keycode, state});
        }
    }
    return combinations;
}

// Releases what left the table and grabs what joined it; the combinations in both stay held throughout.
void HotkeyManager::regrab()
{
    // wanted maps each combination to the row match picks, the first row with that chord, so a
    // chord repeated in the table is grabbed once and runs its first row.
    QHash<uint32_t, int> wanted;
    QList<x11::KeyGrab> toGrab;
    for (qsizetype row = 0; row < m_actions.size(); ++row) {
        const KeyChord chord = m_actions[row].chord();
        if (chord.isEmpty())
            continue;
        const QList<x11::KeyGrab> combinations = combinationsOf(chord);
        if (combinations.isEmpty()) {
            qCCritical(lcHotkeyManager, "Hotkey %s has no key on this keyboard",
                       qPrintable(chord.portableText()));
            continue;
        }
        for (const x11::KeyGrab& g : combinations) {
            const uint32_t combination = grabKey(g.keycode, g.state);
            if (wanted.contains(combination))
                continue;
            // The modifiers are read back from the grabbed state, so lock bits drop out and match
            // compares only the row's four modifiers.
            wanted.insert(combination, match(m_actions, chord.key, m_masks.modifiersIn(g.state)));
            if (!m_grabs.contains(combination))
                toGrab.append(g);
        }
    }
    QList<x11::KeyGrab> toRelease;
    for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
        if (!wanted.contains(it.key()))
            toRelease.append({uint8_t(it.key() >> 16), uint16_t(it.key() & 0xffff)});
    }
    // Releases go out before new grabs; combinations both old and new are in neither list and stay
    // held without a gap.
    x11::ungrabKeys(toRelease);
    const QList<x11::KeyGrab> failed = x11::grabKeys(toGrab);

    // With and without lock keys on, a chord reads the same: each chord held elsewhere is named once.
    QSet<KeyChord> heldNow;
    for (const x11::KeyGrab& g : failed) {
        // A refused combination leaves wanted, so m_grabs afterwards holds only what the server
        // granted and the next regrab asks for it again.
        const int row = wanted.take(grabKey(g.keycode, g.state));
        // row is -1 when match finds no row for the read-back modifiers; such a refusal names no
        // chord.
        if (row >= 0)
            heldNow.insert(m_actions[row].chord());
    }
    m_grabs = wanted;

    // A newly refused chord is logged once, not on every regrab; a chord counts as grabbed again
    // only while the keyboard has a key for it, and one without a key keeps its earlier status.
    QSet<KeyChord> held = m_heldElsewhere;
    QStringList grabbedChords;
    for (const Action& a : std::as_const(m_actions)) {
        const KeyChord chord = a.chord();
        if (chord.isEmpty())
            continue;
        if (heldNow.contains(chord)) {
            if (!held.contains(chord)) {
                qCCritical(lcHotkeyManager, "Hotkey %s is held by another program; the other hotkeys work",
                           qPrintable(chord.portableText()));
            }
            held.insert(chord);
        } else if (!combinationsOf(chord).isEmpty()) {
            held.remove(chord);
            grabbedChords.append(chord.portableText());
        }
    }
    // The count is of grabbed combinations: one chord on one keycode counts 4.
    grabbedChords.removeDuplicates();
    const QString description = grabbedChords.isEmpty() ? QStringLiteral("none")
                                                        : QStringLiteral("%1 (%2 key combinations)")
                                                              .arg(grabbedChords.join(QStringLiteral(", ")))
                                                              .arg(m_grabs.size());
    if (description != m_grabbedDescription) {
        m_grabbedDescription = description;
        qCInfo(lcHotkeyManager, "Hotkeys grabbed: %s", qPrintable(description));
    }
    if (held != m_heldElsewhere) {
        m_heldElsewhere = held;
        Q_EMIT heldElsewhereChanged();
    }
}

bool HotkeyManager::isHeldElsewhere(KeyChord chord)
{
    // No chord, no X11 platform or no connection reads as not held, without asking the server.
    if (chord.isEmpty() || !canGrabKeys() || !x11::connection())
        return false;
    if (!m_grabbing) {
        // Before start the masks have never been read; they are read here so the probe uses the
        // server's modifier bits.
        m_masks = x11::modifierMasks();
    }
    QList<x11::KeyGrab> probe;
    // Combinations this manager holds are left out: grabbing them again tells nothing about other
    // programs, and releasing them afterwards would drop a live hotkey.
    for (const x11::KeyGrab& g : combinationsOf(chord)) {
        if (!m_grabs.contains(grabKey(g.keycode, g.state)))
            probe.append(g);
    }
    const QList<x11::KeyGrab> failed = x11::grabKeys(probe);
    QList<x11::KeyGrab> taken;
    for (const x11::KeyGrab& g : probe) {
        const bool refused = std::any_of(failed.cbegin(), failed.cend(), [&](const x11::KeyGrab& f) {
            return f.keycode == g.keycode && f.state == g.state;
        });
        if (!refused)
            taken.append(g);
    }
    x11::ungrabKeys(taken);
    // One refused combination is enough to call the chord held; if all its combinations are ours,
    // the probe is empty and the answer is false.
    const bool held = !failed.isEmpty();
    if (held != m_heldElsewhere.contains(chord)) {
        if (held)
            m_heldElsewhere.insert(chord);
        else
            m_heldElsewhere.remove(chord);
        Q_EMIT heldElsewhereChanged();
    }
    return held;
}

bool HotkeyManager::startRecording()
{
    if (m_recording)
        return true;
    if (!canGrabKeys() || !x11::grabKeyboard())
        return false;
    // Before start, the native filter is installed for the recording only, and stopRecording
    // removes it again.
    if (!m_grabbing) {
        m_masks = x11::modifierMasks();
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    m_recording = true;
    return true;
}

void HotkeyManager::stopRecording()
{
    if (!m_recording)
        return;
    m_recording = false;
    x11::ungrabKeyboard();
    if (!m_grabbing)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool HotkeyManager::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || (m_grabs.isEmpty() && !m_recording))
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit only marks an event sent by another client, so it is cleared before the type is
    // compared.
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    if (m_recording) {
        // Every key goes to the recording while it lasts; the first one that is not a modifier ends it.
        if (type == XCB_KEY_PRESS) {
            const uint32_t keysym = x11::keysymAt(key->detail);
            if (!x11::isModifierKeysym(keysym)) {
                // The chord is built before stopRecording from this press's state; the signal is
                // queued so listeners run after the event has been dealt with.
                const KeyChord chord{x11::qtKeyFor(keysym), m_masks.modifiersIn(key->state)};
                stopRecording();
                QMetaObject::invokeMethod(
                    this, [this, chord] { Q_EMIT chordPressed(chord); }, Qt::QueuedConnection);
            }
        }
        // Key releases and modifier presses are swallowed too while recording, so no application
        // sees them.
        return true;
    }
    // The state is cut to the bits the grabs were made with; any extra bit the server reports
    // would otherwise miss every grab.
    const auto it = m_grabs.constFind(grabKey(key->detail, key->state & m_relevantState));
    if (it == m_grabs.constEnd())
        return false;
    // Act on the press (every key repeat is a press); the release of a grabbed key is swallowed too.
    if (type == XCB_KEY_PRESS)
        run(*it);
    return true;
}

bool HotkeyManager::eventFilter(QObject* watched, QEvent* event)
{
    // Only events addressed to a window are looked at, so a press the window passes on to objects
    // inside it does not run twice.
    if (m_recording || event->type() != QEvent::KeyPress || !qobject_cast<QWindow*>(watched))
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const int row = match(m_actions, Qt::Key(key->key()), key->modifiers());
    if (row < 0)
        return QObject::eventFilter(watched, event);
    run(row);
    return true;
}

// The action runs after the key event has been dealt with, never inside it. A row swapped out meanwhile
// does not run.
void HotkeyManager::run(int row)
{
    // Rows out of range, including -1 from match, and rows without a handler do nothing.
    if (row < 0 || row >= m_actions.size() || !m_actions[row].handler)
        return;
    qCDebug(lcHotkeyManager, "Hotkey %s pressed", qPrintable(m_actions[row].chord().portableText()));
    QMetaObject::invokeMethod(this, m_actions[row].handler, Qt::QueuedConnection);
}

} // namespace velnor
