"""The windowed app: from the end of a spoken question to its answer on the screen, and from a solve hotkey
to its request (latency.py --windowed, started as this script: bench/latency/run --windowed).

`velnor` (not headless) runs on the test X server as in the window tests (tests/e2e/gui: a home of its
own, env.json beside the program, the app as the handler of velnor:// links and a stand-in browser for the
sign-in), with auto-solve and the meeting language English in its settings, the microphone off and
VELNOR_LOG=debug. Its env.json points at the recording proxy of latency.py in front of the devstack. It
is signed in through the browser and a session is started with "Start Interview", as a user does (on the
accessibility bus). Each question is then spoken into the "speaker" sink, the next one once the answer
is on the screen (or the judge found no question). From the end of the sound: the relay's final
transcript frame on the wire ((a): the windowed app writes no line of its own when a final line comes),
(b) the judge request, (c) the solve request, and (e) the app's log line "Answer on screen", written on
the main thread right after the first frame swapped that shows an answer's first text.

Then, the session still recording, Ctrl+Shift+Return (solve from the transcript) and Ctrl+Shift+H (solve
from a picture of the screen) are pressed with xdotool, each once the solve before has ended, and the
solve request each starts is found at the proxy by the input_type of its body: measured from the app's
log line "Hotkey ... pressed" (the key event reached the app) and from the xdotool call to the start of
that request.

The app's log lines carry the time of day to the millisecond; one reading of the wall clock and the
monotonic clock taken together brings them onto this process's monotonic clock (each stamp stands for
the middle of its millisecond: ±0.5 ms).
"""

import bisect
import datetime
import json
import math
import os
import re
import resource
import subprocess
import sys
import time
import warnings

import latency

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "gui"))

import tst_gui  # noqa: E402
from atspi_driver import DriverError, press_keys  # noqa: E402

# xdotool's name of the keys, the app's name of the chord, and the input of the solve it starts.
HOTKEYS = (("ctrl+shift+Return", "Ctrl+Shift+Return", "text"), ("ctrl+shift+h", "Ctrl+Shift+H", "image"))
LINE = re.compile(rb"^(\d\d):(\d\d):(\d\d)\.(\d{3}) \w (\S+): (.*)$")
ON_SCREEN = re.compile(r"^Answer on screen: entry=(\w+)")
NO_QUESTION = re.compile(r"^auto-judge result should_solve=false")
# A solve of any kind has ended, and the next may start.
SOLVE_ENDED = re.compile(r"solve done$|^Auto-solve triggered by judge — done|^(Solve|Screenshot|Auto-judge) failed: ")
POLL_SECONDS = 0.01
CLOCK_SLACK = 0.1  # the quiet timer is coarse (±35 ms)
CLOCK_PATH = "the clock's judge after the final line"


def wait(condition, timeout, alive=None):
    """Polls condition() until it gives something true, for at most timeout seconds; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline or (alive is not None and not alive()):
            return value
        time.sleep(POLL_SECONDS)


class Log:
    """The app's log lines as it writes them (stderr to a file), each on the monotonic clock of this process."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self.lines = []  # (time, category, text), in the order written
        self.times = []
        self.wall, self.mono = time.time(), time.monotonic()
        self.day = datetime.date.fromtimestamp(self.wall)

    def clock(self, hours, minutes, seconds, millis):
        # The day that puts the stamp nearest the reading of the clocks (a run lasts far less than 12 hours),
        # so that a run across midnight comes out right.
        of_day = datetime.time(hours, minutes, seconds, millis * 1000)
        walls = [datetime.datetime.combine(self.day + datetime.timedelta(days=d), of_day).timestamp()
                 for d in (-1, 0, 1)]
        wall = min(walls, key=lambda t: abs(t - self.wall))
        return self.mono + (wall - self.wall) + 0.0005

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        self.offset += len(data)
        *complete, self.rest = (self.rest + data).split(b"\n")
        for line in complete:
            m = LINE.match(line)
            if m:
                t = self.clock(*(int(g) for g in m.groups()[:4]))
                self.lines.append((t, m.group(5).decode(), m.group(6).decode("utf-8", "replace")))
                self.times.append(t)

    def find(self, pattern, after, before=math.inf):
        """The time of the first line from `after` on whose text matches, or None."""
        self.read()
        # Looked up from about that time on: the waits poll often, and the runner must not take the app's
        # CPU. (The app's threads may write their lines a little out of order.)
        first = bisect.bisect_left(self.times, after - 0.05)
        for t, _, text in (self.lines[i] for i in range(first, len(self.lines))):
            if after <= t < before and pattern.search(text):
                return t
        return None


