# SPDX-License-Identifier: MIT
"""The real boards' figures, measured inside the kernel by bench/in-kernel,
beside the plain loops written straight against the same library, and
their table.

For each board kind (comedi's virtual board; the IIO dummy device here and
through iiod) and each task (the program's 100 samples at 10 ms, and 65,536
at the fastest period the board takes), from the files in one folder:

- CPU: the median over the tasks of the process's busy time from the start
  of the task (the control: the return of Refresh; a plain loop: the return
  of comedi_command or iio_device_create_buffer) to its end (the control:
  the first line of the OnBufferFilled handler; a plain loop: the return of
  comedi_cancel or iio_buffer_destroy), every thread, as ThreadProbe.h
  counts it, each task's scaled to the boot's median cost of a system call
  by the cost measured just before that task: inside User-Mode Linux the
  host's load moves every cost alike, by half and more within minutes, and
  the control and the plain loops run in turn, not at once;
- system calls: the median of every thread's between the same two points,
  counted by strace -f in runs of their own;
- UI-thread wake-ups: its voluntary context switches, at most over the tasks;
- the event's delay after the last block at p99 (the control only).

The control's CPU and system calls may be 1.5 times the blocking loop's and
1 ms more, for starting its thread and delivering the end; in system calls,
that millisecond is what it buys at the median cost of one in that boot.
"""

import glob
import json
import os
import statistics

import strace_spans

KINDS = [("comedi", "comedi"), ("iio", "IIO here"), ("iio-remote", "IIO via iiod")]
# The loops beside the control, for each kind: the blocking one first.
PLAINS = {"comedi": ["blocking", "select"], "iio": ["refill"], "iio-remote": ["refill"]}
RATIO = 1.5
ALLOWANCE_MS = 1.0
WAKEUPS = 2
DELAY_MS = 1.0


def percentile(values, p):
    """Nearest rank: the smallest value with at least p per cent at or below it."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * p // 100))
    return ordered[int(rank) - 1]


def _load(folder, kind, loop):
    """The counted tasks of every round of one loop, and the run's headers."""
    tasks, headers = [], []
    for path in sorted(glob.glob(os.path.join(folder, f"{kind}.{loop}.[0-9]*.json"))):
        with open(path) as f:
            run = json.load(f)
        headers.append({k: v for k, v in run.items() if k != "acquisitions"})
        tasks += [a for a in run["acquisitions"] if not a["kind"].startswith("warm-up")]
    return tasks, headers


def _syscalls(folder, kind, loop):
    """{task kind: [Counter of system calls of each counted task]} from the strace run."""
    marks = os.path.join(folder, f"{kind}.{loop}.marks.json")
    trace = os.path.join(folder, f"{kind}.{loop}.strace")
    if not (os.path.exists(marks) and os.path.exists(trace)):
        return {}
    with open(marks) as f:
        kinds = {a["index"]: a["kind"] for a in json.load(f)["acquisitions"] if not a["kind"].startswith("warm-up")}
    counted = {}
    for index, calls in strace_spans.spans(trace).items():
        if index in kinds:
            counted.setdefault(kinds[index], []).append(calls)
    return counted


