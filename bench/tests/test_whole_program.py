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


def widest_rows(details):
    """A row for every figure of the whole-program table, each missing its
    target with the widest values a run could give (the real boards' table
    is boards_table's, tested beside it)."""
    program, baseline = "/build/bin/tessmir-example", "/build/bin/qt_baseline"
    start_up = {program: {"seconds": [9.87, 12.3], "cpu": [1.0, 1.0], "peak_kib": [9876543, 9876544]},
                baseline: {"seconds": [0.01, 0.02], "cpu": [1.0, 1.0], "peak_kib": [1234, 1235]}}
    idle = {program: (98765432100, 123456, {}), baseline: (98765432100, 123456, {})}
    waits = [(98765432100, 123456, {})] * 3
    lateness = [12345.67] * 3
    benches = {name: [123456789.0, 234567890.0] for _, name, _ in whole_program.BENCH_TARGETS}
    return whole_program.figures_table(program, baseline, start_up, idle, waits, lateness, benches, 5.0, details)


class TableTest(unittest.TestCase):
    def test_every_figure_fits_the_terminal_at_its_widest(self):
        details = {}
        rows = widest_rows(details)
        figures = rows[1:]
        # Start-up, memory, waits, idle, lateness and the benchmarks.
        self.assertGreaterEqual(len(figures), 10)
        for judged in (True, False):
            with self.subTest(judged=judged):
                shown = whole_program.table(rows, judged=judged)
                too_wide = [line for line in shown.splitlines() if len(line) >= COLUMNS]
                self.assertEqual(too_wide, [], f"lines of {COLUMNS} columns or more")
                for figure, measured, _, _ in figures:
                    self.assertIn(measured, shown)
                    self.assertNotIn(details[figure], shown, "the detail belongs in figures.json")
                self.assertEqual(shown.count("MISSED"), len(figures) if judged else 0)

    def test_only_the_full_run_judges(self):
        rows = widest_rows({})
        met = rows[:1] + [r[:-1] + ("ok",) for r in rows[1:]]
        one_missed = met[:-1] + [rows[-1]]
        self.assertEqual(whole_program.exit_code(met, [], quick=False), 0)
        self.assertEqual(whole_program.exit_code(one_missed, [], quick=False), 1)
        self.assertEqual(whole_program.exit_code(met, one_missed, quick=False), 1, "a real board's figure missed")
        self.assertEqual(whole_program.exit_code(rows, rows, quick=True), 0)
        self.assertNotIn("result", whole_program.table(rows, judged=False).splitlines()[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
