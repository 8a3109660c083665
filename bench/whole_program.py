#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The program as a whole on a virtual X server, measured from outside, and
the one table of every figure against its target.

    whole_program.py --program build-bench/bin/tessmir-example \\
        --baseline build-bench/bin/qt_baseline --output build-bench/bench-output \\
        [--bench-json FILE ...] [--boards FOLDER]

Start-up and peak memory are ratios against the plain Qt window, the two
started in turn (program, baseline, program, ...) so that both see the same
noise. CPU while waiting and event timing are the program's own, read from
/proc and from the simulated control's request trace. The Google Benchmark
results named by --bench-json join the table. The real boards' figures,
which bench/in-kernel left in --boards, make a second table beside the
plain loops' (boards_table.py). Each table keeps to 120 columns; what lies
behind each figure is in figures.json. The exit code is 0 when every figure
meets its target.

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

sys.dont_write_bytecode = True  # nothing left behind in the desktop tests' folder
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests", "desktop"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X  # noqa: E402

import boards_table  # noqa: E402
import xsession  # noqa: E402
from xsession import Xvfb, die_with_parent  # noqa: E402

CAPTION = "Easy Paced Mode Tessmir Example"
ACQUISITION_SECONDS = 1.0  # 100 samples of 10 ms
# The part of the acquisition's second that is measured: clear of the press
# before it and of the event after it.
WAIT_MARGIN = 0.05
# Qt's pixmap cache, filled by the window icon, flushes itself once this
# long after start-up, in the baseline as in the program. Acquisitions are
# measured after it, so that the waiting program is the program's own.
QT_CACHE_FLUSH_SECONDS = 32.0
# Between start-ups.
SETTLE_SECONDS = 0.05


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

def threads_of(pid):
    """{thread: (nanoseconds on a CPU, times scheduled)}."""
    threads = {}
    folder = f"/proc/{pid}/task"
    for tid in os.listdir(folder):
        try:
            with open(f"{folder}/{tid}/schedstat") as f:
                on_cpu, _, slices = f.read().split()
            with open(f"{folder}/{tid}/comm") as f:
                name = f.read().strip()
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
        threads[(tid, name)] = (int(on_cpu), int(slices))
    return threads


def cpu_of(pid):
    """(nanoseconds on a CPU, times scheduled) summed over every thread."""
    threads = threads_of(pid).values()
    return sum(ns for ns, _ in threads), sum(runs for _, runs in threads)


def ran_between(before, after):
    """(nanoseconds, times scheduled, {thread name: times}) of the threads
    that ran between two readings of threads_of."""
    ran = {key: (ns - before[key][0], runs - before[key][1])
           for key, (ns, runs) in after.items() if key in before and runs != before[key][1]}
    return (sum(ns for ns, _ in ran.values()), sum(runs for _, runs in ran.values()),
            {name: runs for (_, name), (_, runs) in ran.items()})


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError(f"process {pid} has no VmHWM")


def wait_until_quiet(pid, quiet=0.2, timeout=10.0):
    """Waits until the process has used no CPU for quiet seconds: shown,
    painted and settled."""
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

class Screen(xsession.Screen):
    """The desktop tests' screen, with each MapNotify taken with the time it
    arrived. Its connection stays open all along: an X server whose last
    client leaves resets itself, which takes longer than a start-up."""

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
        """Starts program; returns (process, seconds from exec to mapped,
        CPU seconds until then, window)."""
        self.screen.drain()
        log = open(os.path.join(self.output, os.path.basename(program) + ".stderr"), "ab")
        began = time.monotonic()
        process = subprocess.Popen([program], env=self.environment(extra_env), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=log, preexec_fn=die_with_parent)
        log.close()
        try:
            mapped, window = self.screen.wait_for_window(process)
            cpu = cpu_of(process.pid)[0] / 1e9
        except BaseException:
            stop(process)
            raise
        return process, mapped - began, cpu, window

    def settle(self):
        """Lets the X server and the machine finish with a program just
        stopped before the next one starts: a round trip to the server, which
        answers only after handling the stopped client's disconnection, and
        a short pause."""
        self.screen.d.sync()
        time.sleep(SETTLE_SECONDS)


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGKILL)
    process.wait()


# --- the figures ------------------------------------------------------------

