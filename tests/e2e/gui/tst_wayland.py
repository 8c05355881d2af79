#!/usr/bin/python3
"""Velnor on a Wayland desktop, as a user of KDE Plasma meets it: the app started with no options in a
Wayland session (KWin, headless, with XWayland and the desktop portals), its panels over a native Wayland
window, its hotkeys bound with the desktop and pressed on the desktop's own keyboard, and a screenshot
answer whose picture holds the native window's pixels. Screenshots of the steps come from the portal.

    tst_wayland.py VELNOR DEVSTACK TEST_TARGET ARTEFACT_FOLDER [TestCase.test_name ...]

Run it through run-wayland-tests, which starts the desktop, the sound server and the buses."""

import os
import shutil
import subprocess
import sys
import unittest
import urllib.parse
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))

import tst_gui  # noqa: E402
from atspi_driver import Screenshots, colour_share, wait_until  # noqa: E402
from desktop_portal import Portal  # noqa: E402

TARGET_COLOUR = "#285A28"  # the test window's fill: (40, 90, 40)
TARGET = None


class PortalScreenshots(Screenshots):
    """Pictures of the screen taken by the desktop (an X11 capture would hold only X11 windows)."""

    def _shoot(self, path):
        response, results = Portal().screenshot()
        if response != 0:
            raise AssertionError(f"the desktop refused a screenshot ({response})")
        shutil.move(urllib.parse.urlparse(results["uri"]).path, path)
        return path

    def take(self, step):
        self.count += 1
        return self._shoot(os.path.join(self.folder, f"{self.count:02d}-{self.prefix}{step}.png"))

    def scratch(self):
        return self._shoot(os.path.join(self.folder, "scratch.png"))


class WaylandUser(tst_gui.User):
    """A user of the Wayland desktop: the app started as the desktop starts it, in the session's own
    environment (no Qt platform chosen), and a devstack that keeps the screenshots it receives."""

    def __init__(self, name):
        self.received = os.path.join(tst_gui.ARTEFACTS, name, "received")
        super().__init__(name, ["--keep-screenshots", self.received])
        self.shots = PortalScreenshots(os.path.join(self.folder, "screens"))
        self.environment.pop("QT_QPA_PLATFORM", None)
        # The session's own; the desktop name stays generic, so that links open through the stand-in browser.
        for variable in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
            self.environment[variable] = os.environ[variable]
        # The panels drawn by OpenGL, as on a desktop with a GPU (the X11 window test covers the software
        # scene graph): there, a quit right after a screenshot leaves the thumbnail's texture to Qt's own
        # leaked QML records, which the sanitizer build would report as the app's.
        self.environment["VELNOR_SCENE_GRAPH"] = "opengl"
        self.target = None

    def open_wayland_window(self):
        """A native Wayland window of another program over most of the screen, opened after the panels."""
        environment = dict(os.environ, QT_QPA_PLATFORM="wayland")
        self.target_log = os.path.join(self.folder, "target.log")
        with open(self.target_log, "w") as out:
            self.target = subprocess.Popen([TARGET], env=environment, stdout=out)
        wait_until(lambda: "ready" in self.target_keys(), 30, "the Wayland test window")

    def target_keys(self):
        """What the Wayland test window has reported (it has the keyboard)."""
        with open(self.target_log) as log:
            return log.read()

    def close(self):
        if self.target is not None and self.target.poll() is None:
            self.target.kill()
            self.target.wait()
        super().close()


