// Small helpers over Qt's own X11 connection: the root window, atoms, the input shape of a window,
// pointer grabs and XTest button presses. Every function returns quietly when the application does
// not run on X11 (no connection). Main thread only, like the connection they use.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace velnor::x11 {

// Qt's connection to the X server, or null when the platform is not xcb.
xcb_connection_t* connection();
// The root window of the default screen (0 without a connection).
uint32_t rootWindow();
uint32_t atom(const QByteArray& name);

// Replaces the window's input shape (and its window-manager frame's): an empty list makes it transparent to
// the mouse.
void setInputRectangles(uint32_t window, const QList<QRect>& rects);
// Resets the input shape to the whole window.
void resetInputShape(uint32_t window);

// Adds states to _NET_WM_STATE of a window that is not mapped (the window manager reads them when it maps
// the window) and puts it on every desktop.
void addNetWmStatesBeforeMap(uint32_t window, const QList<QByteArray>& states);

// The same for a mapped window: asks the window manager to add the states and to show it on every desktop.
void requestNetWmStates(uint32_t window, const QList<QByteArray>& states);

// Where the pointer is on the screen (root coordinates).
std::optional<QPoint> pointerPosition();

// Where the window's top-left corner is on the screen, asked of the server.
std::optional<QPoint> rootPosition(uint32_t window);

// Ends any pointer grab this client holds, the implicit grab of a button press included.
void ungrabPointer();
// Presses or releases a mouse button at root coordinates through XTest (1 = left, 3 = right). A release of a
// button that is not down, or a press of one that is, is dropped by the server.
void fakeButton(bool press, uint8_t button, QPoint rootPosition);

void flush();

} // namespace velnor::x11