def start_up_and_memory(runner, program, baseline, runs, memory_runs):
    """For each program: seconds from exec to mapped and CPU seconds until
    then, per start-up; peak KiB once settled, per memory run. Start-ups
    come in pairs, one of each, each pair in the other order from the one
    before, so that neither program always follows the other's exit. A
    start-up is stopped once mapped; memory is read from runs of their own
    that are left to settle first."""
    figures = {which: {"seconds": [], "cpu": [], "peak_kib": []} for which in (program, baseline)}
    for which in (program, baseline):  # caches warmed, not counted
        process, _, _, _ = runner.start(which)
        wait_until_quiet(process.pid)
        stop(process)
    for turn in range(runs):
        for which in (program, baseline) if turn % 2 == 0 else (baseline, program):
            process, took, cpu, _ = runner.start(which)
            stop(process)
            runner.settle()
            figures[which]["seconds"].append(took)
            figures[which]["cpu"].append(cpu)
    for _ in range(memory_runs):
        for which in (program, baseline):
            process, _, _, _ = runner.start(which)
            try:
                wait_until_quiet(process.pid)
                figures[which]["peak_kib"].append(peak_memory_kib(process.pid))
            finally:
                stop(process)
    return figures


def idle_cpu(runner, programs, seconds):
    """ran_between of each program over seconds of idle after start-up;
    they idle side by side."""
    started = []
    try:
        for program in programs:
            process, _, _, _ = runner.start(program)
            started.append(process)
            wait_until_quiet(process.pid)
        before = [threads_of(p.pid) for p in started]
        time.sleep(seconds)
        after = [threads_of(p.pid) for p in started]
    finally:
        for process in started:
            stop(process)
    return {program: ran_between(b, a) for program, b, a in zip(programs, before, after)}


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
        lines = (self.partial + text).split("\n")
        self.partial = lines.pop()
        self.records += [json.loads(line) for line in lines if line.strip()]

    def wait_for(self, found, what, process, timeout):
        """The first record after the one last waited for for which found
        is true. Polls the file, which costs the program nothing."""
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


class Acquirer:
    """One run of the program with the request trace on. It opens the board
    and acquires once as soon as it is shown, then waits while the other
    figures are measured: Qt's pixmap cache, which the style fills as the
    buttons are drawn pressed and the window icon fills at start-up, flushes
    itself once, 30 s after its first entry, in the baseline as in the
    program. The acquisitions measured come after that."""

    def __init__(self, runner, program):
        self.runner = runner
        path = os.path.join(runner.output, "acquisition-trace.jsonl")
        if os.path.exists(path):
            os.remove(path)
        self.trace = Trace(path)
        self.started = time.monotonic()
        self.process, _, _, self.window = runner.start(program, {"QUORVANE_SR_TRACE": path})
        try:
            wait_until_quiet(self.process.pid)
            # The window opens with the focus on "Open Driver and Init Hardware";
            # "Acquire Buffer of AI" is two tabs on once the board is open.
            self.press("space", "initialisation", "Board ")
            self.runner.screen.press_keys(self.window, "Tab", "Tab")
            self.acquire()
        except BaseException:
            self.close()
            raise

    def close(self):
        stop(self.process)

    def press(self, key, what, answer_starts):
        """Presses key; returns the control's record of the Refresh it made.
        Keys, not the pointer: a pointer that moves over a widget arms Qt's
        tool-tip timer, which would wake the program mid-measurement."""
        self.runner.screen.press_keys(self.window, key)
        answer = self.trace.wait_for(lambda r: r["kind"] == "call" and r["name"] == "Refresh", what, self.process, 10)
        if not answer["message"].startswith(answer_starts):
            raise RuntimeError(f"the {what} answered {answer['message']!r}")
        return answer

    def acquire(self):
        """One acquisition: ran_between in the middle of its wait, and the
        lateness of its event in ms from the control's own trace."""
        process, trace = self.process, self.trace
        self.press("space", "acquisition start", "AI task")
        seen = time.monotonic()
        started = [r for r in trace.records if r["kind"] == "task" and r["what"] == "start"][-1]
        time.sleep(WAIT_MARGIN)
        before = threads_of(process.pid)
        time.sleep(max(0.0, seen + ACQUISITION_SECONDS - WAIT_MARGIN - time.monotonic()))
        ran = ran_between(before, threads_of(process.pid))
        ended = trace.wait_for(lambda r: r["kind"] == "task" and r["what"] == "end", "buffer filled", process, 10)
        trace.wait_for(lambda r: r["kind"] == "event", "event", process, 10)
        wait_until_quiet(process.pid, quiet=0.05)
        return ran, (ended["t_us"] - started["due_us"]) / 1000.0

    def measure(self, count):
        time.sleep(max(0.0, self.started + QT_CACHE_FLUSH_SECONDS - time.monotonic()))
        wait_until_quiet(self.process.pid)
        results = [self.acquire() for _ in range(count)]
        return [ran for ran, _ in results], [late for _, late in results]


