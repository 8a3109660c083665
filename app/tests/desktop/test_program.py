#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The whole program on a virtual X server, started and driven from outside
as its user would: through the window system and the accessibility bus.

    test_program.py --program build/bin/tessmir-example --layout app/MainForm.dfm \
                    --output build/test-output/desktop ProgramTest.test_window_at_start
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from accessibility import Window  # noqa: E402
from layout import read_layout  # noqa: E402
from program import (ERROR_CAPTION, MAIN_CAPTION, DesktopSession, empty_registry, read_trace,  # noqa: E402
                     run_tests)

ARGS = None

# How long a key the program should ignore is given to do something anyway.
SETTLE_SECONDS = 0.5

# What the program says where it finds no display.
NO_DISPLAY_LINE = ("tessmir-example: no display to open: neither WAYLAND_DISPLAY nor DISPLAY is set. "
                   'Start it in a desktop session, or on a virtual display with "xvfb-run tessmir-example".')


def close_by_close_box(session, window):
    session.screen.request_close(window)


def close_by_keys(*keys):
    def close(session, window):
        session.screen.press_keys(window, *keys)
    return close


def close_by_button(session, window):
    session.main_window(ARGS.layout).press_control("BitBtn1")


CLOSE_PATHS = {
    "close_box": close_by_close_box,
    "alt_c": close_by_keys("alt+c"),
    "alt_f4": close_by_keys("alt+F4"),
    "close_button": close_by_button,
}


