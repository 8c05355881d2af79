#!/usr/bin/python3
"""Velnor through its windows, as a user meets it: the app started on a desktop of its own against the
local devstack, driven by the accessible names of its controls (AT-SPI), with real clicks and keys,
the browser sign-in handed back through the desktop's handler for velnor:// links, and speech played
into the computer's own audio. A screenshot of the screen is kept for every step.

    tst_gui.py VELNOR DEVSTACK ARTEFACT_FOLDER [TestCase.test_name ...]

Run it through run-gui-tests, which starts the desktop, the sound server and the buses."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from atspi_driver import (App, DriverError, Notifications, Screenshots, colour_share, press_keys,  # noqa: E402
                          wait_until)
from devstack import ANON_KEY, Devstack  # noqa: E402

QUESTION = "What is the difference between a process and a thread?"
SPOKEN = "what is the difference between a process and a thread"
GL_DRIVER = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"
SPEAKER_BUBBLE = "#3E3E42"
MIC_BUBBLE = "#0A84FF"
QUIT_LIMIT_SECONDS = 2.5
# Time a process needs to tear down after its last wait (more with the sanitizers).
TEARDOWN_SECONDS = 2.0

VELNOR = DEVSTACK = ARTEFACTS = None


def check_services():
    """The desktop, the sound server and the accessibility bus, or a failure that names the missing one."""
    for variable in ("DISPLAY", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"):
        if not os.environ.get(variable):
            raise AssertionError(f"{variable} is not set: run these tests through run-gui-tests")
    if subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True).returncode != 0:
        raise AssertionError(f"the X server {os.environ['DISPLAY']} does not answer")
    if subprocess.run(["pactl", "info"], capture_output=True).returncode != 0:
        raise AssertionError(f"the sound server {os.environ['PULSE_SERVER']} does not answer")


class AccessibilityBus:
    def __init__(self, folder):
        self._log = open(os.path.join(folder, "at-spi-bus.log"), "wb")
        self.process = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                        stdout=self._log, stderr=subprocess.STDOUT)
        from gi.repository import Gio

        def answers():
            if self.process.poll() is not None:
                raise AssertionError("the accessibility bus launcher ended at once (see at-spi-bus.log)")
            try:
                bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
                reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                      None, Gio.DBusCallFlags.NONE, 1000, None)
                return bool(reply.unpack()[0])
            except Exception:  # not registered on the session bus yet
                return False

        wait_until(answers, 15, "the accessibility bus")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self._log.close()


class User:
    """One user of this desktop: a home of their own (settings, sign-in, runtime folder), the app
    installed beside an env.json that points at a devstack of their own, the app registered as the
    handler of velnor:// links, and the fake browser as the browser."""

    def __init__(self, name, devstack_options=()):
        self.folder = os.path.join(ARTEFACTS, name)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.shots = Screenshots(os.path.join(self.folder, "screens"))
        script = os.path.join(self.folder, "questions.txt")
        with open(script, "w", encoding="utf-8") as file:
            file.write(QUESTION + "\n")
        self.devstack = Devstack(DEVSTACK, self.folder,
                                 ["--recognizer", "scripted", "--script", script, *devstack_options])

        self.home = tempfile.mkdtemp(prefix="velnor-gui-home.")
        self.dirs = {key: os.path.join(self.home, sub) for key, sub in (
            ("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
            ("XDG_STATE_HOME", ".local/state"), ("XDG_CACHE_HOME", ".cache"), ("XDG_RUNTIME_DIR", "run"))}
        for path in self.dirs.values():
            os.makedirs(path, mode=0o700, exist_ok=True)

        # The app reads env.json from beside its executable.
        app_dir = os.path.join(self.folder, "app")
        os.makedirs(app_dir)
        self.program = os.path.join(app_dir, "velnor")
        try:
            os.link(VELNOR, self.program)
        except OSError:
            shutil.copy2(VELNOR, self.program)
        with open(os.path.join(app_dir, "env.json"), "w", encoding="utf-8") as file:
            url = self.devstack.base_url
            file.write('{"supabase": {"url": "%s", "anon_key": "%s"}, "relay": {"url": "%s"}, '
                       '"site": {"url": "%s"}}\n' % (url, ANON_KEY, url, url))

        self.browser_log = os.path.join(self.folder, "browser.log")
        self.environment = dict(os.environ)
        self.environment.pop("WAYLAND_DISPLAY", None)
        self.environment.update(self.dirs)
        self.environment.update({
            "HOME": self.home,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "XDG_CURRENT_DESKTOP": "X-Generic",
            "BROWSER": os.path.join(HERE, "fake-browser"),
            "VELNOR_E2E_BROWSER_LOG": self.browser_log,
            "STT_ENABLE_MIC": "false",
            "VELNOR_LOG": "debug",
        })
        # Mesa's software GL driver leaves a few allocations behind when it is unloaded at exit, where
        # the leak checker of the sanitizer build can no longer name them: kept loaded, they stay
        # reachable, and what the checker reports is the app's own.
        if os.path.exists(GL_DRIVER):
            self.environment["LD_PRELOAD"] = GL_DRIVER
            if "ASAN_OPTIONS" in self.environment:
                self.environment["ASAN_OPTIONS"] += ":verify_asan_link_order=0"
        self._register_link_handler()
        self.process = None
        self.runs = 0
        self.app = None
        self._stderr = None

    def _register_link_handler(self):
        applications = os.path.join(self.dirs["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "velnor.desktop"), "w", encoding="utf-8") as file:
            file.write("[Desktop Entry]\nType=Application\nName=Velnor\nNoDisplay=true\n"
                       f"Exec={self.program} %u\nMimeType=x-scheme-handler/velnor;\n")
        subprocess.run(["xdg-mime", "default", "velnor.desktop", "x-scheme-handler/velnor"],
                       env=self.environment, check=True)
        handler = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/velnor"],
                                 env=self.environment, capture_output=True, text=True, check=True)
        if handler.stdout.strip() != "velnor.desktop":
            raise AssertionError(f"velnor:// links are not handled by the app: {handler.stdout!r}")

    def launch(self, on_bus=True):
        """Starts the app; with on_bus, waits for it on the accessibility bus (without the bridge it never
        comes there)."""
        self.runs += 1
        if self._stderr is not None:
            self._stderr.close()
        self._stderr = open(os.path.join(self.folder, f"velnor-{self.runs}.log"), "wb")
        self.process = subprocess.Popen([self.program], env=self.environment, stdout=self._stderr,
                                        stderr=subprocess.STDOUT)
        self.app = App(self.process.pid)
        if not on_bus:
            return self.app

        def registered():
            if self.process.poll() is not None:
                raise AssertionError(f"the app ended at once with {self.process.returncode}:\n{self.log()}")
            return self.app.root()

        wait_until(registered, 60, "the app on the accessibility bus")
        return self.app

    def log(self):
        with open(os.path.join(self.folder, f"velnor-{self.runs}.log"), "rb") as file:
            return file.read().decode("utf-8", "replace")

    def browser(self):
        if not os.path.exists(self.browser_log):
            return ""
        with open(self.browser_log, encoding="utf-8") as file:
            return file.read()

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the app did not quit within {timeout} s") from None

    def shot(self, step):
        return self.shots.take(step)

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self._stderr is not None:
            self._stderr.close()
        self.devstack.stop()
        shutil.rmtree(self.home, ignore_errors=True)


def is_question_row(control):
    """The row of the list of questions for the question the other party asked."""
    return control.role == "push button" and "process and a thread" in control.name


def play(user, text):
    """The other party says something: speech played into the default sink, heard as the computer's audio."""
    wav = os.path.join(user.folder, "speech.wav")
    subprocess.run(["espeak-ng", "-w", wav, text], check=True)
    subprocess.run(["paplay", "-d", "speaker", wav], check=True)


class WindowTestCase(unittest.TestCase):
    def setUp(self):
        # The accessibility binding calls an interface of libatspi that is deprecated.
        warnings.filterwarnings("ignore", message="Atspi", category=DeprecationWarning)
        self.user = User(self.id().rsplit(".", 1)[-1])

    def tearDown(self):
        self.user.close()

    def fail_with_context(self, error):
        app = self.user.app
        names = app.names() if app else ""
        shot = self.user.shot("failure")
        raise AssertionError(f"{error}\ncontrols showing:\n{names}\nscreen: {shot}\n"
                             f"app log: {os.path.join(self.user.folder, 'velnor-%d.log' % self.user.runs)}")

    def run_steps(self, steps):
        try:
            steps()
        except (DriverError, AssertionError) as error:
            self.fail_with_context(error)

    # Steps shared by the tests.

    def sign_in(self):
        """From the signed-out control bar through the browser to the signed-in one."""
        user, app = self.user, self.user.app
        app.wait_for(name="Log In", role="push button").click()
        user.shot("browser-sign-in")
        wait_until(lambda: "xdg-open exited" in user.browser(), 60, "the browser to hand back the sign-in link")
        self.assertIn("xdg-open exited 0", user.browser(), "the second start with the link did not exit 0")
        app.wait_for(name="Start Interview", role="push button")
        app.wait_gone(name="Log In")
        user.shot("signed-in")

    def start_recording(self):
        """"Start Interview": the session starts and the workspace shows."""
        user, app = self.user, self.user.app
        before = len(user.devstack.started_sessions())
        app.wait_for(name="Start Interview", role="push button").click()
        app.wait_for(name="Pause", role="push button")
        app.wait_for(name="Questions")
        wait_until(lambda: len(user.devstack.started_sessions()) > before, 30, "the session to start")
        user.shot("recording")
        return user.devstack.started_sessions()[-1]

    def transcript_pane(self):
        """The transcript pane (the tab of the same name is the smaller one)."""
        def area(control):
            _, _, width, height = control.extents()
            return width * height

        wait_until(lambda: self.user.app.find(name="Transcript"), 30, "the transcript")
        return max(self.user.app.find_all(name="Transcript"), key=area)

    def session_ends(self, session_id, timeout=10):
        wait_until(lambda: self.user.devstack.session_ended(session_id), timeout,
                   f"the devstack to end session {session_id}")


class TheWholeProduct(WindowTestCase):
    def test_a_metered_interview_through_the_windows(self):
        self.run_steps(self._interview)

    def _interview(self):
        user = self.user
        app = user.launch()
        app.wait_for(name="Log In", role="push button")
        user.shot("signed-out")
        # Signed out, the start button shows but does nothing. (Qt 6.4 tells the accessibility bus no
        # disabled state for Qt Quick items, so it is clicked: the settings toggled after it show the
        # click was handled, and no session started.)
        app.wait_for(name="Start Interview", role="push button").click()
        app.wait_for(name="Settings", role="push button").click()
        panel = app.wait_for(name="Meeting Language", role="push button").window()
        app.scroll_to(name="Terms & Privacy", over=panel)
        self.assertIsNone(app.find(name="Log Out"), "signed out, settings offer no sign-out")
        user.shot("signed-out-settings")
        app.wait_for(name="Settings", role="push button").click()
        app.wait_gone(name="Meeting Language")
        self.assertEqual(user.devstack.started_sessions(), [])
        self.assertIsNotNone(app.find(name="Log In", role="push button"))

        self.sign_in()
        minutes_before = user.devstack.remaining_minutes()
        self.start_recording()

        # The other party asks: their words show as a grey bubble on the left of the transcript, and a
        # screen reader reads them, with who said them, and is told of the line as it ends.
        notifications = Notifications()
        self.addCleanup(notifications.close)
        pane = self.transcript_pane()
        x, y, width, height = pane.extents()
        left = (x, y, width // 3, height)
        right = (x + width - width // 10, y, width // 10, height)
        before = colour_share(user.shot("before-speech"), left, SPEAKER_BUBBLE)
        play(user, SPOKEN)

        def bubble_on_the_left():
            picture = user.shots.scratch()
            return colour_share(picture, left, SPEAKER_BUBBLE) > before + 0.01

        wait_until(bubble_on_the_left, 60, "a bubble of the other party in the transcript")
        picture = user.shot("speaker-bubble")
        self.assertLess(colour_share(picture, right, SPEAKER_BUBBLE), 0.01, "the bubble must sit on the left")
        self.assertEqual(colour_share(picture, (x, y, width, height), MIC_BUBBLE), 0.0, "no bubble of the user")
        app.wait_for(where=lambda c: c.name.startswith("Other party: ") and "process and a thread" in c.name,
                     what="the other party's line read with who said it")
        notifications.wait_for(lambda told: told.startswith("Other party: ") and "process and a thread" in told,
                               "the line told to the screen reader as it ended")

        # Ctrl+Shift+Return answers it: the question heard is listed, its answer has a code block.
        press_keys("ctrl+shift+Return")
        app.wait_for(where=is_question_row, what="the question heard in the list of questions", timeout=60)
        app.wait_for(name="Copy Code", role="push button", timeout=60)
        app.wait_for(name="Code")
        # The answer reads as text, from its first sentence, and its end is told.
        app.wait_for(where=lambda c: c.name.startswith("Offline demo answer from the local devstack:"),
                     what="the answer's first sentence as plain text")
        notifications.wait_for(lambda told: told.startswith("Answer ready: ") and "process" in told,
                               "the finished answer told to the screen reader")
        user.shot("answer-with-code")

        # Ctrl+Shift+B hides the workspace and brings it back with its answers.
        press_keys("ctrl+shift+b")
        app.wait_gone(name="Questions")
        press_keys("ctrl+shift+b")
        app.wait_for(where=is_question_row, what="the question after the workspace came back")

        # Pause and continue: the answers of the session stay.
        app.wait_for(name="Pause", role="push button").click()
        app.wait_for(name="Continue", role="push button")
        app.wait_for(where=is_question_row, what="the question while paused")
        user.shot("paused")
        app.wait_for(name="Continue", role="push button").click()
        app.wait_for(name="Pause", role="push button")
        app.wait_for(where=is_question_row, what="the question of the answer before the pause")
        app.wait_for(name="Copy Code", role="push button")
        user.shot("continued-answers-kept")

        # Done: the session ends and is charged (under a minute counts as one); the workspace hides.
        app.wait_for(name="Done", role="push button").click()
        app.wait_for(name="Start Interview", role="push button")
        app.wait_gone(name="Questions")
        wait_until(lambda: user.devstack.remaining_minutes() == minutes_before - 1, 10,
                   f"the devstack to charge one minute of {minutes_before}")
        user.shot("done")

        # Close quits.
        app.wait_for(name="Close", role="push button").click()
        self.assertEqual(user.wait_exit(15), 0)


class LinksNobodyAskedFor(WindowTestCase):
    """Any web page can make the browser open a velnor://auth link: one the app did not ask for never
    signs it in by itself."""

    def test_a_foreign_link_asks_first_and_is_refused_while_recording(self):
        self.run_steps(self._foreign_links)

    def hand_over(self, link):
        """The browser hands a link to the desktop's handler: a second start passes it to the app."""
        handled = subprocess.run(["xdg-open", link], env=self.user.environment, timeout=60)
        self.assertEqual(handled.returncode, 0, "the second start with the link did not exit 0")

    def _foreign_links(self):
        user = self.user
        app = user.launch()
        app.wait_for(name="Log In", role="push button")
        self.sign_in()
        foreign = user.devstack.sign_in_link("mallory@example.com")

        # Signed in and idle: a panel names both accounts and waits; Cancel keeps the sign-in.
        self.hand_over(foreign)
        app.wait_for(name="Switch Account", role="push button")
        user.shot("foreign-link-asks")
        self.assertIn("Sign-in link not started here: asking before signing in", user.log())
        app.wait_for(name="Cancel", role="push button").click()
        app.wait_gone(name="Switch Account")
        self.assertIn("Sign-in link declined by the user", user.log())
        self.assertNotIn("Session set from callback, user: mallory@example.com", user.log())

        # Recording: refused with an alert, and the session goes on.
        session = self.start_recording()
        self.hand_over(foreign)
        app.wait_for(name="OK", role="push button")
        user.shot("foreign-link-refused-while-recording")
        app.wait_for(name="OK", role="push button").click()
        app.wait_gone(name="OK")
        self.assertIn("Sign-in link refused: a session is open", user.log())
        self.assertFalse(user.devstack.session_ended(session), "the link ended the session")
        app.wait_for(name="Pause", role="push button")
        app.wait_for(name="Done", role="push button").click()
        self.session_ends(session)
        app.wait_for(name="Close", role="push button").click()
        self.assertEqual(user.wait_exit(15), 0)


class AfterAnAlert(WindowTestCase):
    def setUp(self):
        warnings.filterwarnings("ignore", message="Atspi", category=DeprecationWarning)
        # No minutes left: starting brings up an alert.
        self.user = User(self.id().rsplit(".", 1)[-1], ["--demo-minutes", "0"])

    def test_close_quits_after_an_alert_was_dismissed(self):
        self.run_steps(self._alert_then_close)

    def _alert_then_close(self):
        user = self.user
        app = user.launch()
        app.wait_for(name="Log In", role="push button")
        self.sign_in()
        app.wait_for(name="Start Interview", role="push button").click()
        app.wait_for(name="OK", role="push button")
        user.shot("alert")
        app.wait_for(name="OK", role="push button").click()
        app.wait_gone(name="OK")
        # The dismissed alert's window still exists: quitting must not depend on every window agreeing
        # to close.
        app.wait_for(name="Close", role="push button").click()
        self.assertEqual(user.wait_exit(15), 0)


class WhileRecording(WindowTestCase):
    """Ways a recording session ends other than "Done". One user for all of them: the first test signs
    in through the browser, the others start from the stored sign-in (or sign in again after a sign-out)."""

    shared = None

    @classmethod
    def setUpClass(cls):
        cls.shared = User("while-recording")

    @classmethod
    def tearDownClass(cls):
        cls.shared.close()

    def setUp(self):
        warnings.filterwarnings("ignore", message="Atspi", category=DeprecationWarning)
        self.user = self.shared
        self.user.shots.prefix = self.id().rsplit(".", 1)[-1].replace("test_", "") + "-"

    def tearDown(self):
        process = self.user.process
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()

    def recording(self):
        """Launched, signed in and recording; returns the session."""
        app = self.user.launch()
        wait_until(lambda: app.find(name="Log In", role="push button") or app.find(
            name="Start Interview", role="push button"), 60, "the control bar")
        if app.find(name="Log In", role="push button"):
            self.sign_in()
        return self.start_recording()

    def _quit_while_recording(self, quit):
        user = self.user
        session = self.recording()
        self.assertFalse(user.devstack.session_ended(session))
        asked = time.monotonic()
        quit()
        code = user.wait_exit(QUIT_LIMIT_SECONDS + TEARDOWN_SECONDS + 5)
        took = time.monotonic() - asked
        self.assertEqual(code, 0)
        self.assertLess(took, QUIT_LIMIT_SECONDS + TEARDOWN_SECONDS, f"quitting took {took:.2f} s")
        self.assertTrue(user.devstack.session_ended(session), "quitting left the session open")
        self.assertIn("App terminating with active session, waiting briefly for session-end...", user.log())

    def test_close_while_recording_ends_the_session(self):
        self.run_steps(lambda: self._quit_while_recording(
            lambda: self.user.app.wait_for(name="Close", role="push button").click()))

    def test_sigterm_while_recording_ends_the_session(self):
        self.run_steps(lambda: self._quit_while_recording(
            lambda: self.user.process.send_signal(signal.SIGTERM)))

    def test_a_killed_run_is_ended_by_the_next(self):
        self.run_steps(self._killed_and_relaunched)

    def _killed_and_relaunched(self):
        user = self.user
        session = self.recording()
        user.process.send_signal(signal.SIGKILL)
        user.process.wait(10)
        self.assertFalse(user.devstack.session_ended(session), "nobody ended the session yet")

        # The next start finds the stored sign-in and ends the session the killed run left open.
        app = user.launch()
        app.wait_for(name="Start Interview", role="push button")
        self.session_ends(session, timeout=30)
        user.shot("relaunched-orphan-ended")
        app.wait_for(name="Close", role="push button").click()
        self.assertEqual(user.wait_exit(15), 0)

    def test_signing_out_while_recording_ends_the_session(self):
        self.run_steps(self._sign_out_while_recording)

    def _sign_out_while_recording(self):
        user = self.user
        session = self.recording()
        app = user.app
        app.wait_for(name="Settings", role="push button").click()
        # "Log Out" is at the foot of the panel: scrolled to with the wheel, as a user does.
        panel = app.wait_for(name="Meeting Language", role="push button").window()
        log_out = app.scroll_to(name="Log Out", role="push button", over=panel)
        user.shot("settings")
        log_out.click()
        app.wait_for(name="Log In", role="push button")
        app.wait_gone(name="Questions")
        app.wait_gone(name="Log Out")
        self.session_ends(session)
        user.shot("signed-out-again")
        # The user ended the session: no alert may say the server did.
        alert = app.find(name="OK", role="push button")
        self.assertIsNone(alert, "signing out brought up an alert: " + app.names())
        app.wait_for(name="Close", role="push button").click()
        self.assertEqual(user.wait_exit(15), 0)


def main():
    global VELNOR, DEVSTACK, ARTEFACTS
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 64
    VELNOR, DEVSTACK, ARTEFACTS = (os.path.abspath(path) for path in sys.argv[1:4])
    shutil.rmtree(ARTEFACTS, ignore_errors=True)
    os.makedirs(ARTEFACTS)
    print(f"Screenshots and logs: {ARTEFACTS}", flush=True)
    check_services()
    bus = AccessibilityBus(ARTEFACTS)
    try:
        program = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[4:]], exit=False)
    finally:
        bus.stop()
    print(f"Screenshots and logs: {ARTEFACTS}", flush=True)
    result = program.result
    if result.skipped:
        print("FAIL: a test was skipped; these tests do not skip", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
