# SPDX-License-Identifier: MIT
"""The real boards' figures as bench/run reads them: system calls counted
from strace -f between the benches' markers, and the table's verdicts
against the plain loops' figures."""

import json
import os
import shutil
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import boards_table  # noqa: E402
import strace_spans  # noqa: E402

# Two threads of one process as strace -f -tt writes them: a call another
# thread interrupts continues on a "resumed" line, signals and exits have
# lines of their own, and the begin marker itself may be interrupted.
TRACE = """\
29    07:26:51.900000 openat(AT_FDCWD, "/dev/comedi0", O_RDWR) = 8
29    07:26:51.988304 access("/.bench-mark/begin-0", F_OK <unfinished ...>
32    07:26:51.988400 set_robust_list(0x454299a0, 24 <unfinished ...>
29    07:26:51.988500 <... access resumed>) = -1 ENOENT (No such file or directory)
32    07:26:51.988600 <... set_robust_list resumed>) = 0
32    07:26:51.990000 read(8, "\\350{x~", 200) = 4
29    07:26:51.990100 poll([{fd=3, events=POLLIN}], 1, -1 <unfinished ...>
32    07:26:52.010000 read(8, "\\7\\201", 196) = 4
--- SIGALRM {si_signo=SIGALRM, si_code=SI_KERNEL} ---
32    07:26:52.020000 write(3, "\\1\\0\\0\\0\\0\\0\\0\\0", 8) = 8
29    07:26:52.020100 <... poll resumed>) = 1 ([{fd=3, revents=POLLIN}])
32    07:26:52.020200 exit(0)           = ?
32    07:26:52.020300 +++ exited with 0 +++
29    07:26:52.021000 ioctl(8, COMEDI_CANCEL, 0) = 0
29    07:26:52.022000 access("/.bench-mark/end-0", F_OK) = -1 ENOENT (No such file or directory)
29    07:26:52.023000 getrusage(RUSAGE_THREAD, {ru_utime={tv_sec=0, tv_usec=0}, ...}) = 0
29    07:26:52.030000 access("/.bench-mark/begin-1", F_OK) = -1 ENOENT (No such file or directory)
29    07:26:52.031000 read(8, "", 4) = 0
29    07:26:52.032000 access("/.bench-mark/end-1", F_OK) = -1 ENOENT (No such file or directory)
"""


class StraceSpansTest(unittest.TestCase):
    def spans(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".strace", delete=False) as f:
            f.write(text)
        self.addCleanup(os.remove, f.name)
        return strace_spans.spans(f.name)

    def test_counts_every_thread_between_the_markers_once_per_call(self):
        counted = self.spans(TRACE)
        self.assertEqual(dict(counted[0]), {"set_robust_list": 1, "read": 2, "poll": 1, "write": 1, "exit": 1,
                                            "ioctl": 1})
        self.assertEqual(dict(counted[1]), {"read": 1})

    def test_calls_outside_every_span_and_lines_without_a_call_count_for_nothing(self):
        counted = self.spans(TRACE)
        self.assertEqual(set(counted), {0, 1})
        self.assertNotIn("openat", counted[0])
        self.assertNotIn("getrusage", counted[0] + counted[1])

    def test_a_span_whose_end_never_came_counts_for_nothing(self):
        begun = '5 access("/.bench-mark/begin-7", F_OK) = -1 ENOENT\n5 read(3, "", 1) = 0\n'
        self.assertEqual(self.spans(begun), {})
        self.assertEqual(set(self.spans(begun + TRACE)), {0, 1})


def task(kind, index, **figures):
    """One task as the benches write it, with the figures a test sets."""
    base = {"index": index, "kind": kind, "samples": 100, "period_ticks": 10000, "period_ns": 10000000,
            "outcome": "filled", "message": "", "arrived": 100, "mismatches": 0, "busy_ms": 2.0, "syscall_us": 50.0,
            "ui_wakeups": 1, "process_switches": 1, "blocking_calls": 1, "span_ms": 1000.0,
            "other_thread_switches": 0, "stop_ms": 0.1, "setup_ms": 1.0}
    base.update(figures)
    return base


def control_task(kind, index, **figures):
    figures = {"delay_ms": 0.5, "wake_ms": 0.2, "delivery_ms": 0.3, "ui_join_ms": 0.0, "ui_sleeps": "poll=1",
               "timer_arms": 1, "start_ms": 1.0, **figures}
    return task(kind, index, **figures)