class ProgramTest(unittest.TestCase):
    def session(self, name, **kwargs):
        return DesktopSession(ARGS.program, os.path.join(ARGS.output, name), **kwargs)

    def test_window_at_start(self):
        form, _ = read_layout(ARGS.layout)
        with self.session("window-at-start") as s:
            window = s.start()
            self.assertEqual(s.screen.geometry(window), form.bounds)
            self.assertTrue(s.screen.supports_delete(window))
            s.screenshot(window, "main-window.png")

            ui = s.main_window(ARGS.layout)
            self.assertEqual(ui.text("lblStatus"), "lblStatus")
            self.assertEqual(ui.text("lblValue"), "")
            self.assertEqual(ui.text("Label1"), " VENDRIAX ")
            self.assertEqual(ui.text("cmbDeviceNumber"), "0")
            self.assertEqual(ui.items("cmbDeviceNumber"), ["0", "1", "2", "3", "4", "5"])
            self.assertEqual(ui.items("ListBox1"), [])
            enabled = {name: ui.enabled(name) for name in ("Init", "cmdReadDI", "cmdReadAI", "ListBox1",
                                                           "cmbDeviceNumber", "BitBtn1")}
            self.assertEqual(enabled, {"Init": True, "cmdReadDI": False, "cmdReadAI": False, "ListBox1": True,
                                       "cmbDeviceNumber": True, "BitBtn1": True})

            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)

    def check_close_path(self, name):
        output = os.path.join(ARGS.output, f"close-{name}")
        trace = os.path.join(output, "trace.jsonl")
        if os.path.exists(trace):
            os.remove(trace)
        with self.session(f"close-{name}", extra_env={"QUORVANE_SR_TRACE": trace}) as s:
            window = s.start()
            CLOSE_PATHS[name](s, window)
            self.assertEqual(s.wait_for_exit(), 0)
            self.assertNotIn(MAIN_CAPTION, s.screen.mapped_titles())
        self.check_release(read_trace(trace))

    def check_release(self, records):
        """At the end, and only then, the release on SR_AI (object 2) and SR_DI
        (object 1), each control activated once before it, destroyed after."""
        requests = [(r["obj"], r["kind"], r["name"], [a["value"] for a in r["args"]])
                    for r in records if r["kind"] in ("get", "put", "call")]
        self.assertEqual(requests, [(2, "put", "Req_op", [1]), (2, "call", "Refresh", []),
                                    (2, "put", "Req_DLL_name", [None]), (1, "put", "Req_DLL_name", [None])])
        kinds = {obj: [r["kind"] for r in records if r["obj"] == obj] for obj in (1, 2)}
        for obj, seen in kinds.items():
            self.assertEqual(seen[:2], ["create", "load"], f"object {obj}")
            self.assertEqual(seen.count("load"), 1, f"object {obj}")
            self.assertEqual(seen[-1], "destroy", f"object {obj}")
        stored = "00 00 04 00 E5 02 00 00 E5 02 00 00 40 00 00 00 01"
        self.assertEqual([r["bytes"] for r in records if r["kind"] == "load"], [stored, stored])

    def test_enter_and_escape_leave_the_window_open(self):
        with self.session("enter-escape") as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            s.screen.press_keys(window, "Return", "Escape")
            ui.focus_control("BitBtn1")
            s.screen.press_keys(window, "Return", "Escape", "KP_Enter")
            time.sleep(SETTLE_SECONDS)
            self.assertTrue(s.still_running(), "a key closed the program")
            self.assertFalse(s.screen.is_unmapped(window), "a key closed the window")
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)

    def test_unregistered_control_shows_application_error(self):
        output = os.path.join(ARGS.output, "unregistered")
        registry = empty_registry(output)
        with self.session("unregistered", extra_env={"COM_REGISTRY": registry}) as s:
            box = s.start(ERROR_CAPTION)
            s.screenshot(box, "application-error.png")
            error = Window(s.application(), ERROR_CAPTION)
            text = " ".join(error.texts("label"))
            self.assertIn("Class not registered", text)
            self.assertIn("EOleSysError", text)
            self.assertNotIn(MAIN_CAPTION, s.screen.mapped_titles())
            error.press(error.find("push button", "OK"))
            self.assertEqual(s.wait_for_exit(), 1)
            self.assertNotIn(MAIN_CAPTION, s.screen.mapped_titles())

    def test_without_a_display_the_error_goes_to_standard_error(self):
        with self.session("no-display") as s:
            s.extra_env = {"DISPLAY": ""}
            s.launch()
            self.assertEqual(s.wait_for_exit(), 1)
            self.assertEqual(s.stderr_text(), NO_DISPLAY_LINE + "\n")
        # The README and the manual page quote it as it is.
        root = os.path.dirname(os.path.dirname(os.path.abspath(ARGS.layout)))
        with open(os.path.join(root, "README.md"), encoding="utf-8") as readme:
            self.assertIn(NO_DISPLAY_LINE, readme.read().splitlines())
        with open(os.path.join(root, "packaging", "man", "tessmir-example.1"), encoding="utf-8") as page:
            text = " ".join(line for line in page.read().replace("\\-", "-").splitlines() if not line.startswith("."))
        self.assertIn(NO_DISPLAY_LINE, " ".join(text.split()))

    def check_answer_without_a_window(self, option, first_line):
        """--help and --version answer as GNU programs do: on standard output,
        exit code 0, nothing on standard error, and no window, with a display
        there to open one on."""
        with self.session(f"option{option}") as s:
            s.launch([option])
            self.assertEqual(s.wait_for_exit(), 0)
            self.assertRegex(s.stdout_text(), first_line)
            self.assertEqual(s.stderr_text(), "")
            self.assertEqual(s.screen.mapped_titles(), [])

    def test_help_answers_without_a_window(self):
        self.check_answer_without_a_window("--help", r"^Usage: tessmir-example \[QT-OPTION\]\.\.\.\n")

    def test_version_answers_without_a_window(self):
        self.check_answer_without_a_window(
            "--version", r"^tessmir-example \(Tessmir example\) \d+(\.\d+)+\nCopyright \(C\) \d{4} ")

    def test_operator_road_over_the_simulated_board(self):
        with self.session("operator-road") as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            ui.press_control("Init")
            self.assertEqual(ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")
            self.assertTrue(ui.enabled("cmdReadDI") and ui.enabled("cmdReadAI"))
            ui.press_control("cmdReadDI")
            self.assertEqual(ui.wait_for_text("lblStatus", "DI Channel Read"), "DI Channel Read")
            self.assertRegex(ui.text("lblValue"), r"^-?\d{1,4}$")
            ui.press_control("cmdReadAI")
            self.assertEqual(ui.wait_for_text("lblStatus", "AI task complete...", timeout=10),
                             "AI task complete...")
            samples = ui.items("ListBox1")
            self.assertEqual(len(samples), 10, samples)
            for sample in samples:
                self.assertRegex(sample, r"^ *-?\d+\.\d{3}$")
            s.screenshot(window, "after-acquisition.png")
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)


for _name in CLOSE_PATHS:
    setattr(ProgramTest, f"test_close_{_name}_ends_the_program",
            lambda self, name=_name: self.check_close_path(name))


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
