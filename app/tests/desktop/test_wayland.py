#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The whole program on Wayland, natively: in a headless weston, with no X
display in its environment, the operator's road read and operated over the
accessibility bus alone, with a screenshot of the compositor's screen at
each step.

    test_wayland.py --program build/bin/tessmir-example --layout app/MainForm.dfm \\
                    --output build/test-output/desktop WaylandTest.test_operator_road_on_wayland
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from layout import read_layout  # noqa: E402
from program import fresh_trace, read_trace, run_tests  # noqa: E402
from test_operations import DOCUMENTED_PORT, SR_AI, SR_DI  # noqa: E402
from wayland import WaylandSession  # noqa: E402

ARGS = None


class WaylandTest(unittest.TestCase):
    def test_operator_road_on_wayland(self):
        output, trace = fresh_trace(ARGS.output, "wayland-operator-road")
        form, controls = read_layout(ARGS.layout)
        with WaylandSession(ARGS.program, output, extra_env={"QUORVANE_SR_TRACE": trace}) as s:
            ui = s.start(ARGS.layout)
            # The window's inside: at most the stored outer size (Qt draws
            # the frame itself here), at least what the controls cover.
            extents = ui.accessible.get_extents(0)
            right = max(c.bounds[0] + c.bounds[2] for c in controls)
            bottom = max(c.bounds[1] + c.bounds[3] for c in controls)
            self.assertTrue(right <= extents.width <= form.bounds[2] and bottom <= extents.height <= form.bounds[3],
                            f"inside {extents.width}x{extents.height}")
            self.assertEqual(ui.text("lblStatus"), "lblStatus")
            self.assertEqual(ui.text("cmbDeviceNumber"), "0")
            self.assertEqual(ui.items("cmbDeviceNumber"), ["0", "1", "2", "3", "4", "5"])
            s.screenshot(None, "1-at-start.png")

            ui.press_control("Init")
            self.assertEqual(ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")
            self.assertTrue(ui.enabled("cmdReadDI") and ui.enabled("cmdReadAI"))
            ui.press_control("cmdReadDI")
            self.assertEqual(ui.wait_for_text("lblStatus", "DI Channel Read"), "DI Channel Read")
            self.assertEqual(ui.text("lblValue"), str(DOCUMENTED_PORT))
            ui.press_control("cmdReadAI")
            self.assertEqual(ui.wait_for_text("lblStatus", "AI task complete...", timeout=10), "AI task complete...")
            samples = ui.items("ListBox1")
            self.assertEqual(len(samples), 10, samples)
            for sample in samples:
                self.assertRegex(sample, r"^ *-?\d+\.\d{3}$")
            s.screenshot(None, "2-after-acquisition.png")

            ui.press_control("BitBtn1")
            self.assertEqual(s.wait_for_exit(), 0)
            self.assertNotIn("wl_display", s.stderr_text())
        # Initialise and read on SR_DI, acquire on SR_AI, then the release's stop on SR_AI.
        refreshes = [r["obj"] for r in read_trace(trace) if r["kind"] == "call" and r["name"] == "Refresh"]
        self.assertEqual(refreshes, [SR_DI, SR_DI, SR_AI, SR_AI])


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
