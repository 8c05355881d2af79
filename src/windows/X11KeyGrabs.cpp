#include "windows/X11KeyGrabs.h"

#include "windows/X11.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace velnor::x11 {

namespace {

constexpr uint32_t XK_Return = 0xff0d;
constexpr uint32_t XK_Left = 0xff51;
constexpr uint32_t XK_Up = 0xff52;
constexpr uint32_t XK_Right = 0xff53;
constexpr uint32_t XK_Down = 0xff54;
constexpr uint32_t XK_Escape = 0xff1b;
constexpr uint32_t XK_Tab = 0xff09;
constexpr uint32_t XK_Num_Lock = 0xff7f;
constexpr uint32_t XK_Alt_L = 0xffe9;
constexpr uint32_t XK_Super_L = 0xffeb;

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
    switch (key) {
    case Qt::Key_Return:
        return XK_Return;
    case Qt::Key_Left:
        return XK_Left;
    case Qt::Key_Up:
        return XK_Up;
    case Qt::Key_Right:
        return XK_Right;
    case Qt::Key_Down:
        return XK_Down;
    case Qt::Key_Escape:
        return XK_Escape;
    case Qt::Key_Tab:
        return XK_Tab;
    default:
        break;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return uint32_t(key - Qt::Key_A + 'a');
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return uint32_t(key);
    return 0;
}

QList<uint8_t> keycodesFor(uint32_t keysym)
{
    xcb_connection_t* c = connection();
    if (!c || keysym == 0)
        return {};
    return keycodesIn(keyboardMapping(c), keysym, 2);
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

} // namespace velnor::x11
