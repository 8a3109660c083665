#!/usr/bin/python3
"""The whole program as a screen reader meets it: read over AT-SPI from
outside, and operated through the Action interface alone.

    test_accessibility.py --program build/bin/tessmir-example --layout app/MainForm.dfm \\
                          --output build/test-output/desktop AccessibilityTest.test_whole_window_reads_as_designed
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from accessibility import describe, states  # noqa: E402
from layout import read_layout  # noqa: E402
from program import MAIN_CAPTION, DesktopSession, run_tests  # noqa: E402
from test_operations import Run  # noqa: E402
from xsession import wait_until  # noqa: E402

ARGS = None

# The controls a screen reader meets, by stored kind. The service-request
# controls have no window at run time and so nothing to announce.
ROLES = {"TLabel": "label", "TButton": "push button", "TBitBtn": "push button", "TListBox": "list",
         "TComboBox": "combo box"}
DISABLED_AT_START = {"cmdReadDI", "cmdReadAI"}
DOCUMENTED_PORT = "165"
# The status line's designed size.
STATUS_SIZE = (185, 25)


def _extents_size(accessible):
    extents = accessible.get_extents(0)
    return (extents.width, extents.height)


def announced_name(control):
    """What a screen reader says for a stored control at start."""
    if control.cls == "TBitBtn":
        return "Close"  # the close kind's caption, "&Close"
    if control.cls in ("TLabel", "TButton"):
        return control.texts.get("Caption", "").replace("&", "")
    if control.cls == "TComboBox":
        return control.texts["Text"]
    return control.name


def without_fillers(tree):
    """The window's controls with the toolkit's containers taken out."""
    for child in tree["children"]:
        if child["role"] == "filler":
            yield from without_fillers(child)
        else:
            yield child


class AccessibilityTest(unittest.TestCase):
    def session(self, name):
        return DesktopSession(ARGS.program, os.path.join(ARGS.output, name))

    def test_whole_window_reads_as_designed(self):
        _, stored = read_layout(ARGS.layout)
        expected = [(ROLES[c.cls], announced_name(c), c.name not in DISABLED_AT_START)
                    for c in stored if c.cls in ROLES]
        with self.session("accessibility-at-start") as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            tree = describe(ui.accessible)
            self.assertEqual((tree["role"], tree["name"]), ("frame", MAIN_CAPTION))
            self.assertTrue({"showing", "enabled", "resizable"} <= tree["states"], tree["states"])

            controls = list(without_fillers(tree))
            self.assertEqual([(c["role"], c["name"], "enabled" in c["states"]) for c in controls], expected)
            for c in controls:
                with self.subTest(control=c["name"]):
                    self.assertIn("showing", c["states"])
                    if c["role"] == "push button":
                        self.assertIn("focusable", c["states"])
                        # A disabled button offers no press.
                        self.assertEqual("Press" in c["actions"], "enabled" in c["states"], c["actions"])

            combo = next(c for c in controls if c["role"] == "combo box")
            items = [i["name"] for part in combo["children"] if part["role"] == "list"
                     for i in part["children"] if i["role"] == "list item"]
            self.assertEqual(items, ["0", "1", "2", "3", "4", "5"])
            field = [(part["name"], part["text"], "editable" in part["states"]) for part in combo["children"]
                     if part["role"] == "text"]
            self.assertEqual(field, [("cmbDeviceNumber", "0", True)])
            listbox = next(c for c in controls if c["role"] == "list")
            self.assertEqual(listbox["children"], [])

            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)

    def test_a_status_cut_by_its_label_reads_whole(self):
        """A real board's message is wider than the status line: the line
        keeps its designed size and cuts it, and a screen reader reads all of
        it, as the label's name and its description."""
        environment = {"QUORVANE_SR_DEVICES": "0,1=/nonexistent/tessmir-test/comedi0"}
        with DesktopSession(ARGS.program, os.path.join(ARGS.output, "accessibility-cut-status"),
                            extra_env=environment) as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            Run(s, window, ui, trace=os.devnull).choose_from_list("cmbDeviceNumber", "1")
            ui.press_control("Init")
            wait_until(lambda: ui.text("lblStatus").startswith("Device 1 "), "the status of device 1")
            status = ui.control("lblStatus")
            self.assertEqual(_extents_size(status), STATUS_SIZE)
            self.assertIn("/nonexistent/tessmir-test/comedi0", status.get_name())
            self.assertEqual(status.get_description(), status.get_name())
            s.screenshot(window, "cut-status.png")
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)

    def test_operator_presses_each_button_through_the_action_interface(self):
        with self.session("accessibility-actions") as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            init = ui.named("push button", "Open Driver and Init Hardware")
            read_di = ui.named("push button", "Read DI Chan 0")
            read_ai = ui.named("push button", "Acquire Buffer of AI")

            ui.press(init)
            self.assertEqual(ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")
            self.assertTrue({"enabled", "sensitive"} <= states(read_di) & states(read_ai))

            ui.press(read_di)
            self.assertEqual(ui.wait_for_text("lblStatus", "DI Channel Read"), "DI Channel Read")
            self.assertEqual(ui.text("lblValue"), DOCUMENTED_PORT)

            ui.press(read_ai)
            self.assertEqual(ui.wait_for_text("lblStatus", "AI task complete...", timeout=10), "AI task complete...")
            samples = [item["name"] for item in describe(ui.named("list", "ListBox1"))["children"]]
            self.assertEqual(len(samples), 10, samples)
            for sample in samples:
                self.assertRegex(sample, r"^ *-?\d+\.\d{3}$")
            s.screenshot(window, "after-acquisition.png")

            ui.press(ui.named("push button", "Close"))
            self.assertEqual(s.wait_for_exit(), 0)


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
