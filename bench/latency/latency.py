#!/usr/bin/env python3
"""From the end of a spoken question to its answer, with auto-solve on.

Starts velnor-devstack (offline answer engine; scripted recogniser by default, --recognizer
pocketsphinx for the real one) on a free loopback port, and in front of it a small recording proxy
on another port: the app's env.json points at the proxy, which passes every byte through and notes,
on the monotonic clock of this process, when a request for /qa/judge or /qa/solve starts, when its
reply starts, when the first server-sent event of a solve arrives and when the solve's reply ends.
`velnor --headless --json --auto-solve` runs one session; its output lines are stamped on the same
clock as they are read. Each question is spoken by espeak-ng into the test sound server's "speaker"
sink (the computer's audio) while the session listens, and the next one waits for the answer.

Measured from the end of the audio (paplay's start + the known length of the sound) to the relay's
final transcript frame (on the wire), (a) the final line, (b) the judge request, (c) the solve request
and (d) the answer in the JSON output, with the app's own shares: final frame → final line, final
frame → judge request (auto-solve waits 0.7 s of quiet after the line by design, and starts judges at
least 4 s apart; shown without the quiet, for judges the spacing did not hold), judge reply → solve
request, and first SSE event → answer shown (the JSON output prints an answer once, when it is
complete, so the end of the SSE reply → answer shown is given as well). The app's clock judge (every
20 s) may answer a question from its partial line before the final line: such questions count in
(a) and in "(d), every question" (negative), not in (b)-(d). Needs PULSE_SERVER of the test sound
server; bench/latency/run (or scripts/bench latency) runs it.

With --windowed, the windowed app instead, to the answer on the screen, and then --presses presses of
each solve hotkey (bench/latency/windowed.py); it needs the test X server and a session bus as well:
`bench/latency/run --windowed` runs it.
"""

import argparse
import json
import math
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import wave

QUESTIONS = [
    "What is the difference between a process and a thread",
    "How does a hash table handle collisions",
    "Why would you choose a linked list over an array",
    "Explain how garbage collection works in Java",
    "What happens when you type a web address into a browser",
    "How would you design a rate limiter for an API",
    "Describe the differences between TCP and UDP",
    "What is a deadlock and how can it be avoided",
    "How does a binary search tree stay balanced",
    "Can you explain what dependency injection is",
    "What are the advantages of immutable data structures",
    "How would you find the median of a stream of numbers",
]
INPUT_TYPE = re.compile(rb'"input_type":"(\w+)"')
QUIET_WAIT = 0.7  # auto-solve judges a line of the other party after this much quiet
JUDGE_SPACING = 4.0  # and starts judges at least this far apart


def same(title, question):
    """Whether an answer's title names the whole question."""
    def words(text):
        return [w.strip(",.;:!?") for w in (text or "").lower().split()]

    return words(title) == words(question)


