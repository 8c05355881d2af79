#!/usr/bin/python3
"""What recording costs on screen: the windowed app recording with its workspace shown, beside
`velnor --headless` recording in the same run, both signed in to one devstack (scripted recogniser),
both capturing the microphone and the computer's audio while speech plays into each by turns every few
seconds. Samples the CPU time (utime + stime) and the resident memory (VmRSS) of both over the same
period and prints the windowed app's CPU as a multiple of the headless app's.

Two runs: first with the accessibility bridge on (the controls are found by their accessible names, as
the window tests do, and their places noted), then as a user without assistive technology runs it: the
bridge off, "Start Interview" clicked at the place noted. A new headless app records beside each.

`--headless-only` runs the headless app alone (no windows, no accessibility bus) and adds its wake-ups
(context switches) per second and the CPU of each of its threads; `--perf FILE` then profiles it.

    bench/recording/run [BUILD_DIR] [--seconds N] [--settle N] [--gap S] [--velnor PATH] [--perf FILE]
                        [--headless-only]"""

import argparse
import json
import os
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "gui"))
sys.path.insert(0, os.path.join(ROOT, "bench", "idle"))

import tst_gui  # noqa: E402
from atspi_driver import visible_windows, wait_until  # noqa: E402
from idle import click_at, cpu_ticks, status_kb, window_ids  # noqa: E402

SPEECH = {"speaker": "What is the difference between a process and a thread",
          "mic": "A thread shares the memory of its process"}


class Player(threading.Thread):
    """Plays the other party's and the user's sentences by turns, gap seconds apart, until stopped."""

    def __init__(self, folder, gap):
        super().__init__(daemon=True)
        self.gap = gap
        self.files = {}
        for source, text in SPEECH.items():
            self.files[source] = os.path.join(folder, f"{source}.wav")
            subprocess.run(["espeak-ng", "-s", "170", "-w", self.files[source], text], check=True)
        self.stopping = threading.Event()
        self.plays = 0

    def run(self):
        while not self.stopping.is_set():
            source = ("speaker", "mic")[self.plays % 2]
            device = {"mic": "micsink", "speaker": "speaker"}[source]
            subprocess.run(["paplay", f"--device={device}", self.files[source]], check=False, timeout=60)
            self.plays += 1
            self.stopping.wait(self.gap)


class Headless:
    """`velnor --headless --json` in a home of its own, signed in to the windowed app's devstack."""

    def __init__(self, user, name):
        self.folder = os.path.join(user.folder, name)
        os.makedirs(self.folder, exist_ok=True)
        self.environment = dict(user.environment)
        self.environment.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        self.environment.pop("LD_PRELOAD", None)
        self.environment["HOME"] = self.folder
        for key, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                         ("XDG_STATE_HOME", ".local/state"), ("XDG_CACHE_HOME", ".cache"),
                         ("XDG_RUNTIME_DIR", "run")):
            self.environment[key] = os.path.join(self.folder, sub)
            os.makedirs(self.environment[key], mode=0o700, exist_ok=True)
        config = os.path.join(self.environment["XDG_CONFIG_HOME"], "Velnor")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "Velnor.conf"), "w", encoding="utf-8") as file:
            file.write("[General]\nasr_source_language=en\nasr_target_language=en\n")
        self.log_path = os.path.join(self.folder, "headless.log")
        self.log = open(self.log_path, "wb")
        link = user.devstack.sign_in_link()
        self.process = subprocess.Popen([user.program, "--headless", "--json", link], env=self.environment,
                                        stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT)

    def states(self):
        found = []
        with open(self.log_path, encoding="utf-8", errors="replace") as file:
            for line in file:
                try:
                    event = json.loads(line)
                except ValueError:
                    continue
                if isinstance(event, dict) and event.get("event") == "state":
                    found.append(event.get("state"))
        return found

    def wait_recording(self):
        def recording():
            if self.process.poll() is not None:
                raise AssertionError(f"the headless app ended with {self.process.returncode}: {self.log_path}")
            return "recording" in self.states()
        wait_until(recording, 60, "the headless app to record")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(15)
        self.log.close()


def measure(processes, seconds, label):
    """CPU share and RSS of each named process over the same seconds."""
    tick = os.sysconf("SC_CLK_TCK")
    start = time.monotonic()
    first = {name: cpu_ticks(pid) for name, pid in processes.items()}
    rss = {name: [] for name in processes}
    while time.monotonic() - start < seconds:
        for name, pid in processes.items():
            rss[name].append(status_kb(pid, "VmRSS"))
        time.sleep(1)
    wall = time.monotonic() - start
    shares = {name: 100 * (cpu_ticks(pid) - first[name]) / tick / wall for name, pid in processes.items()}
    print(f"== {label} ({wall:.0f} s, load average {os.getloadavg()[0]:.1f})")
    for name in processes:
        print(f"{name:>9}: CPU {shares[name]:5.2f} % of a core; VmRSS {max(rss[name]) / 1024:6.1f} MB at most, "
              f"{rss[name][-1] / 1024:6.1f} MB at the end")
    print(f"windowed / headless CPU: {shares['windowed'] / max(shares['headless'], 0.01):.2f}")
    sys.stdout.flush()
    return shares


def switches_of(folder):
    """Voluntary and involuntary context switches of the process or thread whose /proc folder this is."""
    total = 0
    try:
        with open(f"{folder}/status") as file:
            for line in file:
                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def switches(pid):
    """Context switches of every thread of the process, in all."""
    return sum(switches_of(f"/proc/{pid}/task/{tid}") for tid in os.listdir(f"/proc/{pid}/task"))


