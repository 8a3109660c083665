#!/usr/bin/python3
"""The program as a whole on a virtual X server, measured from outside, and
the one table of every figure against its target.

    whole_program.py --program build-bench/bin/tessmir-example \
        --baseline build-bench/bin/qt_baseline \
        --output build-bench/bench-output [--bench-json FILE ...]

Start-up and peak memory are ratios against the plain Qt window, the two
started in turn (program, baseline, program, ...) so that both see the same
noise. CPU while waiting and event timing are the program's own, read from
/proc and from the simulated control's request trace. The Google Benchmark
results named by --bench-json join the table.

Needs Debian's own interpreter (the X bindings) and a session bus, so it
re-runs itself inside dbus-run-session.
"""

import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app", "tests", "desktop"))

from Xlib import X, display  # noqa: E402

from xsession import Xvfb, die_with_parent  # noqa: E402

CAPTION = "Easy Paced Mode Tessmir Example"
ACQUISITION_SECONDS = 1.0  # 100 samples of 10 ms
# The part of the acquisition's second that is measured: clear of the press
# before it and of the event after it.
WAIT_MARGIN = 0.05


def run_in_session(argv):
    """Re-runs this script, once, with a session bus and runtime folder of
    its own, as on a desktop; without one Qt would look for a bus to launch."""
    if os.environ.get("TESSMIR_BENCH_SESSION") == "1":
        return
    runtime = tempfile.mkdtemp(prefix="tessmir-bench-")
    try:
        env = dict(os.environ, TESSMIR_BENCH_SESSION="1", XDG_RUNTIME_DIR=runtime)
        completed = subprocess.run(["dbus-run-session", "--", "/usr/bin/python3", *argv], env=env)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)
    sys.exit(completed.returncode)


# --- what /proc tells about a running process -------------------------------

def cpu_of(pid):
    """(nanoseconds on a CPU, times scheduled) summed over every thread."""
    ns = runs = 0
    folder = f"/proc/{pid}/task"
    for tid in os.listdir(folder):
        try:
            with open(f"{folder}/{tid}/schedstat") as f:
                on_cpu, _, slices = f.read().split()
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
        ns += int(on_cpu)
        runs += int(slices)
    return ns, runs


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError(f"process {pid} has no VmHWM")


def wait_until_quiet(pid, quiet=0.2, timeout=10.0):
    """Waits until the process has used no CPU for quiet seconds: shown,
    painted and settled. Sampled coarsely; the sampling costs the process nothing."""
    deadline = time.monotonic() + timeout
    last = cpu_of(pid)[0]
    still_since = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.02)
        now = cpu_of(pid)[0]
        if now != last:
            last, still_since = now, time.monotonic()
        elif time.monotonic() - still_since >= quiet:
            return
    raise RuntimeError(f"process {pid} did not settle within {timeout} s")


# --- the screen -------------------------------------------------------------

class Screen:
    """Watches the root window for windows being mapped; each MapNotify is
    taken with the time it arrived."""

    def __init__(self, name):
        self.name = name
        self.d = display.Display(name)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.NET_WM_NAME = self.d.intern_atom("_NET_WM_NAME")
        self.UTF8_STRING = self.d.intern_atom("UTF8_STRING")

    def drain(self):
        while self.d.pending_events():
            self.d.next_event()

    def wait_for_window(self, process, timeout=20.0):
        """(monotonic time the window captioned CAPTION was mapped, window)."""
        deadline = time.monotonic() + timeout
        while True:
            while self.d.pending_events():
                event = self.d.next_event()
                if event.type == X.MapNotify and event.event == self.root:
                    arrived = time.monotonic()
                    if self.title(event.window) == CAPTION:
                        return arrived, event.window
            if process.poll() is not None:
                raise RuntimeError(f"{process.args[0]} ended with {process.returncode} before its window was mapped")
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"{process.args[0]}: no window mapped within {timeout} s")
            select.select([self.d.fileno()], [], [], min(left, 0.5))

    def title(self, window):
        prop = window.get_full_property(self.NET_WM_NAME, self.UTF8_STRING)
        return prop.value.decode("utf-8") if prop is not None else None

    def keys(self, window, *keys):
        """Real key presses (XTEST) into the window, focused first. Keys,
        not the pointer: a pointer that moves over a widget arms Qt's
        tool-tip timer, which would wake the program mid-measurement."""
        env = dict(os.environ, DISPLAY=self.name)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id), "key", *keys],
                       env=env, check=True, timeout=10)


