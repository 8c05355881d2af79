#!/usr/bin/env python3
"""A long metered session against the devstack on an accelerated clock.

Starts velnor-devstack (scripted recogniser, metered clock --time-scale times faster) on a free
loopback port, signs in through its site, and runs `velnor --headless --json` while speech plays
into the virtual microphone and the output of the test sound server by turns. Every --solve-every
seconds the session is asked to solve. Once, at --drop-at of the run, the app's connections to the
devstack are cut (ss -K, which needs CAP_NET_ADMIN): the relay drops, the session ends, and a
second session starts from the stored sign-in. RSS and CPU of the app are sampled every --sample-every seconds.

At the end it checks that every utterance played while a session listened came back as a final
transcript line (the scripted recogniser numbers them, so a gap shows a loss), that every solve
brought an answer, and that the minutes charged are the active time rounded up. Exits 1 when a
check fails. Needs PULSE_SERVER of the test sound server (scripts/services.sh); scripts/soak runs it.
"""

import argparse
import json
import math
import os
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

LINE_WORDS = "was heard clearly"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Devstack:
    def __init__(self, args, folder, port):
        self.args, self.folder, self.port = args, folder, port
        self.proc = None

    def start(self):
        log = open(os.path.join(self.folder, "devstack.log"), "a")
        self.proc = subprocess.Popen(
            [self.args.devstack, "--listen", f"127.0.0.1:{self.port}",
             "--db", os.path.join(self.folder, "devstack.sqlite"),
             "--recognizer", "scripted", "--script", os.path.join(self.folder, "script.txt"),
             "--time-scale", str(self.args.time_scale), "--demo-email", "soak@velnor.local", "--demo-plan", "pro",
             "--demo-minutes", str(int(self.args.metered_hours * 60 * 3))],
            stdout=subprocess.PIPE, stderr=log, text=True)
        deadline = time.monotonic() + 30
        seen = b""
        while b"listening on port" not in seen:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(self.proc.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                self.proc.kill()
                raise RuntimeError("the devstack did not start (see devstack.log)")
            seen += chunk
        # Keep reading so that the pipe never fills.
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=30)


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *a, **k):
        return None


def sign_in(port):
    opener = urllib.request.build_opener(NoRedirect)
    body = urllib.parse.urlencode({"email": "soak@velnor.local"}).encode()
    try:
        opener.open(f"http://127.0.0.1:{port}/login", data=body, timeout=10)
    except urllib.error.HTTPError as e:
        if e.code == 303:
            return e.headers["Location"]
        raise
    raise RuntimeError("sign-in did not answer with a redirect")


