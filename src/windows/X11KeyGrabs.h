// The X11 side of global hotkeys: key symbols and codes, the modifier bits of this server, and grabs on the
// root window. Main thread only (Qt's connection).
#pragma once

#include <QList>
#include <Qt>
#include <cstdint>

namespace velnor::x11 {

struct ModifierMasks {
    uint16_t shift = 0x01;
    uint16_t lock = 0x02; // Caps Lock
    uint16_t control = 0x04;
    uint16_t alt = 0x08;
    uint16_t numLock = 0x10;
    uint16_t super = 0x40;

    uint16_t of(Qt::KeyboardModifiers modifiers) const;
    // The held keys among Shift, Ctrl, Alt and Super, lock keys left out.
    Qt::KeyboardModifiers modifiersIn(uint16_t state) const;
};

// Where Alt, Num Lock and Super sit on this server (the usual Mod1, Mod2 and Mod4 when unknown).
ModifierMasks modifierMasks();

// The X key symbol of a Qt key (lower case for letters), 0 when there is none.
uint32_t keysymFor(Qt::Key key);
// The Qt key of an X key symbol (the upper-case key for letters), Qt::Key_unknown when there is none.
Qt::Key qtKeyFor(uint32_t keysym);
// Whether the symbol is a modifier or lock key (Shift, Ctrl, Alt, Super, AltGr, Caps Lock, Num Lock, ...).
bool isModifierKeysym(uint32_t keysym);
// The key codes that produce the symbol without a level shift or with Shift.
QList<uint8_t> keycodesFor(uint32_t keysym);
// The symbol a key code produces without Shift, 0 when none.
uint32_t keysymAt(uint8_t keycode);

struct KeyGrab {
    uint8_t keycode = 0;
    uint16_t state = 0;
};

// Grabs each combination on the root window; returns the ones that failed (another client holds them).
QList<KeyGrab> grabKeys(const QList<KeyGrab>& grabs);
// Releases combinations this client grabbed on the root window.
void ungrabKeys(const QList<KeyGrab>& grabs);

// Takes the whole keyboard for this client (every key press comes here, whatever window has the focus)
// until ungrabKeyboard; false when another client holds it or there is no X11 connection.
bool grabKeyboard();
void ungrabKeyboard();

} // namespace velnor::x11