# --- the table --------------------------------------------------------------

def spread(values, scale=1.0, digits=1):
    return f"{min(values) * scale:.{digits}f}-{max(values) * scale:.{digits}f}"


def bench_results(paths):
    """{benchmark: [nanoseconds of each repetition]}."""
    runs = {}
    for path in paths:
        with open(path) as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("run_type") == "iteration" and not b.get("error_occurred"):
                    scale = {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
                    runs.setdefault(b["run_name"], []).append(b["real_time"] * scale)
    return runs


BENCH_TARGETS = [
    ("dispatch: property put", "BM_PutProperty", 100),
    ("dispatch: property put, converted", "BM_PutConvertedProperty", 100),
    ("dispatch: property get", "BM_GetProperty", 100),
    ("dispatch: digital-read request", "BM_DigitalReadRequest", 5000),
    ("sample text, acquired samples", "BM_SampleText", 200),
    ("sample text, widest values", "BM_SampleTextWide", 200),
]


def table(rows, judged=True):
    """The rows as columns; without a verdict (judged false) the last column,
    the result, is left out."""
    if not judged:
        rows = [r[:-1] for r in rows]
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    lines = []
    for n, row in enumerate(rows):
        lines.append("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if n == 0:
            lines.append("  ".join("-" * w for w in widths))
    return "\n".join(lines)


def figures_table(program, baseline, start_up, idle, waits, lateness, benches, idle_seconds, details):
    """The table's rows of (figure, measured, target, result); details gets
    each figure's median and range over the runs."""
    rows = [("figure", "measured", "target", "result")]

    def row(figure, measured, detail, target, ok):
        rows.append((figure, measured, target, "ok" if ok else "MISSED"))
        details[figure] = detail

    p, b = start_up[program], start_up[baseline]
    # Each program start-up against the baseline's of the same pair: the two saw the same load.
    ratios = [a / c for a, c in zip(p["seconds"], b["seconds"])]
    ratio = statistics.median(ratios)
    row("start-up, exec to mapped", f"{ratio:.3f}x baseline",
        f"{ratio:.3f}x ({spread(ratios, 1, 2)}); program {statistics.median(p['seconds']) * 1e3:.1f} ms, "
        f"baseline {statistics.median(b['seconds']) * 1e3:.1f} ms, {len(ratios)} pairs", "<= 1.05x", ratio <= 1.05)
    ratio = statistics.median(p["peak_kib"]) / statistics.median(b["peak_kib"])
    row("peak memory once shown (VmHWM)", f"{ratio:.3f}x baseline",
        f"program {statistics.median(p['peak_kib']) / 1024:.1f} MiB ({spread(p['peak_kib'], 1 / 1024)}), "
        f"baseline {statistics.median(b['peak_kib']) / 1024:.1f} MiB ({spread(b['peak_kib'], 1 / 1024)})",
        "<= 1.10x", ratio <= 1.10)
    if waits:
        ms = [ns / 1e6 for ns, _, _ in waits]
        wakeups = [n for _, n, _ in waits]
        span = ACQUISITION_SECONDS - 2 * WAIT_MARGIN
        row(f"CPU while an acquisition waits ({span:g} s)", f"{max(wakeups)} wakeups, {max(ms):.2f} ms at most",
            f"{statistics.median(ms):.2f} ms ({spread(ms, 1, 2)}), {statistics.median(wakeups):g} wakeups "
            f"({min(wakeups)}-{max(wakeups)}), {len(waits)} acquisitions", "0 wakeups", max(wakeups) == 0)
    if idle:
        ns, wakeups, _ = idle[program]
        base_ns, base_wakeups, _ = idle[baseline]
        row(f"CPU while idle ({idle_seconds:g} s)", f"{ns / 1e6:.2f} ms, {wakeups} wakeups",
            f"baseline {base_ns / 1e6:.2f} ms, {base_wakeups} wakeups", "<= 5 ms, no polling (<= 1 wakeup)",
            ns <= 5e6 and wakeups <= 1)
    if lateness:
        late = boards_table.percentile(lateness, 99)
        row("OnBufferFilled lateness", f"{late:.2f} ms at p99",
            f"{statistics.median(lateness):.2f} ms ({spread(lateness, 1, 2)}), {len(lateness)} acquisitions",
            "<= 2 ms at p99", late <= 2.0)
    for label, name, target in BENCH_TARGETS:
        if name in benches:
            times = benches[name]
            median = statistics.median(times)
            row(label, f"{median:.1f} ns", f"{median:.1f} ns ({spread(times)}), {len(times)} repetitions",
                f"<= {target:g} ns", median <= target)
    return rows


def machine():
    """What the figures were measured on: CPUs, their model, the load."""
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{len(os.sched_getaffinity(0))} CPUs, {model}, load average {os.getloadavg()[0]:.1f} at the start"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--output", required=True)
    # Pair ratios of start-up spread about 10% on a shared machine: their
    # median over 100 pairs is good to about 1%.
    parser.add_argument("--runs", type=int, default=100, help="pairs of start-ups, one of each")
    parser.add_argument("--memory-runs", type=int, default=10, help="settled runs of each for peak memory")
    parser.add_argument("--acquisitions", type=int, default=50)
    parser.add_argument("--idle", type=float, default=5.0, help="seconds of idle measured")
    parser.add_argument("--bench-json", nargs="*", default=[])
    parser.add_argument("--boards", help="the folder of the real boards' figures, measured inside the kernel")
    parser.add_argument("--quick", action="store_true", help="fewer runs: the figures are shown, not judged")
    args = parser.parse_args()
    run_in_session([os.path.abspath(__file__), *sys.argv[1:]])

    program, baseline = os.path.abspath(args.program), os.path.abspath(args.baseline)
    measured_on = machine()
    os.makedirs(args.output, exist_ok=True)
    idle, waits, lateness = None, [], []
    with Xvfb() as xvfb:
        screen = Screen(xvfb.name)
        runner = Runner(screen, args.output)
        acquirer = Acquirer(runner, program) if args.acquisitions > 0 else None
        try:
            print(f"start-up: {args.runs} pairs; memory: {args.memory_runs} runs of each", file=sys.stderr)
            start_up = start_up_and_memory(runner, program, baseline, args.runs, args.memory_runs)
            if args.idle > 0:
                print(f"idle: {args.idle:g} s", file=sys.stderr)
                idle = idle_cpu(runner, [program, baseline], args.idle)
            if acquirer:
                print(f"acquisitions: {args.acquisitions}", file=sys.stderr)
                waits, lateness = acquirer.measure(args.acquisitions)
        finally:
            if acquirer:
                acquirer.close()
            screen.d.close()

    benches = bench_results(args.bench_json)
    details = {}
    rows = figures_table(program, baseline, start_up, idle, waits, lateness, benches, args.idle, details)
    boards = boards_table.figures(args.boards) if args.boards else {}
    board_rows = boards_table.table_rows(boards) if boards else []
    print(f"Measured on {measured_on}.")
    print(table(rows, judged=not args.quick))
    if board_rows:
        print()
        print(boards_table.headline(boards))
        print(table(board_rows, judged=not args.quick))
    with open(os.path.join(args.output, "figures.json"), "w") as f:
        json.dump({"machine": measured_on, "start_up": {os.path.basename(k): v for k, v in start_up.items()},
                   "idle": idle and {os.path.basename(k): v for k, v in idle.items()},
                   "waits": waits, "lateness_ms": lateness, "benchmarks_ns": benches, "details": details,
                   "boards": boards, "boards_table": board_rows, "quick": args.quick}, f, indent=1)
    if args.quick:
        print("A quick run: too few runs to judge, so these figures are indicative and held to no target;\n"
              "bench/run without --quick judges them.")
    return exit_code(rows, board_rows, args.quick)


def exit_code(rows, board_rows, quick):
    """A quick run's few runs give indicative figures only: it judges none.
    The full run fails when a figure misses its target."""
    return 0 if quick or all(r[-1] == "ok" for r in rows[1:] + board_rows[1:]) else 1


if __name__ == "__main__":
    sys.exit(main())