def _summary(tasks, calls, cost_us):
    """What the table and the JSON show of one loop's tasks of one kind;
    cost_us is the boot's median cost of a system call."""
    if not tasks:
        return None
    busy = [a["busy_ms"] * cost_us / a["syscall_us"] for a in tasks]
    totals = [sum(c.values()) for c in calls]
    names = {}
    for c in calls:
        for name, n in c.items():
            names.setdefault(name, []).append(n)
    out = {
        "tasks": len(tasks),
        "busy_ms": statistics.median(busy),
        "busy_ms_range": [min(busy), max(busy)],
        "busy_ms_as_measured": statistics.median(a["busy_ms"] for a in tasks),
        "syscall_us": statistics.median(a["syscall_us"] for a in tasks),
        "ui_wakeups_max": max(a["ui_wakeups"] for a in tasks),
        "ui_wakeups": statistics.median(a["ui_wakeups"] for a in tasks),
        "process_switches": statistics.median(a["process_switches"] for a in tasks),
        "blocking_calls": statistics.median(a["blocking_calls"] for a in tasks),
        "span_ms": statistics.median(a["span_ms"] for a in tasks),
        "samples": tasks[0]["samples"],
        "arrived_min": min(a["arrived"] for a in tasks),
        "mismatches": sum(max(a["mismatches"], 0) for a in tasks),
        "unchecked": sum(a["mismatches"] < 0 for a in tasks),
        "failed": [a["message"] for a in tasks if a["outcome"] != "filled"],
        "other_thread_switches": sum(a["other_thread_switches"] for a in tasks),
        "syscalls": statistics.median(totals) if totals else None,
        "syscalls_range": [min(totals), max(totals)] if totals else None,
        "syscalls_by_name": {name: statistics.median(v + [0] * (len(calls) - len(v))) for name, v in
                             sorted(names.items(), key=lambda item: -sum(item[1]))},
    }
    if "delay_ms" in tasks[0]:
        delays = [a["delay_ms"] for a in tasks]
        out.update(delay_p99_ms=percentile(delays, 99), delay_ms=statistics.median(delays),
                   delay_range=[min(delays), max(delays)],
                   wake_ms=statistics.median(a["wake_ms"] for a in tasks),
                   delivery_ms=statistics.median(a["delivery_ms"] for a in tasks),
                   ui_join_ms=statistics.median(a["ui_join_ms"] for a in tasks),
                   ui_sleeps=sorted({a["ui_sleeps"] for a in tasks}),
                   timer_arms_max=max(a["timer_arms"] for a in tasks),
                   start_ms=statistics.median(a["start_ms"] for a in tasks),
                   period_ticks=tasks[0]["period_ticks"])
    else:
        out.update(stop_ms=statistics.median(a["stop_ms"] for a in tasks),
                   setup_ms=statistics.median(a["setup_ms"] for a in tasks),
                   period_ticks=tasks[0]["period_ns"] // 1000)
    return out


def figures(folder):
    """{kind: {"control"|loop: {"program"|"large": summary}, "headers": ...}}, for the kinds measured."""
    found = {}
    for kind, _ in KINDS:
        loaded = {loop: _load(folder, kind, loop) for loop in ["control"] + PLAINS[kind]}
        costs = [a["syscall_us"] for tasks, _ in loaded.values() for a in tasks]
        if not loaded["control"][1] or not costs:
            continue
        cost_us = statistics.median(costs)
        measured = {"syscall_us": cost_us}
        for loop, (tasks, headers) in loaded.items():
            if not headers:
                continue
            calls = _syscalls(folder, kind, loop)
            measured[loop] = {size: _summary([a for a in tasks if a["kind"] == size], calls.get(size, []), cost_us)
                              for size in ("program", "large")}
            measured[loop]["headers"] = headers
        found[kind] = measured
    return found


def _ms(v):
    return f"{v:.1f} ms" if v >= 10 else f"{v:.2f} ms"


def table_rows(found):
    """Rows of (board and task, figure, control, blocking loop, select loop, target, result)."""
    rows = [("board, task", "figure", "control", "blocking loop", "select loop", "target", "result")]
    for kind, label in KINDS:
        if kind not in found:
            continue
        m = found[kind]
        plains = PLAINS[kind]
        for size in ("program", "large"):
            control = m["control"][size]
            blocking = m.get(plains[0], {}).get(size)
            other = m.get(plains[1], {}).get(size) if len(plains) > 1 else None
            if not control:
                continue
            period = control["period_ticks"]
            task = "100 x 10 ms" if size == "program" else f"{control['samples']:,} x {period} us"
            name = f"{label} {task}"
            cost_us = m["syscall_us"]

            def cells(key, show, base):
                mine = control[key]
                out = [f"{show(mine)} ({mine / base:.2f}x)" if base else show(mine)]
                out.append(show(blocking[key]) if blocking and blocking[key] is not None else "-")
                if other and other[key] is not None:
                    out.append(f"{show(other[key])} ({other[key] / base:.2f}x)" if base else show(other[key]))
                else:
                    out.append("-")
                return out

            if blocking:
                limit = RATIO * blocking["busy_ms"] + ALLOWANCE_MS
                rows.append((name, "CPU, median*", *cells("busy_ms", _ms, blocking["busy_ms"]),
                             f"<= {_ms(limit)}", "ok" if control["busy_ms"] <= limit else "MISSED"))
            if blocking and control["syscalls"] is not None and blocking["syscalls"]:
                limit = RATIO * blocking["syscalls"] + ALLOWANCE_MS * 1000 / cost_us
                rows.append((name, "syscalls, median", *cells("syscalls", lambda v: f"{v:g}", blocking["syscalls"]),
                             f"<= {limit:.0f}", "ok" if control["syscalls"] <= limit else "MISSED"))
            wake = control["ui_wakeups_max"]
            rows.append((name, "UI wake-ups, max", f"{wake}", f"{blocking['ui_wakeups_max']}" if blocking else "-",
                         f"{other['ui_wakeups_max']}" if other else "-", f"<= {WAKEUPS}",
                         "ok" if wake <= WAKEUPS else "MISSED"))
            late = control["delay_p99_ms"]
            rows.append((name, "event delay, p99", _ms(late), "-", "-", f"<= {_ms(DELAY_MS)}",
                         "ok" if 0 <= late <= DELAY_MS else "MISSED"))
        # Every task's samples, the control's and the plain loops', as the board makes them.
        summaries = [s for loop in ["control"] + plains for s in (m.get(loop, {}).get(z) for z in ("program", "large"))
                     if s]
        short = sum(s["arrived_min"] < s["samples"] for s in summaries)
        off = sum(s["mismatches"] + s["unchecked"] for s in summaries)
        failed = sum(len(s["failed"]) for s in summaries)
        tasks = sum(s["tasks"] for s in summaries)
        rows.append((label, "samples", f"{tasks} tasks", f"{short} short", f"{off} off", "all, as made",
                     "ok" if short == off == failed == 0 else "MISSED"))
    return rows


def headline(found):
    """Lines on what the boards' figures were measured on, or None."""
    for kind in found:
        h = found[kind]["control"]["headers"][0]
        costs = ", ".join(f"{label} {found[k]['syscall_us']:.0f} us" for k, label in KINDS if k in found)
        return (f"The real boards inside User-Mode Linux ({h['cpus_online']} CPU), the control on {h['dispatcher']}, from\n"
                f"the start of each task to its end (bench/boards_table.py); a plain loop's one thread is its UI thread.\n"
                f"* each task's CPU at its boot's median cost of a system call: {costs}.")
    return None
