#!/usr/bin/python3
"""The whole program in front of a real comedi device, device 1: run inside
the User-Mode Linux kernel (testing/kernel), whose virtual comedi_test board
is /dev/comedi0, on a virtual X server started there and read over the
accessibility bus of a session bus there, as on the host.

    testing/kernel/run-in-kernel --mem 1G --x11 -- /usr/bin/python3 app/tests/desktop/test_comedi_board.py \\
        --program build/bin/tessmir-example --layout app/MainForm.dfm --output build/test-output/desktop \\
        ComediBoardTest.test_operator_road_over_the_virtual_board
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from comedi_waveform import DEVICE_FILE, Channel0  # noqa: E402
from program import DesktopSession, fresh_trace, read_trace, run_tests  # noqa: E402
from test_operations import RELEASE, SR_AI, SR_DI, Run, check_device_file_closed, requests  # noqa: E402

ARGS = None

DEVICE = 1
DEVICES = f"0,{DEVICE}={DEVICE_FILE}"

INITIALISED = f"Board {DEVICE} initialized: comedi_test (comedi_test) on {DEVICE_FILE}"
NO_DIGITAL_INPUT = f"Device {DEVICE} ({DEVICE_FILE}, comedi_test) has no digital input"
# The program's acquisition as comedi_test accepts it: 100 conversions 10 ms apart.
COMMAND = "start now 0, scan_begin follow 0, convert timer 10000000, scan_end count 1, stop count 100"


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
        for obj in (SR_DI, SR_AI):
            create = next(r for r in records if r["obj"] == obj and r["kind"] == "create")
            self.assertEqual((create["devices"], create["boards"]), ([0, DEVICE], ["simulated", DEVICE_FILE]))
        init = next(r for r in records if r["obj"] == SR_DI and r["kind"] == "call" and r["name"] == "Refresh")
        self.assertEqual((init["result"], init["message"]), (0, INITIALISED))

        ai = [r for r in records if r["obj"] == SR_AI]
        start = next(r for r in ai if r["kind"] == "task" and r["what"] == "start")
        self.assertEqual((start["device"], start["range"], start["command"], start["volts"]),
                         (DEVICE, 0, COMMAND, "comedi_to_phys"))
        end = next(r for r in ai if r["kind"] == "task" and r["what"] == "end")
        # The kernel paces the samples: the last is taken a second after the first.
        self.assertGreaterEqual(end["t_us"] - start["t_us"], 990_000)
        events = [r for r in records if r["kind"] == "event"]
        self.assertEqual([(r["obj"], r["name"], r["args"][1]["value"], r["hr"], r["taken"]) for r in events],
                         [(SR_AI, "OnBufferFilled", DEVICE, 0, True)])
        copy = next(r for r in ai if r["kind"] == "call" and r["name"] == "CopyBufferToArray")
        self.assertEqual(copy["result"], 0, copy["message"])

        # The release, last; each control opened the device once and closed
        # it in the release, after which nothing happened on it.
        self.assertEqual(requests(records)[-len(RELEASE):], RELEASE)
        release = next(i for i, r in enumerate(records) if r["obj"] == SR_AI and r["kind"] == "put"
                       and r["name"] == "Req_op" and r["args"][0]["value"] == 1)
        for obj in (SR_DI, SR_AI):
            opened = check_device_file_closed(self, records, obj, DEVICE, DEVICE_FILE, release)[0]
            self.assertEqual((opened["driver"], opened["board"]), ("comedi_test", "comedi_test"), f"object {obj}")


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