def trailing_quiet(w):
    """Seconds of quiet at the end of a 16-bit mono sound (espeak-ng ends with some)."""
    frames = w.readframes(w.getnframes())
    samples = memoryview(frames).cast("h")
    last = max((i for i in range(len(samples) - 1, -1, -1) if abs(samples[i]) > 300), default=len(samples))
    return (len(samples) - 1 - last) / w.getframerate()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Recorder:
    """A TCP proxy on loopback that notes the times of the Q&A requests passing through it."""

    def __init__(self, upstream_port):
        self.upstream = upstream_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.events = []  # (time, kind, connection)
        self.lock = threading.Lock()
        self.next_id = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def note(self, kind, conn):
        with self.lock:
            self.events.append((time.monotonic(), kind, conn))

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.upstream))
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.next_id += 1
            state = {"request": None, "replied": False, "sse": False, "delta": False, "tail": b"", "input": None,
                     "peek": b""}
            threading.Thread(target=self._pump, args=(client, server, self.next_id, state, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(server, client, self.next_id, state, False),
                             daemon=True).start()

    def _pump(self, src, dst, conn, state, upward):
        # Keep-alive requests on one connection are answered one at a time, in order, so the
        # request last seen going up owns the bytes coming down.
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if upward:
                    started = False
                    for kind in ("judge", "solve"):
                        at = data.find(f"POST /qa/{kind} ".encode())
                        if at >= 0:
                            self._end_reply(state, conn)
                            state.update(request=kind, replied=False, sse=False, delta=False, tail=b"", input=None,
                                         peek=data[at:])
                            self.note(f"{kind}_request", conn)
                            started = True
                    if not started and state["request"] == "solve" and state["input"] is None:
                        state["peek"] = state["peek"][-64:] + data
                    dst.sendall(data)
                    if state["request"] == "solve" and state["input"] is None:
                        self._peek_input(state, conn)
                else:
                    dst.sendall(data)  # noted after passing it on: the note costs the app nothing
                    if b'"is_final":true' in data:  # a final transcript frame of the relay
                        self.note("final_frame", conn)
                    kind = state["request"]
                    if kind and not state["replied"]:
                        state["replied"] = True
                        self.note(f"{kind}_reply", conn)
                    if kind == "solve" and not state["sse"] and b"data:" in data:
                        state["sse"] = True
                        self.note("solve_first_event", conn)
                    if kind == "solve" and not state["delta"] and b"answer_delta" in state["tail"] + data:
                        state["delta"] = True  # the first event with text of the answer (after its title)
                        self.note("solve_first_delta", conn)
                    state["tail"] = data[-16:]
                    if kind == "solve":
                        state["last"] = time.monotonic()
                        # The offline engine ends its stream with an empty chunk.
                        if data.endswith(b"0\r\n\r\n"):
                            self._end_reply(state, conn)
        except OSError:
            pass
        finally:
            self._end_reply(state, conn)
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def _peek_input(self, state, conn):
        # What a solve asks about (the body's "input_type": text or image), noted at its request's time.
        # The body is compact JSON with sorted keys: a screenshot's image comes first, so the whole
        # body may pass before the field does.
        found = INPUT_TYPE.search(state["peek"])
        if found:
            state["input"] = found.group(1).decode()
            with self.lock:
                start = max(t for t, k, c in self.events if k == "solve_request" and c == conn)
                self.events.append((start, f"solve_{state['input']}", conn))
            state["peek"] = b""

    def _end_reply(self, state, conn):
        if state.get("request") == "solve" and state.get("last"):
            with self.lock:
                self.events.append((state["last"], "solve_end", conn))
            state["last"] = None
            state["request"] = None

    def of(self, kind, after, before):
        with self.lock:
            return [t for t, k, _ in self.events if k == kind and after <= t < before]


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *a, **k):
        return None


def sign_in(port, email):
    opener = urllib.request.build_opener(NoRedirect)
    body = urllib.parse.urlencode({"email": email}).encode()
    try:
        opener.open(f"http://127.0.0.1:{port}/login", data=body, timeout=10)
    except urllib.error.HTTPError as e:
        if e.code == 303:
            return e.headers["Location"]
        raise
    raise RuntimeError("sign-in did not answer with a redirect")


def start_devstack(args, folder, port):
    log = open(os.path.join(folder, "devstack.log"), "a")
    cmd = [args.devstack, "--listen", f"127.0.0.1:{port}", "--db", os.path.join(folder, "devstack.sqlite"),
           "--recognizer", args.recognizer, "--answer-engine", "offline",
           "--demo-email", "bench@velnor.local", "--demo-plan", "pro"]
    if args.recognizer == "scripted":
        cmd += ["--script", os.path.join(folder, "script.txt")]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=log)
    deadline = time.monotonic() + 30
    seen = b""
    while b"listening on port" not in seen:
        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(proc.stdout.fileno(), 4096) if ready else b""
        if not chunk:
            proc.kill()
            raise RuntimeError("the devstack did not start (see devstack.log)")
        seen += chunk
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    return proc