class Runner:
    def __init__(self, screen, output):
        self.screen = screen
        self.output = output

    def environment(self, extra=None):
        keep = ("PATH", "HOME", "LANG", "LC_ALL", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS")
        env = {k: v for k, v in os.environ.items() if k in keep}
        env.update(DISPLAY=self.screen.name)
        env.update(extra or {})
        return env

    def start(self, program, extra_env=None):
        """Starts program; returns (process, seconds from exec to mapped, window)."""
        self.screen.drain()
        log = open(os.path.join(self.output, os.path.basename(program) + ".stderr"), "ab")
        began = time.monotonic()
        process = subprocess.Popen([program], env=self.environment(extra_env), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=log, preexec_fn=die_with_parent)
        log.close()
        try:
            mapped, window = self.screen.wait_for_window(process)
        except BaseException:
            stop(process)
            raise
        return process, mapped - began, window


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGKILL)
    process.wait()


# --- the figures ------------------------------------------------------------

def start_up_and_memory(runner, program, baseline, runs):
    """Per program: start-up seconds and peak KiB of each run, in turn."""
    seconds = {program: [], baseline: []}
    memory = {program: [], baseline: []}
    for which in (program, baseline):  # caches warmed, not counted
        process, _, _ = runner.start(which)
        wait_until_quiet(process.pid)
        stop(process)
    for _ in range(runs):
        for which in (program, baseline):
            process, took, _ = runner.start(which)
            try:
                wait_until_quiet(process.pid)
                memory[which].append(peak_memory_kib(process.pid))
            finally:
                stop(process)
            seconds[which].append(took)
    return seconds, memory


def idle_cpu(runner, programs, seconds):
    """(CPU ns, times scheduled) of each program during seconds of idle
    after start-up; they idle side by side."""
    started = []
    try:
        for program in programs:
            process, _, _ = runner.start(program)
            started.append(process)
            wait_until_quiet(process.pid)
        before = [cpu_of(p.pid) for p in started]
        time.sleep(seconds)
        after = [cpu_of(p.pid) for p in started]
    finally:
        for process in started:
            stop(process)
    return {program: (a[0] - b[0], a[1] - b[1]) for program, b, a in zip(programs, before, after)}