class OnAWaylandDesktop(tst_gui.WindowTestCase):
    def setUp(self):
        warnings.filterwarnings("ignore", message="Atspi", category=DeprecationWarning)
        self.user = WaylandUser(self.id().rsplit(".", 1)[-1])

    def test_panels_hotkeys_and_screenshots_through_the_desktop(self):
        self.run_steps(self._through_the_desktop)

    def _through_the_desktop(self):
        user = self.user
        app = user.launch()
        app.wait_for(name="Log In", role="push button")
        # Started without options, it runs its panels on XWayland and says what works here.
        log = user.log()
        for line in ("This desktop: Hotkeys — Works through the desktop's shortcuts service",
                     "This desktop: Screenshots — Works through the desktop's screenshot service",
                     "This desktop: Panels on top — Works through XWayland",
                     "Hotkeys go through the desktop's shortcuts service (GlobalShortcuts portal)"):
            self.assertIn(line, log)
        # Signed out nothing is bound; signed in, only show/hide.
        self.assertIn("Hotkeys bound by the desktop: none", log)
        self.assertEqual(log.count("Hotkeys bound by the desktop: "), log.count("Hotkeys bound by the desktop: none"))
        self.sign_in()
        wait_until(lambda: "Hotkeys bound by the desktop: showHide=Ctrl+Shift+B\n" in user.log(), 30,
                   "the desktop to bind show/hide")

        # A native window opened over the screen: the bar stays above it.
        user.open_wayland_window()
        start = app.wait_for(name="Start Interview", role="push button")
        x, y, width, height = start.extents()
        picture = user.shot("bar-over-a-wayland-window")
        self.assertGreater(colour_share(picture, (400, 800, 400, 100), TARGET_COLOUR), 0.95,
                           "the Wayland window does not show on the desktop's screenshot")
        self.assertLess(colour_share(picture, (x, y, width, height), TARGET_COLOUR), 0.05,
                        "the Wayland window covers the control bar")
        # Without a session the screenshot hotkey is not held: the window with the keyboard gets it.
        subprocess.run([os.environ["VELNOR_FAKE_KEYS"], "ctrl+shift+h"], check=True)
        wait_until(lambda: "key 72 " in user.target_keys(), 30, "Ctrl+Shift+H to reach the Wayland window")

        self.start_recording()
        # Recording with the workspace showing, the desktop binds every row (in a new session each time what
        # can act changes): the press waits for that last binding.
        def all_bound():
            last = user.log().rsplit("Hotkeys bound by the desktop: ", 1)[-1].split("\n", 1)[0]
            return "screenshot=Ctrl+Shift+H" in last and "nextQuestion=" in last

        wait_until(all_bound, 30, "the desktop to bind the session's hotkeys")
        # The screenshot hotkey, typed on the desktop's keyboard, reaches the app through the desktop; the
        # picture it sends holds the Wayland window.
        subprocess.run([os.environ["VELNOR_FAKE_KEYS"], "ctrl+shift+h"], check=True)
        sent = os.path.join(user.received, "screenshot-1.png")
        wait_until(lambda: os.path.exists(sent), 60, "the screenshot to reach the devstack")
        app.wait_for(where=lambda c: c.role == "push button" and "from the screenshot" in c.name,
                     what="the screenshot's question in the list", timeout=60)
        user.shot("screenshot-answer")
        share = colour_share(sent, (0, 0, 10000, 10000), TARGET_COLOUR, fuzz="3%")
        self.assertGreater(share, 0.25, f"the screenshot sent holds {share:.0%} of the Wayland window's colour")

        # Show/Hide, through the desktop as well.
        subprocess.run([os.environ["VELNOR_FAKE_KEYS"], "ctrl+shift+b"], check=True)
        app.wait_gone(name="Questions")
        app.wait_for(name="Done", role="push button").click()
        app.wait_for(name="Start Interview", role="push button")
        app.wait_for(name="Close", role="push button").click()
        self.assertEqual(user.wait_exit(15), 0)


def main():
    global TARGET
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 64
    tst_gui.VELNOR, tst_gui.DEVSTACK, TARGET, tst_gui.ARTEFACTS = (os.path.abspath(p) for p in sys.argv[1:5])
    for variable in ("WAYLAND_DISPLAY", "VELNOR_FAKE_KEYS", "XDG_SESSION_TYPE"):
        if not os.environ.get(variable):
            raise AssertionError(f"{variable} is not set: run these tests through run-wayland-tests")
    shutil.rmtree(tst_gui.ARTEFACTS, ignore_errors=True)
    os.makedirs(tst_gui.ARTEFACTS)
    print(f"Screenshots and logs: {tst_gui.ARTEFACTS}", flush=True)
    bus = tst_gui.AccessibilityBus(tst_gui.ARTEFACTS)
    try:
        program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[5:]], exit=False)
    finally:
        bus.stop()
    result = program.result
    if result.skipped:
        print("FAIL: a test was skipped; these tests do not skip", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
