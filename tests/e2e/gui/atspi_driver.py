"""Drives a running application the way a screen reader and a user do: controls are found on the
accessibility bus (AT-SPI) by their accessible name and role, clicked with the real pointer at the
centre of their screen rectangle (xdotool), and read as the accessibility bus reports them.

Every wait polls with a deadline; nothing waits for a fixed time."""

import os
import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

POLL_SECONDS = 0.1


class DriverError(AssertionError):
    """A control that did not appear, disappear or answer in time."""


def pump_events():
    """Lets the accessibility library handle the bus signals that arrived (it keeps a cache)."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def wait_until(condition, timeout, what):
    """Polls condition() until it returns something true; returns that value or raises DriverError."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        pump_events()
        try:
            value = condition()
            if value:
                return value
        except GLib.Error as error:  # an object that went away while it was read
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise DriverError(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(POLL_SECONDS)


def visible_windows(pid):
    """Rectangles of the mapped X windows of a process."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                           text=True)
    rects = []
    for window in found.stdout.split():
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                  text=True)
        values = dict(line.split("=", 1) for line in geometry.stdout.split() if "=" in line)
        try:
            rects.append(tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT")))
        except (KeyError, ValueError):
            continue  # gone meanwhile
    return rects


class Control:
    """One accessible object of the application."""

    def __init__(self, accessible, pid=None):
        self.accessible = accessible
        self.pid = pid

    @property
    def name(self):
        return self.accessible.name or ""

    @property
    def role(self):
        return self.accessible.getRoleName()

    def showing(self):
        states = self.accessible.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)

    def enabled(self):
        return self.accessible.getState().contains(pyatspi.STATE_ENABLED)

    def extents(self):
        """The control's rectangle on the screen: (x, y, width, height)."""
        box = self.accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def centre(self):
        x, y, width, height = self.extents()
        return x + width // 2, y + height // 2

    def text(self):
        """What the control says: its text content where it has one, else its name."""
        try:
            text = self.accessible.queryText()
            content = text.getText(0, text.characterCount)
            if content:
                return content
        except NotImplementedError:
            pass
        return self.name

    def click(self):
        """A real click with the pointer at the control's centre, once the window under it is mapped
        and the control stays in place (the accessibility bus knows a window before it is on screen)."""
        x, y = self.wait_in_place()
        point_at(x, y)
        subprocess.run(["xdotool", "click", "1"], check=True)

    def wait_in_place(self, timeout=15):
        last = [None]

        def settled():
            x, y = self.centre()
            mapped = self.pid is None or any(
                wx <= x < wx + ww and wy <= y < wy + wh for wx, wy, ww, wh in visible_windows(self.pid))
            steady = last[0] == (x, y)
            last[0] = (x, y)
            return (x, y) if mapped and steady and (x > 0 or y > 0) else None

        return wait_until(settled, timeout, f"{self} on the screen")

    def wheel(self, steps=1, down=True):
        """Turns the mouse wheel with the pointer over the control."""
        x, y = self.wait_in_place()
        point_at(x, y)
        subprocess.run(["xdotool", "click", "--repeat", str(steps), "5" if down else "4"], check=True)

    def window(self):
        """The window (frame) the control is in."""
        node = self.accessible
        while node is not None and node.getRoleName() != "frame":
            node = node.parent
        return Control(node, self.pid) if node is not None else None

    def inside(self, other, margin=2):
        """Whether the whole control lies within the rectangle of another one."""
        x, y, width, height = self.extents()
        ox, oy, owidth, oheight = other.extents()
        return (x >= ox + margin and y >= oy + margin and x + width <= ox + owidth - margin
                and y + height <= oy + oheight - margin)

    def press(self):
        """The control's default action (what a screen reader does), for controls the pointer cannot reach."""
        self.accessible.queryAction().doAction(0)

    def __repr__(self):
        return f"<{self.role} {self.name!r}>"


class App:
    """The accessible tree of one process, found by its process id."""

    def __init__(self, pid):
        self.pid = pid

    def root(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.get_process_id() == self.pid:
                # Read children, names and states from the application each time: the cache of the
                # accessibility library follows only the signals it has seen.
                Atspi.Accessible.set_cache_mask(app, Atspi.Cache.NONE)
                return app
        return None

    def wait_registered(self, timeout=30):
        return wait_until(self.root, timeout, f"process {self.pid} on the accessibility bus")

    def controls(self, only_showing=False):
        """Every accessible object of the application, depth first; with only_showing, what is on
        screen (hidden windows and panes are not walked: each step is a call to the app)."""
        root = self.root()
        if root is None:
            return
        stack = [root]
        while stack:
            node = stack.pop()
            try:
                if node is not root:
                    control = Control(node, self.pid)
                    if only_showing and not control.showing():
                        continue
                    yield control
                count = node.childCount
            except GLib.Error:
                continue
            children = []
            for index in range(count):
                try:
                    child = node.getChildAtIndex(index)
                except GLib.Error:
                    child = None
                if child is not None:
                    children.append(child)
            stack.extend(reversed(children))

    def iter_matching(self, name=None, role=None, contains=None, where=None, showing=True):
        for control in self.controls(only_showing=showing):
            try:
                if role is not None and control.role != role:
                    continue
                if name is not None and control.name != name:
                    continue
                if contains is not None and contains not in control.text():
                    continue
                if where is not None and not where(control):
                    continue
            except GLib.Error:
                continue
            yield control

    def find_all(self, name=None, role=None, contains=None, where=None, showing=True):
        return list(self.iter_matching(name=name, role=role, contains=contains, where=where, showing=showing))

    def find(self, name=None, role=None, contains=None, where=None):
        return next(self.iter_matching(name=name, role=role, contains=contains, where=where), None)

    def wait_for(self, name=None, role=None, contains=None, where=None, timeout=30, what=None):
        what = what or describe(name, role, contains)
        return wait_until(lambda: self.find(name=name, role=role, contains=contains, where=where), timeout,
                          what)

    def wait_gone(self, name=None, role=None, contains=None, where=None, timeout=30, what=None):
        what = (what or describe(name, role, contains)) + " to disappear"
        wait_until(lambda: self.find(name=name, role=role, contains=contains, where=where) is None, timeout,
                   what)

    def scroll_to(self, name, role=None, over=None, timeout=20):
        """Scrolls with the mouse wheel over `over` until the control lies whole inside its window, as a
        user scrolls a panel to reach a button below its fold; returns the control."""
        def revealed():
            control = next(self.iter_matching(name=name, role=role, showing=False), None)
            if control is None:
                return None
            window = control.window()
            if window is not None and control.inside(window):
                return control
            over.wheel()
            return None

        return wait_until(revealed, timeout, describe(name, role, None) + " scrolled into view")

    def names(self):
        """The names and roles of every control showing: for failure messages."""
        lines = []
        for control in self.controls(only_showing=True):
            try:
                if control.name or control.role == "push button":
                    lines.append(f"{control.role}: {control.name!r}")
            except GLib.Error:
                continue
        return "\n".join(lines)


class Notifications:
    """What the application tells a screen reader without moving the focus: the notifications that
    appear on the accessibility bus, by their text, in order."""

    def __init__(self):
        self.told = []
        pyatspi.Registry.registerEventListener(self._on_showing, "object:state-changed:showing")

    def _on_showing(self, event):
        try:
            if event.detail1 == 1 and event.source.getRoleName() == "notification":
                self.told.append(event.source.name or "")
        except GLib.Error:  # gone before it was read
            pass

    def wait_for(self, condition, what, timeout=30):
        return wait_until(lambda: next((t for t in self.told if condition(t)), None), timeout,
                          f"{what} (told so far: {self.told})")

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_showing, "object:state-changed:showing")


def describe(name, role, contains):
    parts = []
    if role:
        parts.append(role)
    if name is not None:
        parts.append(repr(name))
    if contains is not None:
        parts.append(f"with text containing {contains!r}")
    return " ".join(parts) or "a control"


def point_at(x, y):
    """Moves the pointer to (x, y) and waits until it is there. xdotool's --sync waits for the pointer to
    leave where it was, so a move to where it already is would wait 15 s: that one is not made."""
    shown = subprocess.run(["xdotool", "getmouselocation", "--shell"], check=True, capture_output=True,
                           text=True).stdout
    here = dict(line.split("=", 1) for line in shown.split())
    if (int(here["X"]), int(here["Y"])) != (x, y):
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)