def run(args, folder, questions, sounds, tails):
    # The accessibility binding calls an interface of libatspi that is deprecated.
    warnings.filterwarnings("ignore", message="Atspi", category=DeprecationWarning)
    paths = (os.path.abspath(p) for p in (args.velnor, args.devstack, args.out))
    tst_gui.VELNOR, tst_gui.DEVSTACK, tst_gui.ARTEFACTS = paths
    try:
        tst_gui.check_services()
    except AssertionError as error:
        print(f"latency: {error} (run it through bench/latency/run --windowed)", file=sys.stderr)
        return 1
    bus = tst_gui.AccessibilityBus(args.out)
    user = None
    try:
        script = os.path.join(folder, "script.txt")
        user = tst_gui.User("windowed", ["--recognizer", args.recognizer, "--script", script,
                                         "--answer-engine", "offline", "--demo-plan", "pro"])
        return measure(args, user, questions, sounds, tails)
    except (DriverError, AssertionError) as error:
        shot = user.shot("failure") if user else None
        print(f"latency: {error}\nscreen: {shot}\nlogs: {user.folder if user else args.out}", file=sys.stderr)
        return 1
    finally:
        if user:
            user.close()
        bus.stop()


def measure(args, user, questions, sounds, tails):
    recorder = latency.Recorder(user.devstack.port)
    base = f"http://127.0.0.1:{recorder.port}"
    with open(os.path.join(os.path.dirname(user.program), "env.json"), "w") as f:
        json.dump({"supabase": {"url": base, "anon_key": tst_gui.ANON_KEY}, "relay": {"url": base},
                   "site": {"url": base}}, f)
    settings = os.path.join(user.dirs["XDG_CONFIG_HOME"], "Velnor")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "Velnor.conf"), "w") as f:
        f.write("[General]\nasr_source_language=en\nasr_target_language=en\nqa_auto_solve=true\n")

    steps = tst_gui.WindowTestCase()  # the window tests' steps: signing in, starting a session
    steps.user = user
    log = Log(os.path.join(user.folder, "velnor-1.log"))
    app = user.launch()
    app.wait_for(name="Log In", role="push button", timeout=60)
    steps.sign_in()
    steps.start_recording()
    time.sleep(2)  # both relay streams settle

    def alive():
        return user.process.poll() is None

    def idle():
        # A solve is refused while another runs: the last one seen at the proxy has ended in the app.
        solves = recorder.of("solve_request", 0, math.inf)
        return not solves or log.find(SOLVE_ENDED, solves[-1]) is not None

    def settle():
        if not wait(idle, 60, alive):
            raise AssertionError(f"the app did not end its solve (see {log.path})")

    rows = []
    t0 = time.monotonic()
    for i, (path, length) in enumerate(sounds):
        settle()
        start = time.monotonic()
        subprocess.run(["paplay", "--device=speaker", path], check=True, timeout=60)
        end = start + length
        frames = wait(lambda: recorder.of("final_frame", start, math.inf), 15, alive)
        frame = frames[0] if frames else None
        # Its answer on the screen (perhaps before the final line, from the clock's judge of a partial
        # line), or the judge's word that the final line holds no question.
        wait(lambda: log.find(ON_SCREEN, start) or (frame and log.find(NO_QUESTION, frame)), 15, alive)
        shown = log.find(ON_SCREEN, start)
        if shown is not None:
            wait(lambda: log.find(SOLVE_ENDED, shown), 30, alive)
        row = {"question": questions[i], "length": length, "played": start - t0, "final_frame": None,
               "judge": None, "judge_reply": None, "solve": None, "first_event": None, "first_delta": None,
               "sse_end": None,
               "shown": shown - end if shown is not None else None, "path": None, "held": False}
        if frame is not None:
            row["final_frame"] = frame - end
        if frame is not None and shown is not None and shown > frame:
            # Answered after the final line: the judge and solve between the two. A judge before the quiet
            # could have ended is the clock's (every 20 s).
            solves = recorder.of("solve_request", frame, shown)
            solve_at = solves[-1] if solves else None
            judge_at = max((t for t in recorder.of("judge_request", frame, shown)
                            if solve_at is None or t <= solve_at), default=None)
            clock = judge_at is not None and judge_at < frame + latency.QUIET_WAIT - CLOCK_SLACK
            row["path"] = CLOCK_PATH if clock else "quiet"
            if judge_at is not None:
                row["judge"] = judge_at - end
                replies = recorder.of("judge_reply", judge_at, shown)
                row["judge_reply"] = replies[0] - end if replies else None
                # Judges are at least 4 s apart: one within 4 s before the quiet ended holds this one.
                before = recorder.of("judge_request", 0, judge_at)
                row["held"] = bool(before) and frame + latency.QUIET_WAIT - before[-1] < latency.JUDGE_SPACING
            if solve_at is not None:
                row["solve"] = solve_at - end
                first = recorder.of("solve_first_event", solve_at, shown)
                row["first_event"] = first[0] - end if first else None
                delta = recorder.of("solve_first_delta", solve_at, shown)
                row["first_delta"] = delta[0] - end if delta else None
                last = recorder.of("solve_end", solve_at, math.inf)
                row["sse_end"] = last[0] - end if last else None
        elif shown is not None:
            row["path"] = "before the final line"
        rows.append(row)
        print(f"  {i + 1:2}. {length:4.2f} s  final frame {latency.ms(row['final_frame'])}  judge "
              f"{latency.ms(row['judge'])}  solve {latency.ms(row['solve'])}  on screen {latency.ms(row['shown'])}"
              f"  {row['path']}{' (judge held by the spacing)' if row['held'] else ''}", flush=True)
        time.sleep(1.5)  # quiet between questions

    presses = []
    for keys, chord, kind in HOTKEYS:
        pressed_line = re.compile(f"^Hotkey {re.escape(chord)} pressed$")
        for n in range(args.presses):
            settle()
            called = time.monotonic()
            press_keys(keys)
            returned = time.monotonic()
            requests = wait(lambda: recorder.of(f"solve_{kind}", called, math.inf), 15, alive)
            request = requests[0] if requests else None
            pressed = log.find(pressed_line, called - 0.001)
            press = {"chord": chord, "input": kind, "xdotool": returned - called,
                     "pressed": None if pressed is None else pressed - called,
                     "request": None if request is None else request - called,
                     "first_event": None, "first_delta": None, "sse_end": None, "shown": None}
            if request is not None:
                wait(lambda: log.find(SOLVE_ENDED, request), 60, alive)
                first = recorder.of("solve_first_event", request, math.inf)
                press["first_event"] = first[0] - called if first else None
                delta = recorder.of("solve_first_delta", request, math.inf)
                press["first_delta"] = delta[0] - called if delta else None
                last = recorder.of("solve_end", request, math.inf)
                press["sse_end"] = last[0] - called if last else None
                shown = log.find(ON_SCREEN, request)
                press["shown"] = shown - called if shown is not None else None
            presses.append(press)
            print(f"  {chord} {n + 1:2}: xdotool {latency.ms(press['xdotool'])}  key event "
                  f"{latency.ms(press['pressed'])}  request {latency.ms(press['request'])}  on screen "
                  f"{latency.ms(press['shown'])}", flush=True)
    load = open("/proc/loadavg").read().split()[:3]
    used = resource.getrusage(resource.RUSAGE_SELF)
    load.append(f"(this runner: {used.ru_utime + used.ru_stime:.1f} s of CPU in {time.monotonic() - t0:.0f} s)")

    app.wait_for(name="Done", role="push button").click()
    app.wait_for(name="Start Interview", role="push button")
    with open(os.path.join(args.out, "windowed.json"), "w") as f:
        json.dump({"questions": rows, "presses": presses,
                   "proxy": [(round(t - t0, 3), k, c) for t, k, c in recorder.events],
                   "app": [(round(t - t0, 4), c, text) for t, c, text in log.lines]}, f, indent=1)
    report(args, rows, presses, tails, load)
    answered = all(r["shown"] is not None for r in rows)
    return 0 if answered and all(p["request"] is not None for p in presses) else 1


