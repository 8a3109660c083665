#!/usr/bin/python3
"""The operations on the whole program over the simulated board, driven from
outside as the operator drives them, and checked against what the window
shows and what the control's request trace says it was asked.

    test_operations.py --program build/bin/tessmir-example --layout app/MainForm.dfm \
                       --output build/test-output/operations OperationsTest.test_digital_read
"""

import argparse
import decimal
import math
import os
import struct
import subprocess
import sys
import time
import unittest

ARGS = None


def import_desktop_helpers(folder):
    sys.path.insert(0, folder)
    global DesktopSession, read_trace, run_in_session, extents
    from accessibility import _extents as extents  # noqa: F401
    from program import DesktopSession, read_trace, run_in_session  # noqa: F401


def click(session, x, y):
    """A real pointer click at screen position x, y, as the operator's hand makes it."""
    env = dict(os.environ, DISPLAY=session.xvfb.name)
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], env=env, check=True, timeout=10)


def wait_for_trace(trace, done, what, timeout=10.0):
    """Waits until done(records) holds for the request trace: the program's
    calls reach the trace in the order it makes them."""
    deadline = time.monotonic() + timeout
    while True:
        records = read_trace(trace) if os.path.exists(trace) else []
        if done(records):
            return records
        if time.monotonic() >= deadline:
            raise AssertionError(f"the trace never showed {what}")
        time.sleep(0.05)


def count(records, kind, name):
    return sum(1 for r in records if r["kind"] == kind and r.get("name") == name)


# --- What the simulated board documents ---------------------------------------

def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def documented_sample(k):
    """Sample k of the paced acquisition: 5 V * sin(2 pi k / 100) through the
    12-bit converter on the +-10 V range, halves away from zero, as a single."""
    code = math.floor((5.0 * math.sin(2 * math.pi * k / 100) + 10.0) * 4096 / 20 + 0.5)
    code = min(max(code, 0), 4095)
    return single(code * 20 / 4096 - 10)


def sample_text(x):
    """The list's text of a sample of moderate size: the single's exact value
    rounded half up to three decimals, padded to eight, cut after ten."""
    exact = decimal.Decimal(x)
    rounded = abs(exact).quantize(decimal.Decimal("0.001"), rounding=decimal.ROUND_HALF_UP)
    text = ("-" if math.copysign(1, x) < 0 else "") + f"{rounded:f}"
    return text.rjust(8)[:10]


# --- The trace ------------------------------------------------------------------

def requests(trace):
    """The dispatch calls of the trace, each as (object, kind, name, argument values)."""
    return [(r["obj"], r["kind"], r["name"], tuple(a["value"] for a in r["args"]))
            for r in trace if r["kind"] in ("get", "put", "call")]


def put(obj, name, value):
    return (obj, "put", name, (value,))


def get(obj, name):
    return (obj, "get", name, ())


def call(obj, name, *args):
    return (obj, "call", name, tuple(args))


DI, AI = 1, 2

INITIALISE = [put(DI, "Req_DLL_name", "qmb6080s"), put(DI, "Req_device", 0), put(DI, "Req_subsystem", 0),
              put(DI, "Req_mode", 0), put(DI, "Req_op", 4), call(DI, "Refresh"), get(DI, "Res_result"),
              get(DI, "Req_DLL_name"), put(AI, "Req_DLL_name", "qmb6080s"), get(DI, "Req_device"),
              put(AI, "Req_device", 0)]

READ_DI = [put(DI, "Req_op", 0), put(DI, "Req_subsystem", 3), put(DI, "Req_mode", 1), put(DI, "Evt_Tim_type", 0),
           put(DI, "Evt_Str_type", 0), put(DI, "Evt_Stp_type", 0), put(DI, "Sel_chan_N", 1),
           put(DI, "Sel_chan_start", 0), put(DI, "Sel_chan_startGainCode", 0), put(DI, "Sel_buf_N", 0),
           put(DI, "Sel_chan_format", 0), call(DI, "Refresh"), get(DI, "Res_result"), get(DI, "Res_Sta_ioValue")]

START_AI = [put(AI, "Req_op", 0), put(AI, "Req_subsystem", 1), put(AI, "Req_mode", 3), put(AI, "Evt_Tim_type", 8),
            put(AI, "Evt_Tim_rateChannel", 253), put(AI, "Evt_Tim_rateMode", 0), put(AI, "Evt_Tim_rateClock", 0),
            call(AI, "ConvertPeriodToTicks", 253, single(0.01)), put(AI, "Evt_Tim_ratePeriod", 10000),
            put(AI, "Evt_Tim_rateGate", 2), put(AI, "Evt_Str_type", 1), put(AI, "Evt_Stp_type", 5),
            put(AI, "Sel_chan_N", 1), put(AI, "Sel_chan_start", 0), call(AI, "ConvertGainToCode", -1.0),
            put(AI, "Sel_chan_startGainCode", 4), put(AI, "Sel_buf_N", 1), put(AI, "Sel_buf_samples", 100),
            put(AI, "Sel_buf_notify", 1), put(AI, "Sel_chan_format", 0), call(AI, "Refresh"),
            get(AI, "Res_result")]

# The trace writes a null text as an empty one.
RELEASE = [put(AI, "Req_op", 1), call(AI, "Refresh"), put(AI, "Req_DLL_name", ""), put(DI, "Req_DLL_name", "")]


def close_enough(expected, recorded):
    """Traced singles come back as the nearest double's text."""
    if len(expected) != len(recorded):
        return False
    for e, r in zip(expected, recorded):
        if e[:3] != r[:3] or len(e[3]) != len(r[3]):
            return False
        for a, b in zip(e[3], r[3]):
            if isinstance(a, float) and isinstance(b, (int, float)):
                if single(a) != single(b):
                    return False
            elif a != b and not isinstance(b, dict):
                return False
    return True


