#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The whole program in front of a real comedi device, device 1: run inside
the User-Mode Linux kernel (testing/kernel), whose virtual comedi_test board
is /dev/comedi0, on a virtual X server started there and read over the
accessibility bus of a session bus there, as on the host. One case runs the
operator's road; the other ends the board's task half-way and reads what
the window says of it.

    testing/kernel/run-in-kernel --mem 1G --x11 -- /usr/bin/python3 app/tests/desktop/test_comedi_board.py \\
        --program build/bin/tessmir-example --layout app/MainForm.dfm --output build/test-output/desktop \\
        ComediBoardTest.test_operator_road_over_the_virtual_board
"""

import ctypes
import errno
import fcntl
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from comedi_waveform import DEVICE_FILE, Channel0  # noqa: E402
from program import DesktopSession, fresh_trace, read_trace, run_tests  # noqa: E402
from real_board import check_failed_task, check_filled_task  # noqa: E402
from test_operations import SR_AI, SR_DI, Run  # noqa: E402
from xsession import wait_until  # noqa: E402

ARGS = None

DEVICE = 1
DEVICES = f"0,{DEVICE}={DEVICE_FILE}"

INITIALISED = f"Board {DEVICE} initialized: comedi_test (comedi_test) on {DEVICE_FILE}"
NO_DIGITAL_INPUT = f"Device {DEVICE} ({DEVICE_FILE}, comedi_test) has no digital input"
# The program's acquisition as comedi_test accepts it: 100 conversions 10 ms apart.
COMMAND = "start now 0, scan_begin follow 0, convert timer 10000000, scan_end count 1, stop count 100"

STARTED = "AI task started..."

# <comedi.h>'s COMEDI_CANCEL, _IO('d', 7); pidfd_getfd has one number on every architecture.
COMEDI_CANCEL = 0x6407
SYS_PIDFD_GETFD = 438


def cancel_command(pid, device_file, subdevice):
    """Ends the command that process pid runs on subdevice of device_file, as
    if the board had stopped sending: comedi takes a cancel only through the
    file that started the command, so through a duplicate of the process's
    own. Detaching the board (comedi_config -r) would be the plainer fault,
    but comedi refuses it while a command runs. Returns the descriptor
    number the command ran on, or None if no file of the process runs one."""
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        for number in sorted(os.listdir(f"/proc/{pid}/fd"), key=int):
            try:
                if os.readlink(f"/proc/{pid}/fd/{number}") != device_file:
                    continue
            except FileNotFoundError:
                continue
            fd = libc.syscall(SYS_PIDFD_GETFD, pidfd, int(number), 0)
            if fd < 0:
                raise OSError(ctypes.get_errno(), f"pidfd_getfd of descriptor {number} of process {pid}")
            try:
                fcntl.ioctl(fd, COMEDI_CANCEL, subdevice)
                return int(number)
            except OSError as e:
                if e.errno != errno.EBUSY:  # EBUSY: another file's command
                    raise
            finally:
                os.close(fd)
    finally:
        os.close(pidfd)
    return None


class ComediBoardTest(unittest.TestCase):
    def test_operator_road_over_the_virtual_board(self):
        channel0 = Channel0()
        output, trace = fresh_trace(ARGS.output, "comedi-board")

        env = {"QUORVANE_SR_DEVICES": DEVICES, "QUORVANE_SR_TRACE": trace}
        with DesktopSession(ARGS.program, output, extra_env=env) as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            Run(s, window, ui, trace).choose_from_list("cmbDeviceNumber", str(DEVICE))
            self.assertEqual(ui.wait_for_text("cmbDeviceNumber", str(DEVICE)), str(DEVICE))
            ui.press_control("Init")
            self.assertEqual(ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")
            # The board's refusal is the control's message on the status line.
            ui.press_control("cmdReadDI")
            self.assertEqual(ui.wait_for_text("lblStatus", NO_DIGITAL_INPUT), NO_DIGITAL_INPUT)
            ui.press_control("cmdReadAI")
            self.assertEqual(ui.wait_for_text("lblStatus", "AI task started..."), "AI task started...")
            self.assertEqual(ui.wait_for_text("lblStatus", "AI task complete...", timeout=10), "AI task complete...")
            samples = ui.items("ListBox1")
            s.screenshot(window, "after-acquisition.png")
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)
            self.assertNotIn("Error", s.stderr_text())

        self.assertEqual(len(samples), 10, samples)
        self.assertTrue(channel0.phases(samples),
                        f"the listed samples {samples} are no ten samples of comedi_test's sawtooth 10 ms apart; "
                        f"the nearest read {channel0.nearest(samples)}")

        records = read_trace(trace)
        start, opened = check_filled_task(self, records, {DEVICE: DEVICE_FILE}, DEVICE)
        init = next(r for r in records if r["obj"] == SR_DI and r["kind"] == "call" and r["name"] == "Refresh")
        self.assertEqual((init["result"], init["message"]), (0, INITIALISED))
        self.assertEqual((start["device"], start["range"], start["command"], start["volts"]),
                         (DEVICE, 0, COMMAND, "comedi_to_phys"))
        for obj, line in opened.items():
            self.assertEqual((line["driver"], line["board"]), ("comedi_test", "comedi_test"), f"object {obj}")

    def test_task_ended_early_shows_the_controls_message(self):
        output, trace = fresh_trace(ARGS.output, "comedi-board-ended-early")

        env = {"QUORVANE_SR_DEVICES": DEVICES, "QUORVANE_SR_TRACE": trace}
        with DesktopSession(ARGS.program, output, extra_env=env) as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            run = Run(s, window, ui, trace)
            run.choose_from_list("cmbDeviceNumber", str(DEVICE))
            self.assertEqual(ui.wait_for_text("cmbDeviceNumber", str(DEVICE)), str(DEVICE))
            ui.press_control("Init")
            self.assertEqual(ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")
            ui.press_control("cmdReadAI")
            self.assertEqual(ui.wait_for_text("lblStatus", STARTED), STARTED)
            start = run.wait_for_trace(
                lambda records: next((r for r in records if r["obj"] == SR_AI and r["kind"] == "task"
                                      and r["what"] == "start"), None), "the task started")
            self.assertIsNotNone(cancel_command(s.process.pid, DEVICE_FILE, start["subdevice"]),
                                 "no file of the program ran a command")
            shown = wait_until(lambda: (t := ui.text("lblStatus")) != STARTED and t, "the status line changed")
            run.wait_for_trace(lambda records: any(r["kind"] == "event" for r in records), "the event")
            items = ui.items("ListBox1")
            s.screenshot(window, "after-the-end.png")
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)
            self.assertNotIn("Error", s.stderr_text())

        self.assertEqual(items, [], "the list, emptied by the start, stays so")
        check_failed_task(self, read_trace(trace), DEVICE, shown)
        # What the control says of a failed task; the rest is the board's.
        self.assertTrue(shown.startswith("AI task 1 failed: "), shown)


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
