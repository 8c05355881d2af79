#include "windows/HotkeyManager.h"

#include "core/LogCategories.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QSet>
#include <QWindow>
#include <algorithm>
#include <xcb/xcb.h>

namespace velnor {

namespace {

constexpr Qt::KeyboardModifiers matchedModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

uint32_t grabKey(uint8_t keycode, uint16_t state)
{
    return uint32_t(keycode) << 16 | state;
}

QString describe(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    return QKeySequence(modifiers | key).toString(QKeySequence::PortableText);
}

} // namespace

HotkeyManager::HotkeyManager(QObject* parent)
    : QObject(parent)
{}

HotkeyManager::~HotkeyManager()
{
    if (m_started && qApp) {
        qApp->removeNativeEventFilter(this);
        qApp->removeEventFilter(this);
    }
}

HotkeyManager& HotkeyManager::shared()
{
    static HotkeyManager* instance = new HotkeyManager;
    return *instance;
}

bool HotkeyManager::isProcessTrusted()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

int HotkeyManager::match(const QList<Action>& actions, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const Action& a = actions[i];
        // Exactly the row's modifiers: a longer chord (Ctrl+Alt+Shift+Left beside Ctrl+Shift+Left) is
        // another application's.
        if (a.key == key && (modifiers & matchedModifiers) == (a.modifiers & matchedModifiers))
            return int(i);
    }
    return -1;
}

void HotkeyManager::start()
{
    if (m_started || !qApp)
        return;
    m_started = true;
    qApp->installEventFilter(this);

    const bool trusted = isProcessTrusted();
    qCInfo(lcHotkeyManager, "Global key access trusted = %d (X11 key grabs need no permission)", trusted);
    if (!trusted) {
        qCCritical(
            lcHotkeyManager,
            "Key grabs not attempted — global hotkeys need an X11 session and this one runs on \"%s\"; "
            "hotkeys work only while a Velnor window has the keyboard focus",
            qPrintable(QGuiApplication::platformName()));
        return;
    }
    grabRows();
}

// X11 matches modifiers exactly, and so do the rows: each is grabbed with exactly its modifiers, once for
// every state of the lock keys (Caps Lock, Num Lock), which change nothing. Longer chords are never taken:
// the applications the user types in keep them.
void HotkeyManager::grabRows()
{
    m_masks = x11::modifierMasks();
    const uint16_t locks[] = {m_masks.lock, m_masks.numLock};
    m_relevantState =
        m_masks.shift | m_masks.control | m_masks.alt | m_masks.super | m_masks.lock | m_masks.numLock;

    QList<x11::KeyGrab> grabs;
    for (qsizetype row = 0; row < actions.size(); ++row) {
        const Action& a = actions[row];
        const QList<uint8_t> keycodes = x11::keycodesFor(x11::keysymFor(a.key));
        if (keycodes.isEmpty()) {
            qCCritical(lcHotkeyManager, "Hotkey %s has no key on this keyboard",
                       qPrintable(describe(a.key, a.modifiers)));
            continue;
        }
        const uint16_t required = m_masks.of(a.modifiers);
        for (uint8_t keycode : keycodes) {
            for (int lockSubset = 0; lockSubset < 4; ++lockSubset) {
                uint16_t state = required;
                for (int i = 0; i < 2; ++i) {
                    if (lockSubset & (1 << i))
                        state |= locks[i];
                }
                const uint32_t combination = grabKey(keycode, state);
                if (m_grabs.contains(combination))
                    continue;
                m_grabs.insert(combination, match(actions, a.key, m_masks.modifiersIn(state)));
                grabs.append({keycode, state});
            }
        }
    }

    qApp->installNativeEventFilter(this);
    const QList<x11::KeyGrab> failed = x11::grabKeys(grabs);
    // With and without lock keys on, a chord reads the same: each row held elsewhere is named once.
    QSet<int> heldElsewhere;
    for (const x11::KeyGrab& g : failed) {
        const int row = m_grabs.take(grabKey(g.keycode, g.state));
        if (row >= 0)
            heldElsewhere.insert(row);
    }
    QList<int> rows(heldElsewhere.cbegin(), heldElsewhere.cend());
    std::sort(rows.begin(), rows.end());
    for (int row : rows) {
        qCCritical(lcHotkeyManager, "Hotkey %s is held by another program; the other hotkeys work",
                   qPrintable(describe(actions[row].key, actions[row].modifiers)));
    }
    qCInfo(lcHotkeyManager, "Key grabs started (%d key combinations)", int(m_grabs.size()));
}

bool HotkeyManager::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || m_grabs.isEmpty())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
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
    if (event->type() != QEvent::KeyPress || !qobject_cast<QWindow*>(watched))
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const int row = match(actions, Qt::Key(key->key()), key->modifiers());
    if (row < 0)
        return QObject::eventFilter(watched, event);
    run(row);
    return true;
}

// The action runs after the key event has been dealt with, never inside it.
void HotkeyManager::run(int row)
{
    if (row < 0 || row >= actions.size() || !actions[row].handler)
        return;
    QMetaObject::invokeMethod(this, actions[row].handler, Qt::QueuedConnection);
}

} // namespace velnor
