#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The operator at the keyboard, on the whole program under a virtual X
server: what typing into the device box sends as the device number, the
close button's letter with Shift held, and the window on a small screen of
many pixels per inch, with its close button in reach.

    test_keyboard.py --program build/bin/tessmir-example --layout app/MainForm.dfm \\
                     --output build/test-output/desktop KeyboardTest.test_typed_number_and_return_select_nothing
"""

import contextlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from layout import read_layout  # noqa: E402
from program import MAIN_CAPTION, DesktopSession, fresh_trace, read_trace, run_tests  # noqa: E402
from test_operations import ABSENT_DEVICE_MESSAGE, SR_AI, SR_DI  # noqa: E402
from xsession import wait_until  # noqa: E402

ARGS = None

NO_DEVICE_MESSAGE = "Device -1 is not a valid device number"

# The virtual screen's size (the test sessions' default). A window that had
# to move may lie up to this many device pixels further in than it must.
SCREEN = (1024, 768)
ROUNDING_SLACK = 4


# Screens too small for the window: the screen's size, the program's
# environment, the scale and whether Qt scales (else the form does).
SMALL_SCREENS = {
    "192_dpi_on_800x600_scaled_by_qt": ((800, 600), {"QT_FONT_DPI": "192"}, 2, True),
    "192_dpi_on_800x600_scaled_by_the_form": (
        (800, 600), {"QT_ENABLE_HIGHDPI_SCALING": "0", "QT_FONT_DPI": "192"}, 2, False),
    "96_dpi_on_640x300": ((640, 300), {}, 1, False),
}
# Where openbox's close box is: this far left of the frame's right border,
# half way down the title bar.
CLOSE_BOX_FROM_RIGHT = 12


def scaled(pixels):
    """A designed length at 144 pixels per inch: times 3/2, halves rounded up."""
    return (pixels * 3 + 1) // 2


def devices_sent(records):
    """Every device number the program wrote into SR_DI."""
    return [r["args"][0]["value"] for r in records
            if r["obj"] == SR_DI and r["kind"] == "put" and r["name"] == "Req_device"]


class Run:
    """One program on its own display, its window read over AT-SPI."""

    def __init__(self, session, window, ui):
        self.session, self.window, self.ui = session, window, ui

    def keys(self, *keys):
        self.session.screen.press_keys(self.window, *keys)

    def click_into_device_field(self):
        """A click into the device box's edit field, left of its arrow, then
        all its text selected, so that what is typed replaces it."""
        x, y, _, height = self.ui.bounds("cmbDeviceNumber")
        self.session.screen.click(x + 8, y + height // 2)
        self.keys("ctrl+a")

    def list_open(self):
        """Whether the device list is open: it is a top-level window of its
        own, mapped beside the main window while it shows."""
        return any(title != MAIN_CAPTION for title in self.session.screen.mapped_titles())

    def wait_for_list(self, is_open):
        wait_until(lambda: self.list_open() == is_open, f"the device list {'opened' if is_open else 'closed'}")


class KeyboardTest(unittest.TestCase):
    @contextlib.contextmanager
    def program(self, name, session_options=None, **env):
        """Starts the program with the trace on; yields the run, then closes the
        window as the frame's close box does. The trace is whole only then."""
        output, self.trace = fresh_trace(ARGS.output, name)
        with DesktopSession(ARGS.program, output, extra_env=dict(env, QUORVANE_SR_TRACE=self.trace),
                            **(session_options or {})) as session:
            run = Run(session, session.start(), session.main_window(ARGS.layout))
            yield run
            if session.still_running():
                session.screen.request_close(run.window)
            self.assertEqual(session.wait_for_exit(), 0)

    # --- The device box: only an item taken from the list is a device number ---

    def check_device_sent(self, name, steps, status, device):
        with self.program(name) as run:
            steps(run)
            run.ui.press_control("Init")
            self.assertEqual(run.ui.wait_for_text("lblStatus", status), status)
            run.session.screenshot(run.window, "after-init.png")
        self.assertEqual(devices_sent(read_trace(self.trace)), [device])

    def test_typed_number_and_return_select_nothing(self):
        def steps(run):
            run.click_into_device_field()
            run.keys("3", "Return")
            self.assertEqual(run.ui.wait_for_text("cmbDeviceNumber", "3"), "3")
        self.check_device_sent("typed-return", steps, NO_DEVICE_MESSAGE, -1)

    def test_typed_number_then_list_opened_and_escaped_select_nothing(self):
        def steps(run):
            run.click_into_device_field()
            run.keys("3", "alt+Down")
            run.wait_for_list(True)
            run.keys("Escape")
            run.wait_for_list(False)
            self.assertEqual(run.ui.text("cmbDeviceNumber"), "3")
        self.check_device_sent("typed-list-escaped", steps, NO_DEVICE_MESSAGE, -1)

    def test_item_taken_with_arrow_keys_and_return_in_the_list(self):
        def steps(run):
            run.click_into_device_field()
            run.keys("alt+Down")
            run.wait_for_list(True)
            run.keys("Down", "Down", "Down", "Return")
            run.wait_for_list(False)
            self.assertEqual(run.ui.wait_for_text("cmbDeviceNumber", "3"), "3")
        self.check_device_sent("arrows-return-in-list", steps, ABSENT_DEVICE_MESSAGE, 3)

    # After garbage typed into the field no item is selected, and the keyboard
    # brings the operator back to item 0: Down in the closed box, or Down and
    # Return in the list opened with Alt+Down.
    GARBAGE_THEN = {
        "down": ("Down",),
        "list_opened_down_and_return": ("alt+Down", "Down", "Return"),
    }

    def check_item_0_after_garbage(self, name):
        def steps(run):
            run.click_into_device_field()
            run.keys("x", "question", "x")
            for key in self.GARBAGE_THEN[name]:
                run.keys(key)
            self.assertEqual(run.ui.wait_for_text("cmbDeviceNumber", "0"), "0")
            self.assertFalse(run.list_open())
        self.check_device_sent(f"garbage-then-{name.replace('_', '-')}", steps, "Board initialized OK", 0)

    # --- The close button's letter, whichever its case ---------------------------

    def test_alt_shift_c_presses_close(self):
        with self.program("alt-shift-c") as run:
            run.keys("alt+shift+c")
            self.assertEqual(run.session.wait_for_exit(), 0)
            self.assertNotIn(MAIN_CAPTION, run.session.screen.mapped_titles())
        releases = [r for r in read_trace(self.trace) if r["kind"] == "put" and r["name"] == "Req_DLL_name"]
        self.assertEqual([(r["obj"], r["args"][0]["value"]) for r in releases], [(SR_AI, None), (SR_DI, None)])

    # --- A scaled window on a small screen ---------------------------------------

    def check_scaled_window(self, name, env, moves):
        """The window at 144 pixels per inch on the 1024 by 768 screen: its
        size scaled by 3/2, inside the screen, at its designed place where that
        fits or moved just enough, and its close button in reach of a click.
        moves: whether the scaled window does not fit where designed."""
        form, controls = read_layout(ARGS.layout)
        left, top, width, height = form.bounds
        with self.program(name, **env) as run:
            x, y, w, h = run.session.screen.geometry(run.window)
            self.assertEqual((w, h), (scaled(width), scaled(height)), "the window scaled by 144/96")
            self.assertTrue(0 <= x and x + w <= SCREEN[0] and 0 <= y and y + h <= SCREEN[1],
                            f"window at {(x, y, w, h)} on a {SCREEN} screen")
            # (The X server refuses the pixels of a window partly off the screen.)
            run.session.screenshot(run.window, "scaled-window.png")
            designed = (scaled(left), scaled(top)) if moves else (left, top)
            needed = (min(designed[0], SCREEN[0] - w), min(designed[1], SCREEN[1] - h))
            self.assertEqual(needed != designed, moves, "the case itself")
            # Where Qt scales, whole device pixels leave the window a little
            # more than the bare overhang from the screen's edges.
            slack = ROUNDING_SLACK if moves else 0
            self.assertTrue(needed[0] - slack <= x <= needed[0] and needed[1] - slack <= y <= needed[1],
                            f"window at {(x, y)}, needed {needed}")
            # A real click where the scaled close button is: the program ends.
            bl, bt, bw, bh = next(c for c in controls if c.name == "BitBtn1").bounds
            centre = (x + scaled(bl) + scaled(bw) // 2, y + scaled(bt) + scaled(bh) // 2)
            self.assertTrue(0 <= centre[0] < SCREEN[0] and 0 <= centre[1] < SCREEN[1], f"close button at {centre}")
            run.session.screen.click(*centre)
            self.assertEqual(run.session.wait_for_exit(), 0)

    def check_window_on_a_small_screen(self, name, managed):
        """The window, frame included, inside a screen too small for it, moved
        and shrunk just enough; under a window manager its frame's close box
        in reach of a click, which ends the program."""
        (screen_width, screen_height), env, factor, by_qt = SMALL_SCREENS[name]
        form, _ = read_layout(ARGS.layout)
        left, top, width, height = form.bounds
        slack = ROUNDING_SLACK if by_qt else 0
        with self.program(f"small-screen-{name}-{'managed' if managed else 'unmanaged'}".replace("_", "-"),
                          {"screen_size": (screen_width, screen_height), "window_manager": managed}, **env) as run:
            screen = run.session.screen

            def outer():
                x, y, w, h = screen.geometry(run.window)
                extents = screen.frame_extents(run.window)
                if managed and extents is None:
                    return None  # not framed yet
                frame_left, frame_right, frame_top, frame_bottom = extents or (0, 0, 0, 0)
                return (x - frame_left, y - frame_top, w + frame_left + frame_right, h + frame_top + frame_bottom)

            def inside():
                bounds = outer()
                return bounds is not None and 0 <= bounds[0] and bounds[0] + bounds[2] <= screen_width and \
                    0 <= bounds[1] and bounds[1] + bounds[3] <= screen_height and bounds

            try:
                x, y, w, h = wait_until(inside, "the window inside the screen", timeout=5)
            finally:
                run.session.screenshot(screen.root, "screen.png")
            self.assertTrue(min(width * factor, screen_width) - slack <= w <= min(width * factor, screen_width))
            self.assertTrue(min(height * factor, screen_height) - slack <= h <= min(height * factor, screen_height))
            designed = (left * factor, top * factor) if by_qt else (left, top)
            needed = (min(designed[0], screen_width - w), min(designed[1], screen_height - h))
            self.assertTrue(needed[0] - slack <= x <= needed[0] and needed[1] - slack <= y <= needed[1],
                            f"window at {(x, y)}, needed {needed}")
            if managed:
                # The close box, at the right of the title bar.
                _, frame_right, frame_top, _ = screen.frame_extents(run.window)
                run.session.screen.click(x + w - frame_right - CLOSE_BOX_FROM_RIGHT, y + frame_top // 2)
                self.assertEqual(run.session.wait_for_exit(), 0)

    def test_window_scaled_by_qt_moves_inside_the_screen(self):
        # Qt scales the window by 3/2, its designed place with it.
        self.check_scaled_window("scaled-by-qt", {"QT_FONT_DPI": "144"}, moves=True)

    def test_window_scaled_by_the_form_keeps_its_designed_place(self):
        # The form scales its size and content by 144/96 and keeps its place,
        # where it fits.
        self.check_scaled_window("scaled-by-the-form", {"QT_ENABLE_HIGHDPI_SCALING": "0", "QT_FONT_DPI": "144"},
                                 moves=False)


for _name in SMALL_SCREENS:
    for _managed in (False, True):
        setattr(KeyboardTest, f"test_window_at_{_name}_{'under' if _managed else 'without'}_a_window_manager_"
                "lies_inside_the_screen",
                lambda self, name=_name, managed=_managed: self.check_window_on_a_small_screen(name, managed))
for _name in KeyboardTest.GARBAGE_THEN:
    setattr(KeyboardTest, f"test_garbage_typed_then_{_name}_selects_item_0",
            lambda self, name=_name: self.check_item_0_after_garbage(name))


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