class Trace:
    """Follows the simulated control's request trace as the program writes it."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = ""
        self.records = []
        self.consumed = 0

    def read(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                f.seek(self.offset)
                text = f.read()
                self.offset = f.tell()
        except FileNotFoundError:
            return
        text = self.partial + text
        lines = text.split("\n")
        self.partial = lines.pop()
        self.records += [json.loads(line) for line in lines if line.strip()]

    def wait_for(self, found, what, process, timeout):
        """The first record after the one last waited for for which found
        is true; polls the file, which costs the program nothing."""
        deadline = time.monotonic() + timeout
        while True:
            while self.consumed < len(self.records):
                record = self.records[self.consumed]
                self.consumed += 1
                if found(record):
                    return record
            if process.poll() is not None:
                raise RuntimeError(f"the program ended with {process.returncode} while waiting for {what}")
            if time.monotonic() >= deadline:
                raise RuntimeError(f"no {what} in the request trace within {timeout} s")
            time.sleep(0.002)
            self.read()


def refresh_with(message_start):
    return lambda r: r["kind"] == "call" and r["name"] == "Refresh" and r.get("message", "").startswith(message_start)


def acquisitions(runner, program, count):
    """Presses "Acquire Buffer of AI" count times after one initialisation;
    per acquisition the program's CPU in the middle of its wait, and the
    lateness of the event from the control's own trace."""
    path = os.path.join(runner.output, "acquisition-trace.jsonl")
    if os.path.exists(path):
        os.remove(path)
    trace = Trace(path)
    process, _, window = runner.start(program, {"QUORVANE_SR_TRACE": path})
    refresh = lambda r: r["kind"] == "call" and r["name"] == "Refresh"  # noqa: E731
    waits, lateness = [], []
    try:
        wait_until_quiet(process.pid)
        # The window opens with the focus on "Open Driver and Init Hardware";
        # "Acquire Buffer of AI" is two tabs on once the board is open.
        runner.screen.keys(window, "space")
        answer = trace.wait_for(refresh, "initialisation", process, 10)
        if not answer["message"].startswith("Board "):
            raise RuntimeError(f"the initialisation answered {answer['message']!r}")
        runner.screen.keys(window, "Tab", "Tab")
        wait_until_quiet(process.pid)
        for _ in range(count):
            runner.screen.keys(window, "space")
            answer = trace.wait_for(refresh, "acquisition start", process, 10)
            seen = time.monotonic()
            if not answer["message"].startswith("AI task"):
                raise RuntimeError(f"the acquisition start answered {answer['message']!r}")
            started = [r for r in trace.records if r["kind"] == "task" and r["what"] == "start"][-1]
            time.sleep(WAIT_MARGIN)
            before = cpu_of(process.pid)
            time.sleep(max(0.0, seen + ACQUISITION_SECONDS - WAIT_MARGIN - time.monotonic()))
            after = cpu_of(process.pid)
            waits.append((after[0] - before[0], after[1] - before[1]))
            ended = trace.wait_for(lambda r: r["kind"] == "task" and r["what"] == "end", "buffer filled",
                                   process, 10)
            trace.wait_for(lambda r: r["kind"] == "event", "event", process, 10)
            lateness.append((ended["t_us"] - started["due_us"]) / 1000.0)
            wait_until_quiet(process.pid, quiet=0.05)
    finally:
        stop(process)
    return waits, lateness


# --- the table --------------------------------------------------------------

