#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The whole program as a screen reader meets it: read over AT-SPI from
outside, and operated through the Action interface alone.

    test_accessibility.py --program build/bin/tessmir-example --layout app/MainForm.dfm \\
                          --output build/test-output/desktop AccessibilityTest.test_whole_window_reads_as_designed
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from accessibility import Events, describe, labelled_by, selected_rows, states, table_rows  # noqa: E402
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
# The lists, announced by the label an operator reads beside each; the
# combo box is announced by its text and labelled by its label, and its edit
# field named after that label.
BY_THE_LABEL_BESIDE = {"ListBox1": "Analog Chan 0 Data", "cmbDeviceNumber": "Device Number"}
DEVICE_LABEL = "Device Number : "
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
    return BY_THE_LABEL_BESIDE[control.name]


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
            self.assertEqual(field, [(BY_THE_LABEL_BESIDE["cmbDeviceNumber"], "0", True)])
            self.assertEqual(labelled_by(ui.control("cmbDeviceNumber")), [DEVICE_LABEL])
            listbox = next(c for c in controls if c["role"] == "list")
            self.assertEqual(listbox["children"], [])
            # The box's selected item, item 0, as its list's selected row.
            self.assertEqual(self.selected_items(ui), (["0"], [0]))

            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)

    @staticmethod
    def selected_items(ui):
        """The device box's items in the selected state, and its list's selected rows."""
        items = [item for item in describe(ui.item_list("cmbDeviceNumber"))["children"]
                 if "selected" in item["states"]]
        return [item["name"] for item in items], selected_rows(ui.item_list("cmbDeviceNumber"))

    def test_the_device_boxs_selected_item_follows_the_operator(self):
        with self.session("accessibility-device-box") as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            run = Run(s, window, ui, trace=os.devnull)
            run.choose_from_list("cmbDeviceNumber", "3")
            self.assertEqual(ui.wait_for_text("cmbDeviceNumber", "3"), "3")
            self.assertEqual(self.selected_items(ui), (["3"], [3]))
            # Typed text is no item: none is selected.
            x, y, _, height = ui.bounds("cmbDeviceNumber")
            s.screen.click(x + 8, y + height // 2)
            s.screen.press_keys(window, "x")
            self.assertEqual(ui.wait_for_text("cmbDeviceNumber", "3x"), "3x")
            self.assertEqual(self.selected_items(ui), ([], []))
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)

    def test_the_list_tells_a_screen_reader_of_samples_that_come_and_go(self):
        # As a screen reader listens: Qt's bridge sends an object's going
        # only to those that hear state changes too.
        listening = Events("object:children-changed", "object:state-changed")
        list_name = BY_THE_LABEL_BESIDE["ListBox1"]
        with self.session("accessibility-list-events") as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            ui.press_control("Init")
            self.assertEqual(ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")
            listening.take()
            heard = []
            for _ in range(2):
                ui.press_control("cmdReadAI")
                self.assertEqual(ui.wait_for_text("lblStatus", "AI task started..."), "AI task started...")
                self.assertEqual(ui.wait_for_text("lblStatus", "AI task complete...", timeout=10),
                                 "AI task complete...")
                heard.append([(kind, child) for kind, source, child in listening.take()
                              if source == list_name and kind.startswith("object:children-changed")])
            # Read through the Table interface: the reader's cache of the
            # list's children follows the events heard.
            samples = table_rows(ui.control("ListBox1"))
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)
        self.assertEqual(len(samples), 10, samples)
        added = [("object:children-changed:add", sample) for sample in samples]
        # The first fills the empty list; the second empties it (the items are
        # gone by the time a reader asks their names), then fills it again.
        self.assertEqual(heard[0], added)
        self.assertEqual(heard[1], [("object:children-changed:remove", "")] * 10 + added)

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
            samples = [item["name"] for item in describe(ui.named("list", BY_THE_LABEL_BESIDE["ListBox1"]))["children"]]
            self.assertEqual(len(samples), 10, samples)
            for sample in samples:
                self.assertRegex(sample, r"^ *-?\d+\.\d{3}$")
            s.screenshot(window, "after-acquisition.png")

            ui.press(ui.named("push button", "Close"))
            self.assertEqual(s.wait_for_exit(), 0)


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