def thread_ticks(pid):
    """CPU ticks and context switches by thread name (threads of one name summed)."""
    ticks = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as file:
                text = file.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        used, woken = ticks.get(name, (0, 0))
        ticks[name] = (used + int(fields[11]) + int(fields[12]), woken + switches_of(f"/proc/{pid}/task/{tid}"))
    return ticks


def measure_headless(user, options):
    """The headless app alone: CPU, wake-ups per second and CPU by thread over the same seconds."""
    headless = Headless(user, "headless-only")
    try:
        headless.wait_recording()
        time.sleep(options.settle)
        pid = headless.process.pid
        profiler = None
        if options.perf:
            profiler = subprocess.Popen(["perf", "record", "-F", "999", "-g", "-o", options.perf, "-p", str(pid),
                                         "--", "sleep", str(options.seconds)])
        tick = os.sysconf("SC_CLK_TCK")
        start = time.monotonic()
        first_ticks, first_switches, first_threads = cpu_ticks(pid), switches(pid), thread_ticks(pid)
        time.sleep(options.seconds)
        wall = time.monotonic() - start
        ticks, woken, threads = cpu_ticks(pid), switches(pid), thread_ticks(pid)
        print(f"== headless alone ({wall:.0f} s, load average {os.getloadavg()[0]:.1f})")
        print(f" headless: CPU {100 * (ticks - first_ticks) / tick / wall:5.2f} % of a core; "
              f"{(woken - first_switches) / wall:.0f} context switches per second; "
              f"VmRSS {status_kb(pid, 'VmRSS') / 1024:.1f} MB")
        for name, (used, woken) in sorted(threads.items(), key=lambda item: -item[1][0]):
            before = first_threads.get(name, (0, 0))
            if used > before[0] or woken > before[1]:
                print(f"   {name:>16}: CPU {100 * (used - before[0]) / tick / wall:5.2f} %, "
                      f"{(woken - before[1]) / wall:.0f} context switches per second")
        if profiler:
            profiler.wait()
    finally:
        headless.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--settle", type=int, default=5)
    parser.add_argument("--gap", type=float, default=3.0, help="quiet between sentences, seconds")
    parser.add_argument("--velnor", help="the program to measure (default: BUILD_DIR/bin/velnor)")
    parser.add_argument("--perf", help="record a perf profile of the windowed app (bridge off) into this file; "
                                       "perf costs CPU of its own, so the figures of such a run do not count")
    parser.add_argument("--headless-only", action="store_true",
                        help="the headless app alone, with its wake-ups and CPU by thread")
    options = parser.parse_args()

    tst_gui.VELNOR = os.path.abspath(options.velnor or os.path.join(options.build, "bin", "velnor"))
    tst_gui.DEVSTACK = os.path.join(options.build, "bin", "velnor-devstack")
    tst_gui.ARTEFACTS = os.path.join(options.build, "recording-bench")
    os.makedirs(tst_gui.ARTEFACTS, exist_ok=True)
    tst_gui.check_services()
    bus = None if options.headless_only else tst_gui.AccessibilityBus(tst_gui.ARTEFACTS)
    # Every sentence heard becomes the next line of this script, word by word as partial lines, then final.
    script = os.path.join(tst_gui.ARTEFACTS, "recording-script.txt")
    with open(script, "w", encoding="utf-8") as file:
        for i in range(1, 1001):
            file.write(f"line {i} of what was said while the meeting went on about processes and threads\n")
    user = tst_gui.User("recording", ["--script", script])
    user.environment.pop("LD_PRELOAD", None)  # a release build: nothing to keep for a leak checker
    user.environment["STT_ENABLE_MIC"] = "true"
    user.environment.pop("VELNOR_LOG", None)
    player = Player(user.folder, options.gap)
    headless = None
    if options.headless_only:
        try:
            player.start()
            measure_headless(user, options)
            print(f"sentences played: {player.plays}")
        finally:
            player.stopping.set()
            user.close()
        return
    try:
        app = user.launch()
        case = tst_gui.WindowTestCase()
        case.user = user
        case.sign_in()
        start_at = app.wait_for(name="Start Interview", role="push button").wait_in_place()
        headless = Headless(user, "headless-1")
        headless.wait_recording()
        case.start_recording()
        player.start()
        time.sleep(options.settle)
        measure({"windowed": user.process.pid, "headless": headless.process.pid}, options.seconds,
                "accessibility bridge on")
        headless.stop()
        user.process.terminate()
        user.wait_exit(15)

        # As most users run it: no assistive technology asks for the bridge.
        del user.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"]
        user.launch(on_bus=False)
        pid = user.process.pid
        wait_until(lambda: len(window_ids(pid)) == 1, 60, "the signed-in control bar")
        time.sleep(2)  # the stored sign-in restored
        headless = Headless(user, "headless-2")
        headless.wait_recording()
        click_at(*start_at)
        wait_until(lambda: len(visible_windows(pid)) == 2, 30, "the workspace")
        time.sleep(options.settle)
        profiler = None
        if options.perf:
            profiler = subprocess.Popen(["perf", "record", "-F", "499", "-g", "-o", options.perf, "-p", str(pid),
                                         "--", "sleep", str(options.seconds)])
        measure({"windowed": pid, "headless": headless.process.pid}, options.seconds, "accessibility bridge off")
        if profiler:
            profiler.wait()
        print(f"sentences played: {player.plays}")
        user.process.terminate()
        user.process.wait(15)
    finally:
        player.stopping.set()
        if headless:
            headless.stop()
        user.close()
        bus.stop()


if __name__ == "__main__":
    main()
