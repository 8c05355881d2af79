#!/usr/bin/python3
"""What the windowed app costs while it waits: signed in against the devstack, the control bar, the
workspace (shown with its Show/Hide button, so its pointer tracking runs) and the settings panel on
screen, nothing recorded. Samples the resident memory (VmRSS), the proportional set size (PSS, from
smaps_rollup) and the CPU time (utime + stime) of the app over a quiet period.

Two runs: first with the accessibility bridge on (the controls are found by their accessible names, as
the window tests do, and their places noted), then as a user without assistive technology runs it: the
bridge off, the same two buttons clicked at the places noted, the three windows checked with xdotool.

    bench/idle/run [BUILD_DIR] [--seconds N] [--settle N] [--velnor PATH]"""

import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "gui"))

import tst_gui  # noqa: E402
from atspi_driver import visible_windows, wait_until  # noqa: E402


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as file:
        for line in file:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def pss_kb(pid):
    with open(f"/proc/{pid}/smaps_rollup") as file:
        for line in file:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    raise KeyError("Pss")


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as file:
        fields = file.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime and stime (fields 14 and 15 of stat)


def measure(pid, seconds, settle, label):
    time.sleep(settle)  # start-up work (first frames, caches, the billing read) done before measuring
    tick = os.sysconf("SC_CLK_TCK")
    rss, pss = [], []
    start_ticks, start = cpu_ticks(pid), time.monotonic()
    while time.monotonic() - start < seconds:
        rss.append(status_kb(pid, "VmRSS"))
        pss.append(pss_kb(pid))
        time.sleep(1)
    used = (cpu_ticks(pid) - start_ticks) / tick
    wall = time.monotonic() - start
    print(f"== {label}")
    print(f"VmRSS: {rss[0] / 1024:.1f} MB at the start, {max(rss) / 1024:.1f} MB at most, "
          f"{rss[-1] / 1024:.1f} MB at the end")
    print(f"PSS: {pss[0] / 1024:.1f} MB at the start, {max(pss) / 1024:.1f} MB at most, "
          f"{pss[-1] / 1024:.1f} MB at the end")
    print(f"CPU: {used:.2f} s in {wall:.1f} s = {100 * used / wall:.2f} % of a core; "
          f"threads: {status_kb(pid, 'Threads')}")
    print("largest parts of the resident memory (RSS, PSS):")
    for name, (rss_kb, pss_part) in largest_mappings(pid)[:12]:
        print(f"  {rss_kb / 1024:7.1f} MB {pss_part / 1024:7.1f} MB  {name}")
    sys.stdout.flush()


def largest_mappings(pid):
    """RSS and PSS per mapped file (anonymous memory and the heap under their own names)."""
    totals = {}
    name = None
    with open(f"/proc/{pid}/smaps") as file:
        for line in file:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
                name = fields[5] if len(fields) > 5 else "[anonymous]"
            elif fields[0] in ("Rss:", "Pss:"):
                entry = totals.setdefault(name, [0, 0])
                entry[0 if fields[0] == "Rss:" else 1] += int(fields[1])
    return sorted(totals.items(), key=lambda item: -item[1][0])


def window_ids(pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                           text=True)
    return set(found.stdout.split())


def click_at(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--settle", type=int, default=10)
    parser.add_argument("--velnor", help="the program to measure (default: BUILD_DIR/bin/velnor)")
    options = parser.parse_args()

    tst_gui.VELNOR = os.path.abspath(options.velnor or os.path.join(options.build, "bin", "velnor"))
    tst_gui.DEVSTACK = os.path.join(options.build, "bin", "velnor-devstack")
    tst_gui.ARTEFACTS = os.path.join(options.build, "idle-bench")
    os.makedirs(tst_gui.ARTEFACTS, exist_ok=True)
    tst_gui.check_services()
    bus = tst_gui.AccessibilityBus(tst_gui.ARTEFACTS)
    user = tst_gui.User("idle")
    user.environment.pop("LD_PRELOAD", None)  # a release build: nothing to keep for a leak checker
    try:
        app = user.launch()
        case = tst_gui.WindowTestCase()
        case.user = user
        case.sign_in()
        show = app.wait_for(where=lambda c: c.role == "push button" and c.name.startswith("Show"),
                            what="the Show/Hide button")
        show_at = show.wait_in_place()
        show.click()
        app.wait_for(name="Questions")
        settings = app.wait_for(name="Settings", role="push button")
        settings_at = settings.wait_in_place()
        settings.click()
        app.wait_for(name="Auto Solve")
        print(f"screen: {user.shot('idle-three-panels')}")
        measure(user.process.pid, options.seconds, options.settle, "accessibility bridge on")
        app.wait_for(name="Close", role="push button").click()
        user.wait_exit(15)

        # As most users run it: no assistive technology asks for the bridge.
        del user.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"]
        user.launch(on_bus=False)
        pid = user.process.pid
        # The first bar is shown once the stored sign-in is restored (signed in: the billing is read).
        wait_until(lambda: "billing-status" in user.log() and len(window_ids(pid)) == 1, 60,
                   "the signed-in control bar")
        click_at(*show_at)
        wait_until(lambda: len(visible_windows(pid)) == 2, 30, "the workspace")
        click_at(*settings_at)
        wait_until(lambda: len(visible_windows(pid)) == 3, 30, "the settings panel")
        print(f"screen: {user.shot('idle-three-panels-no-bridge')}")
        measure(pid, options.seconds, options.settle, "accessibility bridge off")
        user.process.terminate()
        user.process.wait(15)
    finally:
        user.close()
        bus.stop()


if __name__ == "__main__":
    main()