class OperationsTest(unittest.TestCase):
    def session(self, name, **env):
        output = os.path.join(ARGS.output, name)
        trace = os.path.join(output, "requests.jsonl")
        os.makedirs(output, exist_ok=True)
        if os.path.exists(trace):
            os.remove(trace)
        env["QUORVANE_SR_TRACE"] = trace
        return DesktopSession(ARGS.program, output, extra_env=env), trace

    def assertRequests(self, trace, *expected, of=None):
        """The program's requests in order, of one object only when of is given."""
        recorded = [r for r in requests(read_trace(trace)) if of is None or r[0] == of]
        wanted = [r for group in expected for r in group if of is None or r[0] == of]
        self.assertTrue(close_enough(wanted, recorded),
                        "requests differ:\n  recorded " + "\n           ".join(map(str, recorded)) +
                        "\n  expected " + "\n           ".join(map(str, wanted)))

    def initialise(self, ui):
        ui.press_control("Init")
        self.assertEqual(ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")

    def test_initialise_device_0_and_release_at_the_end(self):
        s, trace = self.session("initialise")
        with s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            self.assertFalse(ui.enabled("cmdReadDI") or ui.enabled("cmdReadAI"))
            self.initialise(ui)
            self.assertTrue(ui.enabled("cmdReadDI") and ui.enabled("cmdReadAI"))
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)
        self.assertRequests(trace, INITIALISE, RELEASE)
        kinds = [(r["obj"], r["kind"]) for r in read_trace(trace)]
        self.assertEqual(sorted(kinds[-2:]), [(1, "destroy"), (2, "destroy")], "released after the requests")

    def test_an_absent_device_shows_the_controls_message(self):
        s, trace = self.session("absent-device")
        with s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            x, y, _, height = extents(ui.control("cmbDeviceNumber"))
            click(s, x + 8, y + height // 2)  # into the edit field
            s.screen.press_keys(window, "Down", "Down", "Down")
            self.assertEqual(ui.text("cmbDeviceNumber"), "3")
            ui.press_control("Init")
            self.assertEqual(ui.wait_for_text("lblStatus", "Device 3 is not installed"), "Device 3 is not installed")
            self.assertFalse(ui.enabled("cmdReadDI") or ui.enabled("cmdReadAI"))
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)
        refused = INITIALISE[:7] + [get(DI, "Message")]
        refused[1] = put(DI, "Req_device", 3)
        self.assertRequests(trace, refused, RELEASE)

    def test_digital_read_shows_the_port(self):
        for setting, shown in (("0xA5", "165"), ("7", "7")):
            with self.subTest(port=setting):
                s, trace = self.session(f"digital-read-{setting}", QUORVANE_SR_DI=setting)
                with s:
                    window = s.start()
                    ui = s.main_window(ARGS.layout)
                    self.initialise(ui)
                    for read in (1, 2):
                        ui.press_control("cmdReadDI")
                        wait_for_trace(trace, lambda r: count(r, "get", "Res_Sta_ioValue") == read, f"read {read}")
                        self.assertEqual(ui.wait_for_text("lblStatus", "DI Channel Read"), "DI Channel Read")
                        self.assertEqual(ui.text("lblValue"), shown)
                    s.screen.request_close(window)
                    self.assertEqual(s.wait_for_exit(), 0)
                self.assertRequests(trace, INITIALISE, READ_DI, READ_DI, RELEASE)

    def test_acquisition_lists_the_documented_waveform(self):
        s, trace = self.session("acquisition")
        with s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            self.initialise(ui)
            ui.press_control("cmdReadAI")
            self.assertEqual(ui.wait_for_text("lblStatus", "AI task started..."), "AI task started...")
            # The window is still served while the board fills the buffer.
            ui.press_control("cmdReadDI")
            wait_for_trace(trace, lambda r: count(r, "get", "Res_Sta_ioValue") == 1, "the read")
            self.assertEqual(ui.wait_for_text("lblStatus", "AI task complete...", timeout=10), "AI task complete...")
            expected = [sample_text(documented_sample(k)) for k in range(10)]
            self.assertEqual(ui.items("ListBox1"), expected)
            s.screenshot(window, "after-acquisition.png")
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)
        # Each control's requests in order; the read may come before or after the buffer.
        for obj in (DI, AI):
            self.assertRequests(trace, INITIALISE, START_AI, READ_DI,
                                [call(AI, "CopyBufferToArray", 0, 0, 100, None, 4, 0.0, 0.0)], RELEASE, of=obj)
        records = read_trace(trace)
        start = max(i for i, r in enumerate(records) if r["obj"] == AI and r.get("name") == "Res_result")
        self.assertLess(start, records.index(next(r for r in records if r["kind"] == "event")),
                        "the start returned before the buffer was filled")
        event = next(r for r in records if r["kind"] == "event")
        copy = next(r for r in records if r["kind"] == "call" and r["name"] == "CopyBufferToArray")
        self.assertTrue(event["taken"])
        self.assertEqual(copy["result"], 0)
        self.assertLess(records.index(copy), records.index(event), "the copy is made inside the event")
        self.assertEqual(copy["args"][3]["vt"], 0x400C, "the array goes as a variant by reference")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--layout", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--helpers", required=True, help="the folder of the desktop test helpers")
    ARGS, rest = parser.parse_known_args()
    import_desktop_helpers(ARGS.helpers)
    run_in_session([os.path.abspath(__file__), *sys.argv[1:]])
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
