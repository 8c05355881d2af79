#!/usr/bin/python3
"""What the windowed app costs while it waits: signed in against the devstack, the control bar, the
workspace (shown with its Show/Hide button, so its pointer tracking runs) and the settings panel on
screen, nothing recorded. Samples the resident memory (VmRSS), the proportional set size (PSS, from
smaps_rollup) and the CPU time (utime + stime) of the app over a quiet period.

    bench/idle/run [BUILD_DIR] [--seconds N] [--settle N]

The app is driven through its accessible names on a private desktop, as the window tests do
(tests/e2e/gui)."""

import argparse
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "gui"))

import tst_gui  # noqa: E402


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
    return int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15 of stat)


def threads(pid):
    return status_kb(pid, "Threads")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--settle", type=int, default=10)
    options = parser.parse_args()

    tst_gui.VELNOR = os.path.join(options.build, "bin", "velnor")
    tst_gui.DEVSTACK = os.path.join(options.build, "bin", "velnor-devstack")
    tst_gui.ARTEFACTS = os.path.join(options.build, "idle-bench")
    os.makedirs(tst_gui.ARTEFACTS, exist_ok=True)
    tst_gui.check_services()
    bus = tst_gui.AccessibilityBus(tst_gui.ARTEFACTS)
    user = tst_gui.User("idle")
    try:
        app = user.launch()
        case = tst_gui.WindowTestCase()
        case.user = user
        case.sign_in()
        app.wait_for(name="Show", role="push button").click()
        app.wait_for(name="Questions")
        app.wait_for(name="Settings", role="push button").click()
        app.wait_for(name="Log Out", role="push button")
        shot = user.shot("idle-three-panels")

        pid = user.process.pid
        time.sleep(options.settle)  # let start-up work (first frames, caches) finish before measuring
        tick = os.sysconf("SC_CLK_TCK")
        rss, pss = [], []
        start_ticks, start = cpu_ticks(pid), time.monotonic()
        while time.monotonic() - start < options.seconds:
            rss.append(status_kb(pid, "VmRSS"))
            pss.append(pss_kb(pid))
            time.sleep(1)
        used = (cpu_ticks(pid) - start_ticks) / tick
        wall = time.monotonic() - start
        print(f"screen: {shot}")
        print(f"threads: {threads(pid)}")
        print(f"VmRSS: {rss[0] / 1024:.1f} MB at the start, {max(rss) / 1024:.1f} MB at most, "
              f"{rss[-1] / 1024:.1f} MB at the end")
        print(f"PSS: {pss[0] / 1024:.1f} MB at the start, {max(pss) / 1024:.1f} MB at most, "
              f"{pss[-1] / 1024:.1f} MB at the end")
        print(f"CPU: {used:.2f} s in {wall:.1f} s = {100 * used / wall:.2f} % of a core")
    finally:
        user.close()
        bus.stop()


if __name__ == "__main__":
    main()
