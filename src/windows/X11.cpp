#include "windows/X11.h"

#include <QGuiApplication>
#include <QHash>
#include <cstdlib>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace velnor::x11 {

xcb_connection_t* connection()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return nullptr;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

uint32_t rootWindow()
{
    xcb_connection_t* c = connection();
    if (!c)
        return 0;
    const xcb_setup_t* setup = xcb_get_setup(c);
    return xcb_setup_roots_iterator(setup).data->root;
}

uint32_t atom(const QByteArray& name)
{
    static QHash<QByteArray, uint32_t> cache;
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_ATOM_NONE;
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, false, uint16_t(name.size()), name.constData()), nullptr);
    const uint32_t value = reply ? reply->atom : uint32_t(XCB_ATOM_NONE);
    std::free(reply);
    if (value != XCB_ATOM_NONE)
        cache.insert(name, value);
    return value;
}

namespace {

// The window manager's frame around a window (its parent when that is not the root), with the window's offset
// in it. The manager copies a changed input shape to its frame only after it hears of the change; until then
// the frame would take the clicks the window lets through, so the frame gets the same shape at once.
struct Frame {
    uint32_t window = 0;
    QPoint offset;
};

Frame frameOf(xcb_connection_t* c, uint32_t window)
{
    Frame frame;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (tree && tree->parent != tree->root && tree->parent != XCB_WINDOW_NONE) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        if (g) {
            frame.window = tree->parent;
            frame.offset = QPoint(g->x + g->border_width, g->y + g->border_width);
        }
        std::free(g);
    }
    std::free(tree);
    return frame;
}

void setRectangles(xcb_connection_t* c, uint32_t window, const QList<QRect>& rects, QPoint offset)
{
    QList<xcb_rectangle_t> xrects;
    xrects.reserve(rects.size());
    for (const QRect& r : rects)
        xrects.append({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window,
                         int16_t(offset.x()), int16_t(offset.y()), uint32_t(xrects.size()),
                         xrects.constData());
}

} // namespace

void setInputRectangles(uint32_t window, const QList<QRect>& rects)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    setRectangles(c, window, rects, {});
    if (const Frame frame = frameOf(c, window); frame.window)
        setRectangles(c, frame.window, rects, frame.offset);
    xcb_flush(c);
}

void resetInputShape(uint32_t window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0, XCB_PIXMAP_NONE);
    if (const Frame frame = frameOf(c, window); frame.window)
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, frame.window, 0, 0, XCB_PIXMAP_NONE);
    xcb_flush(c);
}

void addNetWmStatesBeforeMap(uint32_t window, const QList<QByteArray>& states)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    const uint32_t netWmState = atom("_NET_WM_STATE");
    QList<uint32_t> atoms;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, false, window, netWmState, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        atoms = QList<uint32_t>(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    for (const QByteArray& s : states) {
        const uint32_t a = atom(s);
        if (!atoms.contains(a))
            atoms.append(a);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                        uint32_t(atoms.size()), atoms.constData());
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    xcb_flush(c);
}

void requestNetWmStates(uint32_t window, const QList<QByteArray>& states)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    auto send = [&](uint32_t type, uint32_t d0, uint32_t d1, uint32_t d2) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        event.data.data32[0] = d0;
        event.data.data32[1] = d1;
        event.data.data32[2] = d2;
        event.data.data32[3] = 1; // from an application
        xcb_send_event(c, false, rootWindow(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    };
    const uint32_t add = 1;
    for (qsizetype i = 0; i < states.size(); i += 2) {
        const uint32_t second = i + 1 < states.size() ? atom(states[i + 1]) : 0;
        send(atom("_NET_WM_STATE"), add, atom(states[i]), second);
    }
    send(atom("_NET_WM_DESKTOP"), 0xFFFFFFFF, 1, 0);
    xcb_flush(c);
}

std::optional<QPoint> pointerPosition()
{
    // A connection of its own: Qt's is read by an event thread, and each round trip on it wakes that thread
    // and the main thread in turn, several times the cost of the query itself at 30 queries a second.
    static xcb_connection_t* c = connection() ? xcb_connect(nullptr, nullptr) : nullptr;
    if (!c || xcb_connection_has_error(c))
        return std::nullopt;
    static const uint32_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    if (!reply)
        return std::nullopt;
    const QPoint p(reply->root_x, reply->root_y);
    std::free(reply);
    return p;
}

std::optional<QPoint> rootPosition(uint32_t window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return std::nullopt;
    xcb_translate_coordinates_reply_t* reply =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, rootWindow(), 0, 0), nullptr);
    if (!reply)
        return std::nullopt;
    const QPoint p(reply->dst_x, reply->dst_y);
    std::free(reply);
    return p;
}

void ungrabPointer()
{
    if (xcb_connection_t* c = connection())
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
}

void fakeButton(bool press, uint8_t button, QPoint rootPosition)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const uint32_t root = rootWindow();
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(rootPosition.x()),
                        int16_t(rootPosition.y()), 0);
    xcb_test_fake_input(c, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE,
                        0, 0, 0);
    xcb_flush(c);
}

void flush()
{
    if (xcb_connection_t* c = connection())
        xcb_flush(c);
}

} // namespace velnor::x11