class App:
    """One `velnor --headless --json` process and what it printed, with the times."""

    def __init__(self, binary, env, link, log_path):
        cmd = [binary, "--headless", "--json"] + ([link] if link else [])
        self.log = open(log_path, "a")
        self.proc = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, text=True, bufsize=1)
        self.events = []
        self.recording_at = None
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.cpu_last = None

    def _read(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            self.log.write(line)
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.lock:
                self.events.append((now, event))
                if event.get("event") == "state" and event.get("state") == "recording" and not self.recording_at:
                    self.recording_at = now

    def send(self, command):
        try:
            self.proc.stdin.write(command + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def sample(self):
        """RSS in MB and the CPU share since the last sample (percent of one core)."""
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) / 1024
            with open(f"/proc/{self.proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])
        except (OSError, StopIteration):
            return None
        now = time.monotonic()
        cpu = None
        if self.cpu_last:
            cpu = 100.0 * (ticks - self.cpu_last[1]) / os.sysconf("SC_CLK_TCK") / (now - self.cpu_last[0])
        self.cpu_last = (now, ticks)
        return rss, cpu


class Player(threading.Thread):
    """Plays the microphone's and the other party's utterances by turns until stopped."""

    def __init__(self, files, gap):
        super().__init__(daemon=True)
        self.files, self.gap = files, gap
        self.plays = []  # (source, start, end)
        self.stopping = threading.Event()

    def run(self):
        turn = 0
        while not self.stopping.is_set():
            source = ("mic", "speaker")[turn % 2]
            device = {"mic": "micsink", "speaker": "speaker"}[source]
            start = time.monotonic()
            subprocess.run(["paplay", f"--device={device}", self.files[source]], check=False, timeout=60)
            self.plays.append((source, start, time.monotonic()))
            turn += 1
            self.stopping.wait(self.gap)


def make_speech(folder):
    files = {}
    texts = {"speaker": "What is the difference between a process and a thread",
             "mic": "A thread shares the memory of its process"}
    for source, text in texts.items():
        path = os.path.join(folder, f"{source}.wav")
        subprocess.run(["espeak-ng", "-s", "170", "-w", path, text], check=True)
        files[source] = path
    return files


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--velnor", required=True)
    p.add_argument("--devstack", required=True)
    p.add_argument("--time-scale", type=float, default=6.0)
    p.add_argument("--metered-hours", type=float, default=2.0)
    p.add_argument("--solve-every", type=float, default=90.0, help="seconds of real time")
    p.add_argument("--drop-at", type=float, default=0.25, help="share of the run")
    p.add_argument("--sample-every", type=float, default=60.0)
    p.add_argument("--gap", type=float, default=1.5, help="silence between utterances, seconds")
    p.add_argument("--out", required=True)
    args = p.parse_args()

    if not os.environ.get("PULSE_SERVER"):
        sys.exit("soak: needs the test sound server (PULSE_SERVER); run it through scripts/soak")
    os.makedirs(args.out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="velnor-soak-")
    wall = args.metered_hours * 3600 / args.time_scale
    port = free_port()

    with open(os.path.join(folder, "script.txt"), "w") as f:
        for i in range(1, 20001):
            f.write(f"line {i} {LINE_WORDS}\n")

    # The app reads env.json beside itself: a copy points it at this devstack.
    bindir = os.path.join(folder, "bin")
    os.makedirs(bindir)
    velnor = shutil.copy(args.velnor, bindir)
    base = f"http://127.0.0.1:{port}"
    with open(os.path.join(bindir, "env.json"), "w") as f:
        json.dump({"supabase": {"url": base, "anon_key": "velnor-devstack-anon-key"},
                   "relay": {"url": base}, "site": {"url": base}}, f)
    env = dict(os.environ)
    for name in ("CONFIG", "DATA", "STATE", "CACHE"):
        env[f"XDG_{name}_HOME"] = os.path.join(folder, name.lower())
    os.makedirs(os.path.join(folder, "config", "Velnor"))
    with open(os.path.join(folder, "config", "Velnor", "Velnor.conf"), "w") as f:
        f.write("[General]\nasr_source_language=en\nasr_target_language=en\n")

    devstack = Devstack(args, folder, port)
    devstack.start()
    link = sign_in(port)
    files = make_speech(folder)
    player = Player(files, args.gap)

    samples = []  # (minute, session, rss, cpu)
    solves = []  # (session, time)
    sessions = []  # (App, start, end)
    app_log = os.path.join(args.out, "app.log")
    if os.path.exists(app_log):
        os.remove(app_log)

    def run_session(index, link, until):
        app = App(velnor, env, link, app_log)
        started = time.monotonic()
        while app.recording_at is None and app.proc.poll() is None and time.monotonic() - started < 30:
            time.sleep(0.1)
        if app.recording_at is None:
            raise RuntimeError(f"session {index + 1} did not start recording (see {app_log})")
        if not player.is_alive():
            player.start()
        next_solve = time.monotonic() + args.solve_every
        next_sample = time.monotonic()
        app.sample()
        while time.monotonic() < until and app.proc.poll() is None:
            now = time.monotonic()
            if now >= next_sample:
                s = app.sample()
                if s:
                    samples.append(((now - t0) / 60, index + 1, s[0], s[1]))
                    cpu = f"{s[1]:.1f}%" if s[1] is not None else "-"
                    print(f"  {(now - t0) / 60:5.1f} min  session {index + 1}  RSS {s[0]:6.1f} MB  CPU {cpu}",
                          flush=True)
                next_sample += args.sample_every
            if now >= next_solve:
                app.send("solve")
                solves.append((index, now))
                next_solve += args.solve_every
            time.sleep(0.2)
        return app

    t0 = time.monotonic()
    drop_at = t0 + wall * args.drop_at
    end_at = t0 + wall
    print(f"soak: {args.metered_hours} metered hours at x{args.time_scale} = {wall / 60:.1f} min, "
          f"devstack on port {port}, relay drop at {wall * args.drop_at / 60:.1f} min", flush=True)

    first = run_session(0, link, drop_at)
    first_end = time.monotonic()
    # The app's connections to the devstack are cut (as a network drop would), not the devstack
    # restarted: its metered clock starts again with the process, which would skew the meter.
    print("  the app's connections are cut: the relay drops", flush=True)
    cut = subprocess.run(["ss", "-K", "-t", "state", "established", f"( dport = :{port} )"],
                         capture_output=True, text=True)
    if cut.returncode != 0 or cut.stdout.count("\n") < 2:
        raise RuntimeError(f"ss -K cut no connection: {cut.stdout} {cut.stderr}")
    try:
        first.proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        first.send("stop")
        first.proc.wait(timeout=30)
    sessions.append((first, first.recording_at, first_end))

    second = run_session(1, None, end_at)
    second_end = time.monotonic()
    second.send("stop")
    second.proc.stdin.close()
    second.proc.wait(timeout=30)
    sessions.append((second, second.recording_at, second_end))
    player.stopping.set()
    player.join(timeout=30)
    devstack.stop()
    time.sleep(0.5)  # the reader threads take the last lines

    failures = []
    report = []
    # Transcript: per session and source, the finals are lines 1..N of the script, and N lies
    # between the utterances played wholly inside the session and those that overlapped it.
    for i, (app, start, end) in enumerate(sessions):
        codes = app.proc.returncode
        report.append(f"session {i + 1}: {(end - start) / 60:.1f} min listening, exit code {codes}")
        for source in ("mic", "speaker"):
            finals = [e["text"] for _, e in app.events if e.get("event") == "transcript" and e.get("source") == source]
            numbers = [int(t.split()[1]) for t in finals if t.startswith("line ")]
            inside = sum(1 for s, a, b in player.plays if s == source and a >= start + 3 and b <= end - 1)
            overlapping = sum(1 for s, a, b in player.plays if s == source and b > start and a < end)
            ok = numbers == list(range(1, len(numbers) + 1)) and len(finals) == len(numbers) \
                and inside <= len(numbers) <= overlapping
            report.append(f"  {source}: {len(finals)} final lines, {inside} utterances played inside the session "
                          f"({overlapping} overlapping it) {'ok' if ok else 'MISMATCH'}")
            if not ok:
                failures.append(f"session {i + 1} {source}: finals {numbers[:5]}... vs {inside}..{overlapping} played")
        asked = sum(1 for s, _ in solves if s == i)
        answers = sum(1 for _, e in app.events if e.get("event") == "answer")
        report.append(f"  solves: {asked} asked, {answers} answers")
        if answers < asked:
            failures.append(f"session {i + 1}: {asked} solves, {answers} answers")

    db = sqlite3.connect(os.path.join(folder, "devstack.sqlite"))
    rows = db.execute("SELECT started_at, status, force_ended, active_ms, used_minutes_delta FROM meter_sessions "
                      "ORDER BY started_at").fetchall()
    used = db.execute("SELECT used_minutes FROM users WHERE email = 'soak@velnor.local'").fetchone()[0]
    charged = 0
    for (started, status, forced, active_ms, delta), (_, start, end) in zip(rows, sessions):
        expected_ms = (end - start) * args.time_scale * 1000
        report.append(f"meter: session {started} {status} force_ended={forced} active {active_ms / 60000:.1f} min "
                      f"(listening {expected_ms / 60000:.1f} metered min), charged {delta} min")
        charged += delta or 0
        if delta != math.ceil(active_ms / 60000):
            failures.append(f"charged {delta} min for {active_ms} ms active")
        # Active time runs from the session's start to its end call, a little longer than listening; a
        # session whose end call was lost counts up to its last heartbeat (at most 30 s before).
        if not (expected_ms - 35000 * args.time_scale <= active_ms <= expected_ms + 10000 * args.time_scale):
            failures.append(f"active {active_ms} ms against {expected_ms:.0f} ms listening")
    report.append(f"meter: {len(rows)} sessions, {charged} min charged, the account used {used} min")
    if len(rows) != 2 or used != charged:
        failures.append(f"{len(rows)} sessions in the meter, {used} min used against {charged} charged")

    # Memory: the last samples of each session against its samples after a warm-up of 3 minutes.
    for i in (1, 2):
        rss = [r for m, s, r, _ in samples if s == i]
        if len(rss) >= 5:
            warm = rss[3] if len(rss) > 6 else rss[1]
            growth = 100.0 * (max(rss[-3:]) - warm) / warm
            report.append(f"RSS session {i}: {rss[0]:.1f} MB at start, {warm:.1f} after warm-up, "
                          f"{rss[-1]:.1f} at the end, peak {max(rss):.1f} ({growth:+.1f}% after warm-up)")
    cpus = [c for _, _, _, c in samples if c is not None]
    if cpus:
        report.append(f"CPU: mean {sum(cpus) / len(cpus):.1f}% of one core, peak {max(cpus):.1f}%")

    with open(os.path.join(args.out, "samples.csv"), "w") as f:
        f.write("minute,session,rss_mb,cpu_percent\n")
        for m, s, r, c in samples:
            f.write(f"{m:.2f},{s},{r:.1f},{'' if c is None else f'{c:.2f}'}\n")
    print("\n".join(report))
    for failure in failures:
        print(f"FAILED: {failure}")
    shutil.rmtree(folder, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
