#include "windows/X11KeyGrabs.h"

#include "windows/X11.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace velnor::x11 {

namespace {

constexpr uint32_t XK_Num_Lock = 0xff7f;
constexpr uint32_t XK_Alt_L = 0xffe9;
constexpr uint32_t XK_Super_L = 0xffeb;

// The keys a chord can end with besides letters, digits and printable ASCII: X key symbol and Qt key.
struct NamedKey {
    uint32_t keysym;
    Qt::Key key;
};
constexpr NamedKey namedKeys[] = {
    {0xff0d, Qt::Key_Return}, {0xff8d, Qt::Key_Enter},  {0xff51, Qt::Key_Left},
    {0xff52, Qt::Key_Up},     {0xff53, Qt::Key_Right},  {0xff54, Qt::Key_Down},
    {0xff1b, Qt::Key_Escape}, {0xff09, Qt::Key_Tab},    {0xff08, Qt::Key_Backspace},
    {0xffff, Qt::Key_Delete}, {0xff63, Qt::Key_Insert}, {0xff50, Qt::Key_Home},
    {0xff57, Qt::Key_End},    {0xff55, Qt::Key_PageUp}, {0xff56, Qt::Key_PageDown},
    {0xff61, Qt::Key_Print},  {0xff13, Qt::Key_Pause},  {0xffbe, Qt::Key_F1},
    {0xffbf, Qt::Key_F2},     {0xffc0, Qt::Key_F3},     {0xffc1, Qt::Key_F4},
    {0xffc2, Qt::Key_F5},     {0xffc3, Qt::Key_F6},     {0xffc4, Qt::Key_F7},
    {0xffc5, Qt::Key_F8},     {0xffc6, Qt::Key_F9},     {0xffc7, Qt::Key_F10},
    {0xffc8, Qt::Key_F11},    {0xffc9, Qt::Key_F12},
};

struct KeyboardMapping {
    uint8_t minKeycode = 0;
    int perKeycode = 0;
    QList<uint32_t> keysyms;
};

KeyboardMapping keyboardMapping(xcb_connection_t* c)
{
    KeyboardMapping mapping;
    const xcb_setup_t* setup = xcb_get_setup(c);
    mapping.minKeycode = setup->min_keycode;
    const uint8_t count = uint8_t(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    if (!reply)
        return mapping;
    mapping.perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    mapping.keysyms = QList<uint32_t>(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
    return mapping;
}

QList<uint8_t> keycodesIn(const KeyboardMapping& mapping, uint32_t keysym, int columns)
{
    QList<uint8_t> result;
    if (mapping.perKeycode == 0)
        return result;
    const int keycodes = int(mapping.keysyms.size()) / mapping.perKeycode;
    for (int k = 0; k < keycodes; ++k) {
        for (int col = 0; col < std::min(columns, mapping.perKeycode); ++col) {
            if (mapping.keysyms[k * mapping.perKeycode + col] == keysym) {
                result.append(uint8_t(mapping.minKeycode + k));
                break;
            }
        }
    }
    return result;
}

} // namespace

uint16_t ModifierMasks::of(Qt::KeyboardModifiers modifiers) const
{
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= shift;
    if (modifiers & Qt::ControlModifier)
        mask |= control;
    if (modifiers & Qt::AltModifier)
        mask |= alt;
    if (modifiers & Qt::MetaModifier)
        mask |= super;
    return mask;
}

Qt::KeyboardModifiers ModifierMasks::modifiersIn(uint16_t state) const
{
    Qt::KeyboardModifiers modifiers;
    if (state & shift)
        modifiers |= Qt::ShiftModifier;
    if (state & control)
        modifiers |= Qt::ControlModifier;
    if (state & alt)
        modifiers |= Qt::AltModifier;
    if (state & super)
        modifiers |= Qt::MetaModifier;
    return modifiers;
}

ModifierMasks modifierMasks()
{
    ModifierMasks masks;
    xcb_connection_t* c = connection();
    if (!c)
        return masks;
    const KeyboardMapping mapping = keyboardMapping(c);
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!reply)
        return masks;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    auto maskOf = [&](uint32_t keysym, uint16_t fallback) -> uint16_t {
        const QList<uint8_t> keycodes = keycodesIn(mapping, keysym, 2);
        for (int mod = 3; mod < 8; ++mod) { // Mod1 .. Mod5
            for (int i = 0; i < perModifier; ++i) {
                if (codes[mod * perModifier + i] && keycodes.contains(codes[mod * perModifier + i]))
                    return uint16_t(1u << mod);
            }
        }
        return fallback;
    };
    masks.alt = maskOf(XK_Alt_L, masks.alt);
    masks.numLock = maskOf(XK_Num_Lock, masks.numLock);
    masks.super = maskOf(XK_Super_L, masks.super);
    std::free(reply);
    return masks;
}

uint32_t keysymFor(Qt::Key key)
{
    for (const NamedKey& named : namedKeys) {
        if (named.key == key)
            return named.keysym;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return uint32_t(key - Qt::Key_A + 'a');
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return uint32_t(key);
    return 0;
}

Qt::Key qtKeyFor(uint32_t keysym)
{
    for (const NamedKey& named : namedKeys) {
        if (named.keysym == keysym)
            return named.key;
    }
    if (keysym >= 'a' && keysym <= 'z')
        return Qt::Key(Qt::Key_A + int(keysym - 'a'));
    if (keysym >= 0x20 && keysym <= 0x7e)
        return Qt::Key(keysym);
    return Qt::Key_unknown;
}

bool isModifierKeysym(uint32_t keysym)
{
    // Shift_L .. Hyper_R, the ISO level and group shifts, and the lock keys.
    return (keysym >= 0xffe1 && keysym <= 0xffee) || (keysym >= 0xfe01 && keysym <= 0xfe13) ||
           keysym == XK_Num_Lock || keysym == 0xff7e /* Mode_switch */ || keysym == 0xff14 /* Scroll_Lock */;
}

QList<uint8_t> keycodesFor(uint32_t keysym)
{
    xcb_connection_t* c = connection();
    if (!c || keysym == 0)
        return {};
    return keycodesIn(keyboardMapping(c), keysym, 2);
}

uint32_t keysymAt(uint8_t keycode)
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, keycode, 1), nullptr);
    if (!reply)
        return 0;
    const uint32_t keysym =
        xcb_get_keyboard_mapping_keysyms_length(reply) > 0 ? xcb_get_keyboard_mapping_keysyms(reply)[0] : 0;
    std::free(reply);
    return keysym;
}

QList<KeyGrab> grabKeys(const QList<KeyGrab>& grabs)
{
    xcb_connection_t* c = connection();
    if (!c)
        return grabs;
    const uint32_t root = rootWindow();
    QList<xcb_void_cookie_t> cookies;
    cookies.reserve(grabs.size());
    for (const KeyGrab& g : grabs) {
        cookies.append(
            xcb_grab_key_checked(c, 0, root, g.state, g.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    QList<KeyGrab> failed;
    for (qsizetype i = 0; i < grabs.size(); ++i) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookies[i])) {
            failed.append(grabs[i]);
            std::free(error);
        }
    }
    return failed;
}

void ungrabKeys(const QList<KeyGrab>& grabs)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const uint32_t root = rootWindow();
    for (const KeyGrab& g : grabs)
        xcb_ungrab_key(c, g.keycode, root, g.state);
    xcb_flush(c);
}

bool grabKeyboard()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, rootWindow(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return grabbed;
}

void ungrabKeyboard()
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
}

} // namespace velnor::x11