def percentile(values, p):
    """Nearest rank: the smallest value with at least p of them at or below."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * p // 100))
    return ordered[int(rank) - 1]


def spread(values, scale=1.0, digits=1):
    return f"{min(values) * scale:.{digits}f}-{max(values) * scale:.{digits}f}"


def bench_rows(paths):
    """(name, median ns, min ns, max ns, repetitions) of each benchmark."""
    runs = {}
    for path in paths:
        with open(path) as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("run_type") == "iteration" and not b.get("error_occurred"):
                    scale = {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
                    runs.setdefault(b["run_name"], []).append(b["real_time"] * scale)
    return {name: (statistics.median(v), min(v), max(v), len(v)) for name, v in runs.items()}


BENCH_TARGETS = [
    ("dispatch: property put", "BM_PutProperty", 100),
    ("dispatch: property put, converted", "BM_PutConvertedProperty", 100),
    ("dispatch: property get", "BM_GetProperty", 100),
    ("dispatch: digital-read request", "BM_DigitalReadRequest", 5000),
    ("sample text, acquired samples", "BM_SampleText", 200),
    ("sample text, widest values", "BM_SampleTextWide", 200),
]


def table(rows):
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = []
    for n, row in enumerate(rows):
        lines.append("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if n == 0:
            lines.append("  ".join("-" * w for w in widths))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--runs", type=int, default=12, help="start-ups of each, interleaved")
    parser.add_argument("--acquisitions", type=int, default=50)
    parser.add_argument("--idle", type=float, default=5.0, help="seconds of idle measured")
    parser.add_argument("--bench-json", nargs="*", default=[])
    args = parser.parse_args()
    run_in_session([os.path.abspath(__file__), *sys.argv[1:]])

    program, baseline = os.path.abspath(args.program), os.path.abspath(args.baseline)
    os.makedirs(args.output, exist_ok=True)
    with Xvfb() as xvfb:
        screen = Screen(xvfb.name)
        runner = Runner(screen, args.output)
        print(f"start-up and memory: {args.runs} runs of each, interleaved", file=sys.stderr)
        seconds, memory = start_up_and_memory(runner, program, baseline, args.runs)
        print(f"idle: {args.idle:g} s", file=sys.stderr)
        idle = idle_cpu(runner, [program, baseline], args.idle)
        print(f"acquisitions: {args.acquisitions}", file=sys.stderr)
        waits, lateness = acquisitions(runner, program, args.acquisitions)
        screen.d.close()

    rows = [("figure", "measured", "median (min-max)", "target", "")]

    def verdict(ok):
        return "ok" if ok else "MISSED"

    ratio = statistics.median(seconds[program]) / statistics.median(seconds[baseline])
    rows.append(("start-up, exec to mapped", f"{ratio:.3f}x baseline",
                 f"program {statistics.median(seconds[program]) * 1e3:.1f} ms ({spread(seconds[program], 1e3)}), "
                 f"baseline {statistics.median(seconds[baseline]) * 1e3:.1f} ms ({spread(seconds[baseline], 1e3)})",
                 "<= 1.05x", verdict(ratio <= 1.05)))
    ratio = statistics.median(memory[program]) / statistics.median(memory[baseline])
    rows.append(("peak memory once shown (VmHWM)", f"{ratio:.3f}x baseline",
                 f"program {statistics.median(memory[program]) / 1024:.1f} MiB "
                 f"({spread(memory[program], 1 / 1024)}), baseline {statistics.median(memory[baseline]) / 1024:.1f} "
                 f"MiB ({spread(memory[baseline], 1 / 1024)})", "<= 1.10x", verdict(ratio <= 1.10)))

    wait_ms = [ns / 1e6 for ns, _ in waits]
    wait_runs = [r for _, r in waits]
    span = ACQUISITION_SECONDS - 2 * WAIT_MARGIN
    rows.append((f"CPU while an acquisition waits ({span:g} s)", f"{max(wait_ms):.2f} ms, {max(wait_runs)} wakeups at most",
                 f"{statistics.median(wait_ms):.2f} ms ({spread(wait_ms, 1, 2)}), "
                 f"{statistics.median(wait_runs):g} wakeups ({min(wait_runs)}-{max(wait_runs)}) over {len(waits)}",
                 "0 wakeups", verdict(max(wait_runs) == 0)))
    ns, wakeups = idle[program]
    base_ns, base_wakeups = idle[baseline]
    rows.append((f"CPU while idle ({args.idle:g} s)", f"{ns / 1e6:.2f} ms, {wakeups} wakeups",
                 f"baseline {base_ns / 1e6:.2f} ms, {base_wakeups} wakeups",
                 "<= 5 ms, < 1 wakeup/s", verdict(ns <= 5e6 and wakeups < args.idle)))
    rows.append(("OnBufferFilled lateness", f"{percentile(lateness, 99):.2f} ms at p99",
                 f"{statistics.median(lateness):.2f} ms ({spread(lateness, 1, 2)}) over {len(lateness)}",
                 "<= 2 ms at p99", verdict(percentile(lateness, 99) <= 2.0)))

    benches = bench_rows(args.bench_json)
    for label, name, target in BENCH_TARGETS:
        if name not in benches:
            continue
        median, low, high, count = benches[name]
        rows.append((label, f"{median:.1f} ns", f"{median:.1f} ns ({low:.1f}-{high:.1f}) over {count}",
                     f"<= {target:g} ns", verdict(median <= target)))

    print(table(rows))
    with open(os.path.join(args.output, "figures.json"), "w") as f:
        json.dump({"start_up_s": seconds, "peak_kib": memory, "idle": idle, "waits": waits,
                   "lateness_ms": lateness, "benchmarks": benches}, f, indent=1)
    return 0 if all(r[-1] == "ok" for r in rows[1:]) else 1


if __name__ == "__main__":
    sys.exit(main())