class App:
    """`velnor --headless --json --auto-solve`, its output lines stamped as they are read."""

    def __init__(self, binary, env, link, log_path):
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen([binary, "--headless", "--json", "--auto-solve", "--language", "en",
                                      "--sign-in", "-"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, text=True, bufsize=1)
        self.proc.stdin.write(link + "\n")
        self.proc.stdin.flush()
        self.events = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            self.log.write(f"{now:.3f} {line}")
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                self.events.append((now, event))
                self.cond.notify_all()

    def wait_for(self, match, after, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for t, e in self.events:
                    if t >= after and match(e):
                        return t, e
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return None
                self.cond.wait(left)

    def stop(self):
        try:
            self.proc.stdin.write("stop\n")
            self.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            self.proc.wait(timeout=10)


def pct(values, p):
    values = sorted(values)
    if not values:
        return None
    return values[max(0, math.ceil(p / 100 * len(values)) - 1)]  # nearest rank


def ms(v):
    return "—" if v is None else f"{v * 1000:,.0f} ms"


def main(windowed_run=None):
    """windowed_run: the windowed measurement (windowed.py hands in its own when it is the one started)."""
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--velnor", required=True)
    p.add_argument("--devstack", required=True)
    p.add_argument("--recognizer", default="scripted", choices=["scripted", "pocketsphinx"])
    p.add_argument("--questions", type=int, default=len(QUESTIONS))
    p.add_argument("--out", required=True)
    p.add_argument("--windowed", action="store_true",
                   help="the windowed app on the test X server instead, with the solve hotkeys")
    p.add_argument("--presses", type=int, default=20, help="presses of each solve hotkey (--windowed)")
    args = p.parse_args()
    if not os.environ.get("PULSE_SERVER"):
        sys.exit("latency: needs the test sound server (PULSE_SERVER); run it through scripts/bench latency")
    os.makedirs(args.out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="velnor-latency-")
    questions = (QUESTIONS * (1 + args.questions // len(QUESTIONS)))[:args.questions]

    with open(os.path.join(folder, "script.txt"), "w") as f:
        f.write("".join(q + "?\n" for q in questions))
    sounds, tails = [], []
    for i, q in enumerate(questions):
        path = os.path.join(folder, f"q{i}.wav")
        subprocess.run(["espeak-ng", "-s", "170", "-w", path, q], check=True)
        with wave.open(path) as w:
            sounds.append((path, w.getnframes() / w.getframerate()))
            tails.append(trailing_quiet(w))
    if args.windowed:
        if windowed_run is None:
            sys.exit("latency: --windowed is measured by bench/latency/windowed.py (bench/latency/run --windowed)")
        code = windowed_run(args, folder, questions, sounds, tails)
        shutil.rmtree(folder, ignore_errors=True)
        sys.exit(code)

    port = free_port()
    devstack = start_devstack(args, folder, port)
    recorder = Recorder(port)
    bindir = os.path.join(folder, "bin")
    os.makedirs(bindir)
    velnor = shutil.copy(args.velnor, bindir)
    base = f"http://127.0.0.1:{recorder.port}"
    with open(os.path.join(bindir, "env.json"), "w") as f:
        json.dump({"supabase": {"url": base, "anon_key": "velnor-devstack-anon-key"},
                   "relay": {"url": base}, "site": {"url": base}}, f)
    env = dict(os.environ)
    for name in ("CONFIG", "DATA", "STATE", "CACHE"):
        env[f"XDG_{name}_HOME"] = os.path.join(folder, name.lower())
    env["STT_ENABLE_MIC"] = "false"  # only the other party speaks here

    app = App(velnor, env, sign_in(port, "bench@velnor.local"), os.path.join(args.out, "app.log"))
    if not app.wait_for(lambda e: e.get("event") == "state" and e.get("state") == "recording", 0, 30):
        app.stop()
        devstack.terminate()
        sys.exit(f"latency: the session did not start (see {args.out}/app.log)")
    time.sleep(2)  # both relay streams settle

    rows = []
    t0 = time.monotonic()
    for i, (path, length) in enumerate(sounds):
        start = time.monotonic()
        subprocess.run(["paplay", "--device=speaker", path], check=True, timeout=60)
        returned = time.monotonic()
        end = start + length
        final = app.wait_for(lambda e: e.get("event") == "transcript" and e.get("source") == "speaker",
                             start, 15)
        # The answer to the whole line as heard (the clock's judge may answer a partial line before it).
        heard = final[1]["text"] if final else questions[i]
        answer = app.wait_for(lambda e: e.get("event") == "answer" and same(e.get("title"), heard), start, 15)
        row = {"question": questions[i], "length": length, "played": (start - t0, returned - t0),
               "paplay_after": returned - end, "text": final[1]["text"] if final else None,
               "final": None, "final_frame": None, "judge": None, "judge_reply": None, "solve": None,
               "first_event": None, "sse_end": None, "answer": answer[0] - end if answer else None, "path": None,
               "held": False}
        if final:
            row["final"] = final[0] - end
            frames = recorder.of("final_frame", start, final[0] + 0.001)
            row["final_frame"] = frames[-1] - end if frames else None
        if final and answer and answer[0] > final[0]:
            # Answered through the quiet after the final line: the judge and solve between the two.
            row["path"] = "quiet"
            upto = answer[0]
            judges = recorder.of("judge_request", final[0], upto)
            solves = recorder.of("solve_request", final[0], upto)
            solve_at = solves[-1] if solves else None
            judge_at = max((t for t in judges if solve_at is None or t <= solve_at), default=None)
            if judge_at is not None:
                row["judge"] = judge_at - end
                replies = recorder.of("judge_reply", judge_at, upto)
                row["judge_reply"] = replies[0] - end if replies else None
                # Judges are at least 4 s apart: one within 4 s before the quiet ended holds this one.
                before = recorder.of("judge_request", 0, judge_at)
                row["held"] = bool(before) and final[0] + QUIET_WAIT - before[-1] < JUDGE_SPACING
            if solve_at is not None:
                row["solve"] = solve_at - end
                first = recorder.of("solve_first_event", solve_at, upto)
                row["first_event"] = first[0] - end if first else None
                last = recorder.of("solve_end", solve_at, upto + 1)
                row["sse_end"] = last[0] - end if last else None
        elif answer:
            row["path"] = "before the final line"
        rows.append(row)
        print(f"  {i + 1:2}. {length:4.2f} s  final {ms(row['final'])}  judge {ms(row['judge'])}  "
              f"solve {ms(row['solve'])}  answer {ms(row['answer'])}  {row['path']}"
              f"{' (judge held by the spacing)' if row['held'] else ''}  heard {row['text']!r}", flush=True)
        time.sleep(1.5)  # quiet between questions

    app.stop()
    devstack.send_signal(signal.SIGTERM)
    devstack.wait(timeout=30)
    # Everything on one time line, for a question that went astray.
    with open(os.path.join(args.out, "latency.json"), "w") as f:
        json.dump({"questions": rows,
                   "proxy": [(round(t - t0, 3), k, c) for t, k, c in recorder.events],
                   "app": [(round(t - t0, 3), e) for t, e in app.events]}, f, indent=1)

    quiet = [r for r in rows if r["path"] == "quiet"]
    free = [r for r in quiet if not r["held"]]

    def column(key, minus=None, less=0.0, of=None):
        return [r[key] - (r[minus] if minus else 0) - less for r in (quiet if of is None else of)
                if r[key] is not None and (minus is None or r[minus] is not None)]

    table = [
        ("final transcript frame from the relay (on the wire)", column("final_frame", of=rows)),
        ("(a) final line in the JSON output", column("final", of=rows)),
        ("(b) judge request", column("judge")),
        ("(c) solve request", column("solve")),
        ("first SSE event", column("first_event")),
        ("end of the SSE reply", column("sse_end")),
        ("(d) answer in the JSON output", column("answer")),
        ("(d) answer in the JSON output, every question", column("answer", of=rows)),
        ("final frame → final line in the JSON output", column("final", "final_frame", of=rows)),
        ("final line → judge request", column("judge", "final")),
        ("final frame → judge request, less the 0.7 s quiet, judge not held by the spacing",
         column("judge", "final_frame", QUIET_WAIT, of=free)),
        ("judge request → judge reply (devstack)", column("judge_reply", "judge")),
        ("judge reply → solve request", column("solve", "judge_reply")),
        ("solve request → first SSE event (devstack)", column("first_event", "solve")),
        ("first SSE event → answer shown", column("answer", "first_event")),
        ("end of the SSE reply → answer shown", column("answer", "sse_end")),
    ]
    load = open("/proc/loadavg").read().split()[:3]
    print(f"\n{len(rows)} questions, {sum(1 for r in rows if r['answer'] is not None)} answered, "
          f"recogniser {args.recognizer}, load average {' '.join(load)}; {len(quiet)} through the quiet after "
          f"the final line ({len(quiet) - len(free)} of them held by the judge spacing), "
          f"{sum(1 for r in rows if r['path'] == 'before the final line')} answered before it; the sounds "
          f"end with {min(tails) * 1000:.0f}-{max(tails) * 1000:.0f} ms of quiet after the last word")
    print("| from the end of the audio to | n | p50 | p95 |\n|---|---|---|---|")
    for name, values in table:
        print(f"| {name} | {len(values)} | {ms(pct(values, 50))} | {ms(pct(values, 95))} |")
    shutil.rmtree(folder, ignore_errors=True)
    sys.exit(0 if all(r["answer"] is not None for r in rows) else 1)


if __name__ == "__main__":
    main()
