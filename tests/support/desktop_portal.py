# Drives the desktop portal on the session bus: global shortcuts and screenshots, each call awaiting its Response.
"""Usage:
  desktop_portal.py shortcuts ID DESCRIPTION TRIGGER [SECONDS]   binds one shortcut, prints the portal's answers as
      JSON lines, then "ready", then one line per Activated/Deactivated signal for SECONDS (default 30)
  desktop_portal.py screenshot                                   prints the answer; its "uri" names the PNG
As a module: Portal().create_session(...), .bind_shortcuts(...), .screenshot(), .wait_for_signal(...); a portal
that does not answer in time raises TimeoutError.
"""
import json
import sys

from gi.repository import Gio, GLib

DEST = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
SCREENSHOT = "org.freedesktop.portal.Screenshot"


def shortcut_list(shortcuts):
    """[(id, description, preferred trigger)] as the portal's a(sa{sv})."""
    return [
        (sid, {"description": GLib.Variant("s", text), "preferred_trigger": GLib.Variant("s", trigger)})
        for sid, text, trigger in shortcuts
    ]


class Portal:
    def __init__(self, timeout=20):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.sender = self.bus.get_unique_name()[1:].replace(".", "_")
        self.timeout = timeout
        self.serial = 0
        self.signals = []
        self.loop = None
        self.timer_fired = False
        self.bus.signal_subscribe(DEST, SHORTCUTS, None, PATH, None, 0, self._on_shortcut_signal)

    def _on_shortcut_signal(self, _conn, _sender, _path, _iface, name, params):
        self.signals.append((name, params.unpack()))
        self._wake()

    def _wake(self):
        if self.loop is not None:
            self.loop.quit()

    def _run_until(self, done, seconds):
        """Runs the main loop until done() holds (checked after each signal), or seconds pass."""
        deadline = GLib.get_monotonic_time() + int(seconds * 1e6)
        while not done():
            left_ms = (deadline - GLib.get_monotonic_time()) // 1000
            if left_ms <= 0:
                return False
            self.loop = GLib.MainLoop()
            timer = GLib.timeout_add(left_ms, self._timer_fired)
            self.loop.run()
            self.loop = None
            if self.timer_fired:
                self.timer_fired = False
            else:
                GLib.source_remove(timer)
        return True

    def _timer_fired(self):
        self.timer_fired = True
        self._wake()
        return False

    def request(self, interface, method, signature, args):
        """Calls a portal method whose last argument is its options, and returns (response, results)."""
        self.serial += 1
        token = "velnor%d" % self.serial
        handle = "%s/request/%s/%s" % (PATH, self.sender, token)
        answer = []
        subscription = self.bus.signal_subscribe(
            DEST, "org.freedesktop.portal.Request", "Response", handle, None, 0,
            lambda *a: (answer.append(a[5].unpack()), self._wake()))
        try:
            options = dict(args[-1], handle_token=GLib.Variant("s", token))
            self.bus.call_sync(DEST, PATH, interface, method, GLib.Variant(signature, (*args[:-1], options)), None,
                               Gio.DBusCallFlags.NONE, self.timeout * 1000, None)
            if not self._run_until(lambda: answer, self.timeout):
                raise TimeoutError("%s.%s: no Response within %d s" % (interface, method, self.timeout))
        finally:
            self.bus.signal_unsubscribe(subscription)
        return answer[0]

    def create_session(self, shortcuts, token="velnor"):
        """The KDE backend of Plasma 5.27 registers a session's shortcuts only from CreateSession's "shortcuts"."""
        options = {"session_handle_token": GLib.Variant("s", token)}
        if shortcuts:
            options["shortcuts"] = GLib.Variant("a(sa{sv})", shortcut_list(shortcuts))
        return self.request(SHORTCUTS, "CreateSession", "(a{sv})", [options])

    def bind_shortcuts(self, session, shortcuts):
        return self.request(SHORTCUTS, "BindShortcuts", "(oa(sa{sv})sa{sv})", [session, shortcut_list(shortcuts), "", {}])

    def list_shortcuts(self, session):
        return self.request(SHORTCUTS, "ListShortcuts", "(oa{sv})", [session, {}])

    def screenshot(self, interactive=False):
        return self.request(SCREENSHOT, "Screenshot", "(sa{sv})", ["", {"interactive": GLib.Variant("b", interactive)}])

    def wait_for_signal(self, name, seconds):
        """Waits for the next GlobalShortcuts signal of that name; returns its arguments, or None."""
        found = []

        def done():
            for i, (signal, args) in enumerate(self.signals):
                if signal == name:
                    found.append(args)
                    del self.signals[: i + 1]
                    return True
            return False

        return found[0] if self._run_until(done, seconds) else None


def main(argv):
    if not ((len(argv) in (5, 6) and argv[1] == "shortcuts") or argv[1:] == ["screenshot"]):
        sys.stderr.write(__doc__)
        return 64
    portal = Portal()
    if argv[1] == "shortcuts":
        shortcuts = [(argv[2], argv[3], argv[4])]
        seconds = float(argv[5]) if len(argv) > 5 else 30
        response, results = portal.create_session(shortcuts)
        print(json.dumps({"CreateSession": response, "results": results}), flush=True)
        if response != 0:
            return 1
        response, results = portal.bind_shortcuts(results["session_handle"], shortcuts)
        print(json.dumps({"BindShortcuts": response, "results": results}), flush=True)
        print("ready", flush=True)
        deadline = GLib.get_monotonic_time() + int(seconds * 1e6)
        while GLib.get_monotonic_time() < deadline:
            left = (deadline - GLib.get_monotonic_time()) / 1e6
            if portal._run_until(lambda: portal.signals, left):
                name, args = portal.signals.pop(0)
                print(json.dumps({name: args[1], "timestamp": args[2]}), flush=True)
        return 0
    response, results = portal.screenshot()
    print(json.dumps({"Screenshot": response, "results": results}), flush=True)
    return 0 if response == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