def press_keys(*keys):
    """Keys pressed on the keyboard (through the X server, so global grabs see them)."""
    subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True)


class Screenshots:
    """Pictures of the whole screen, one per step, numbered in order."""

    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.prefix = ""
        os.makedirs(folder, exist_ok=True)

    def take(self, step):
        self.count += 1
        path = os.path.join(self.folder, f"{self.count:02d}-{self.prefix}{step}.png")
        subprocess.run(["import", "-window", "root", path], check=True)
        return path

    def scratch(self):
        """A picture of the screen that is not kept as a step (for waiting on what the screen shows)."""
        path = os.path.join(self.folder, "scratch.png")
        subprocess.run(["import", "-window", "root", path], check=True)
        return path


def colour_share(picture, rect, colour, fuzz="0.6%"):
    """The share (0 to 1) of the pixels inside rect = (x, y, width, height) of a picture that have
    the given colour (within fuzz): what the screen shows where no accessible text is."""
    x, y, width, height = rect
    reply = subprocess.run(
        ["convert", picture, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-alpha", "off",
         "-fuzz", fuzz, "-fill", "#FF00FF", "-opaque", colour, "-fill", "black", "+opaque", "#FF00FF",
         "-format", "%[fx:mean.r]", "info:"],
        capture_output=True, text=True, check=True)
    return float(reply.stdout.strip() or 0)