def report(args, rows, presses, tails, load):
    quiet = [r for r in rows if r["path"] == "quiet"]
    free = [r for r in quiet if not r["held"]]

    def column(items, key, minus=None, less=0.0):
        return [r[key] - (r[minus] if minus else 0) - less for r in items
                if r[key] is not None and (minus is None or r[minus] is not None)]

    table = [
        ("(a) final transcript frame from the relay (on the wire)", column(rows, "final_frame")),
        ("(b) judge request", column(quiet, "judge")),
        ("(c) solve request", column(quiet, "solve")),
        ("first SSE event", column(quiet, "first_event")),
        ("(e) answer on screen", column(quiet, "shown")),
        ("end of the SSE reply", column(quiet, "sse_end")),
        ("(e) answer on screen, every question", column(rows, "shown")),
        ("final frame → judge request, less the 0.7 s quiet, judge not held by the spacing",
         column(free, "judge", "final_frame", latency.QUIET_WAIT)),
        ("judge request → judge reply (devstack)", column(quiet, "judge_reply", "judge")),
        ("judge reply → solve request", column(quiet, "solve", "judge_reply")),
        ("solve request → first SSE event (devstack)", column(quiet, "first_event", "solve")),
        ("first SSE event (the answer's title) → answer on screen", column(quiet, "shown", "first_event")),
        ("first answer_delta event (its first text) → answer on screen", column(quiet, "shown", "first_delta")),
    ]
    for chord, kind in (("Ctrl+Shift+Return", "text"), ("Ctrl+Shift+H", "image")):
        of = [p for p in presses if p["chord"] == chord]
        table += [
            (f"{chord}: key event in the app → solve request ({kind})", column(of, "request", "pressed")),
            (f"{chord}: xdotool called → solve request", column(of, "request")),
            (f"{chord}: xdotool called → key event in the app", column(of, "pressed")),
            (f"{chord}: first answer_delta event → answer on screen", column(of, "shown", "first_delta")),
        ]
    print(f"\nwindowed: {len(rows)} questions, {sum(1 for r in rows if r['shown'] is not None)} answered on "
          f"screen, recogniser {args.recognizer}, {os.cpu_count()} CPUs, load average {' '.join(load)}; "
          f"{len(quiet)} through the quiet after the final line ({len(quiet) - len(free)} of them held by the "
          f"judge spacing), {sum(1 for r in rows if r['path'] == CLOCK_PATH)} by the clock's judge after it, "
          f"{sum(1 for r in rows if r['path'] == 'before the final line')} answered before it; "
          f"{len(presses)} hotkey presses, {sum(1 for p in presses if p['request'] is not None)} with their "
          f"solve request; the sounds end with {min(tails) * 1000:.0f}-{max(tails) * 1000:.0f} ms of quiet")
    print("| from the end of the audio (questions) or as named | n | p50 | p95 |\n|---|---|---|---|")
    for name, values in table:
        print(f"| {name} | {len(values)} | {latency.ms(latency.pct(values, 50))} | "
              f"{latency.ms(latency.pct(values, 95))} |")


if __name__ == "__main__":
    latency.main(windowed_run=run)