class BoardsTableTest(unittest.TestCase):
    """A folder with the control and comedi's blocking loop, one round and
    one strace run each; only what a case changes differs from a pass."""

    def folder(self, control=None, blocking=None, control_calls=60, blocking_calls=50):
        folder = tempfile.mkdtemp(prefix="boards-")
        self.addCleanup(shutil.rmtree, folder)
        runs = {
            "control": [control_task("warm-up program", 0, busy_ms=99.0, ui_wakeups=9),
                        control_task("program", 1, **(control or {}))],
            "blocking": [task("warm-up program", 0, busy_ms=99.0), task("program", 1, **(blocking or {}))],
        }
        for loop, tasks in runs.items():
            header = {"board": "Board 1", "cpus_online": 1, "dispatcher": "QPAEventDispatcherGlib"}
            with open(os.path.join(folder, f"comedi.{loop}.1.json"), "w") as f:
                json.dump({**header, "acquisitions": tasks}, f)
            with open(os.path.join(folder, f"comedi.{loop}.marks.json"), "w") as f:
                json.dump({**header, "acquisitions": tasks}, f)
            calls = control_calls if loop == "control" else blocking_calls
            with open(os.path.join(folder, f"comedi.{loop}.strace"), "w") as f:
                f.write('1 access("/.bench-mark/begin-0", F_OK) = -1\n1 read(3, "", 1) = 0\n')
                f.write('1 access("/.bench-mark/end-0", F_OK) = -1\n1 access("/.bench-mark/begin-1", F_OK) = -1\n')
                f.write('1 read(3, "", 1) = 0\n' * calls + '1 access("/.bench-mark/end-1", F_OK) = -1\n')
        return folder

    def verdicts(self, **folder):
        rows = boards_table.table_rows(boards_table.figures(self.folder(**folder)))
        return {row[1]: row for row in rows[1:] if row[0].startswith("comedi 100")}, rows

    def test_each_figure_is_judged_against_the_blocking_loop_with_its_allowance(self):
        # 1.5 x 2 ms + 1 ms = 4 ms; 1.5 x 50 + 1 ms at 50 us a call (20 calls) = 95.
        cases = [
            ("CPU, median*", {"control": {"busy_ms": 4.0}}, "ok"),
            ("CPU, median*", {"control": {"busy_ms": 4.1}}, "MISSED"),
            ("syscalls, median", {"control_calls": 95}, "ok"),
            ("syscalls, median", {"control_calls": 96}, "MISSED"),
            ("UI wake-ups, max", {"control": {"ui_wakeups": 2}}, "ok"),
            ("UI wake-ups, max", {"control": {"ui_wakeups": 3}}, "MISSED"),
            ("event delay, p99", {"control": {"delay_ms": 1.0}}, "ok"),
            ("event delay, p99", {"control": {"delay_ms": 1.2}}, "MISSED"),
        ]
        for figure, folder, verdict in cases:
            with self.subTest(figure=figure, folder=folder):
                rows, _ = self.verdicts(**folder)
                self.assertEqual(rows[figure][-1], verdict, rows[figure])

    def test_warm_ups_are_left_out(self):
        rows, _ = self.verdicts()
        self.assertEqual(rows["CPU, median*"][2], "2.00 ms (1.00x)")
        self.assertEqual(rows["syscalls, median"][2:4], ("60 (1.20x)", "50"))

    def test_cpu_is_taken_at_the_boots_median_cost_of_a_system_call(self):
        # The blocking loop's task ran while calls cost twice as much.
        rows, _ = self.verdicts(blocking={"busy_ms": 4.0, "syscall_us": 100.0}, control={"syscall_us": 50.0})
        median = (100.0 + 50.0) / 2
        self.assertEqual(rows["CPU, median*"][3], f"{4.0 * median / 100.0:.2f} ms")
        self.assertEqual(rows["CPU, median*"][2], f"{2.0 * median / 50.0:.2f} ms (1.00x)")

    def test_a_short_or_off_table_task_of_either_side_misses_the_samples_row(self):
        for side, figures in [("control", {"arrived": 99}), ("blocking", {"mismatches": 3}),
                              ("blocking", {"outcome": "failed", "message": "read: boom"})]:
            with self.subTest(side=side, figures=figures):
                _, rows = self.verdicts(**{side: figures})
                samples = [row for row in rows if row[1] == "samples"][0]
                self.assertEqual(samples[-1], "MISSED", samples)


if __name__ == "__main__":
    unittest.main()
