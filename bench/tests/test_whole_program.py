#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""bench/run's table: every figure fits a terminal of 120 columns at the
widest values a run could give, the detail behind it goes to figures.json,
and only the full run judges.

    test_whole_program.py
"""

import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import whole_program  # noqa: E402

COLUMNS = 120


def comedi_task(kind, samples, period_ticks):
    """One task of comedi_loop_bench's file, with every count far above what
    a healthy run shows, so that the measured texts are at their widest."""
    return {"kind": kind, "samples": samples, "period_ticks": period_ticks, "outcome": "lost", "arrived": samples - 7,
            "waveform_mismatches": 12345, "span_ms": 98765.43, "busy_ms": 98765.43, "start_ms": 1234.5,
            "handler_ms": 123.4, "kernel_cpu_ms": 99990, "wakeups": 123456, "ready_wakes": 123456,
            "timer_wakes": 123456, "other_wakes": 123456, "timeouts": 123456, "chunks": 12345,
            "chunk_bytes": 123456789, "timer_arms": 123456, "timer_disarms": 123456, "delay_ms": 12345.67,
            "delay_after_read_ms": 12345.67}


def widest_rows():
    """A row for every figure the table can hold, each missing its target."""
    program, baseline = "/build/bin/tessmir-example", "/build/bin/qt_baseline"
    start_up = {program: {"seconds": [9.87, 12.3], "cpu": [1.0, 1.0], "peak_kib": [9876543, 9876544]},
                baseline: {"seconds": [0.01, 0.02], "cpu": [1.0, 1.0], "peak_kib": [1234, 1235]}}
    idle = {program: (98765432100, 123456, {}), baseline: (98765432100, 123456, {})}
    waits = [(98765432100, 123456, {})] * 3
    lateness = [12345.67] * 3
    benches = {name: [123456789.0, 234567890.0] for _, name, _ in whole_program.BENCH_TARGETS}
    comedi = {"syscall_us": 12345.6, "acquisitions": [comedi_task("program", 100, 10000)] * 3 +
              [comedi_task("large", 65536, 1)] * 2}
    return whole_program.figures_table(program, baseline, start_up, idle, waits, lateness, benches, 5.0, comedi)


class TableTest(unittest.TestCase):
    def test_every_figure_fits_the_terminal_at_its_widest(self):
        rows = widest_rows()
        # Every kind of figure is there: start-up, memory, waits, idle, lateness, six comedi, six benchmarks.
        self.assertEqual(len(rows), 17)
        for judged in (True, False):
            with self.subTest(judged=judged):
                shown = whole_program.table(rows, judged=judged)
                too_wide = [line for line in shown.splitlines() if len(line) >= COLUMNS]
                self.assertEqual(too_wide, [], f"lines of {COLUMNS} columns or more")
                for row in rows:
                    self.assertIn(row["measured"], shown)
                    self.assertNotIn(row["detail"], shown, "the detail belongs in figures.json")
                self.assertEqual(shown.count("MISSED"), len(rows) if judged else 0)

    def test_only_the_full_run_judges(self):
        rows = widest_rows()
        met = [dict(row, met=True) for row in rows]
        one_missed = met[:-1] + [rows[-1]]
        self.assertEqual(whole_program.exit_code(met, quick=False), 0)
        self.assertEqual(whole_program.exit_code(one_missed, quick=False), 1)
        self.assertEqual(whole_program.exit_code(rows, quick=True), 0)
        self.assertNotIn("result", whole_program.table(rows, judged=False).splitlines()[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
