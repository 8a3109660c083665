#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The three operations on the whole program over the simulated board: each
case is one run on a virtual X server, driven from outside, checked against
what the window shows and against the control's request trace, which says
what the program asked, in which order and with which types.

    test_operations.py --program build/bin/tessmir-example --layout app/MainForm.dfm \
                       --output build/test-output/desktop OperationsTest.test_whole_session
"""

import contextlib
import decimal
import math
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from program import DesktopSession, fresh_trace, read_trace, run_tests  # noqa: E402
from xsession import wait_until  # noqa: E402

ARGS = None

# --- The control's contract ---------------------------------------------------

VT_I2, VT_I4, VT_R4, VT_BSTR, VT_VARIANT = 2, 3, 4, 8, 12
VT_ARRAY, VT_BYREF = 0x2000, 0x4000
METHOD, PROPERTYGET, PROPERTYPUT = 1, 2, 4

# DISPID and declared type of each property the program uses.
PROPERTIES = {
    "Req_DLL_name": (2, VT_BSTR), "Res_result": (3, VT_I4), "Res_Sta_ioValue": (7, VT_I4),
    "Evt_Tim_rateChannel": (29, VT_I2), "Evt_Tim_rateMode": (30, VT_I4), "Evt_Tim_rateClock": (31, VT_I4),
    "Evt_Tim_rateGate": (32, VT_I4), "Evt_Tim_ratePeriod": (33, VT_I4), "Evt_Str_type": (49, VT_I4),
    "Evt_Stp_type": (82, VT_I4), "Sel_buf_N": (113, VT_I2), "Sel_buf_samples": (116, VT_I4),
    "Sel_chan_N": (117, VT_I2), "Message": (120, VT_BSTR), "Req_device": (126, VT_I2), "Req_op": (127, VT_I4),
    "Req_mode": (128, VT_I4), "Req_subsystem": (132, VT_I4), "Sel_buf_notify": (133, VT_I4),
    "Sel_chan_format": (135, VT_I4), "Sel_chan_start": (137, VT_I2), "Sel_chan_startGainCode": (138, VT_I2),
    "Evt_Tim_type": (142, VT_I4),
}
METHODS = {"Refresh": -550, "ConvertGainToCode": 149, "ConvertPeriodToTicks": 151, "CopyBufferToArray": 168}

# The layout creates SR_DI before SR_AI; the control numbers its objects as made.
SR_DI, SR_AI = 1, 2


def single(x):
    """x as the nearest single-precision value."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def argument(vt, value):
    return (vt, single(value) if vt == VT_R4 else value)


def put(obj, name, value):
    dispid, vt = PROPERTIES[name]
    return (obj, "put", dispid, name, PROPERTYPUT, (argument(vt, value),), 0)


def get(obj, name):
    return (obj, "get", PROPERTIES[name][0], name, PROPERTYGET, (), 0)


def call(obj, name, *args):
    return (obj, "call", METHODS[name], name, METHOD, tuple(argument(vt, value) for vt, value in args), 0)


def of(obj, expected):
    """The requests of expected made on one object."""
    return [r for r in expected if r[0] == obj]


def requests(records):
    """The dispatch calls of a trace, in the form put, get and call give."""
    return [(r["obj"], r["kind"], r["dispid"], r["name"], r["flags"],
             tuple(argument(a["vt"], a["value"]) for a in r["args"]), r["hr"])
            for r in records if r["kind"] in ("put", "get", "call")]


def initialisation(device):
    return [put(SR_DI, "Req_DLL_name", "qmb6080s"), put(SR_DI, "Req_device", device),
            put(SR_DI, "Req_subsystem", 0), put(SR_DI, "Req_mode", 0), put(SR_DI, "Req_op", 4),
            call(SR_DI, "Refresh"), get(SR_DI, "Res_result")]


INITIALISED = initialisation(0) + [
    get(SR_DI, "Req_DLL_name"), put(SR_AI, "Req_DLL_name", "qmb6080s"),
    get(SR_DI, "Req_device"), put(SR_AI, "Req_device", 0)]

DIGITAL_READ = [put(SR_DI, name, value) for name, value in (
    ("Req_op", 0), ("Req_subsystem", 3), ("Req_mode", 1), ("Evt_Tim_type", 0), ("Evt_Str_type", 0),
    ("Evt_Stp_type", 0), ("Sel_chan_N", 1), ("Sel_chan_start", 0), ("Sel_chan_startGainCode", 0),
    ("Sel_buf_N", 0), ("Sel_chan_format", 0))] + [
    call(SR_DI, "Refresh"), get(SR_DI, "Res_result"), get(SR_DI, "Res_Sta_ioValue")]

# The board's documented conversions: a 1 MHz clock on channel 253, and the
# +-10 V range as gain code 4.
TICKS_OF_10_MS, CODE_OF_GAIN_MINUS_1 = 10000, 4


def start_of_acquisition(ticks=TICKS_OF_10_MS, gain_code=CODE_OF_GAIN_MINUS_1):
    puts = [put(SR_AI, name, value) for name, value in (
        ("Req_op", 0), ("Req_subsystem", 1), ("Req_mode", 3), ("Evt_Tim_type", 8), ("Evt_Tim_rateChannel", 253),
        ("Evt_Tim_rateMode", 0), ("Evt_Tim_rateClock", 0), ("Evt_Tim_ratePeriod", ticks), ("Evt_Tim_rateGate", 2),
        ("Evt_Str_type", 1), ("Evt_Stp_type", 5), ("Sel_chan_N", 1), ("Sel_chan_start", 0),
        ("Sel_chan_startGainCode", gain_code), ("Sel_buf_N", 1), ("Sel_buf_samples", 100),
        ("Sel_buf_notify", 1), ("Sel_chan_format", 0))]
    return (puts[:7] + [call(SR_AI, "ConvertPeriodToTicks", (VT_I2, 253), (VT_R4, 0.01))] + puts[7:13] +
            [call(SR_AI, "ConvertGainToCode", (VT_R4, -1.0))] + puts[13:] +
            [call(SR_AI, "Refresh"), get(SR_AI, "Res_result")])


def copy_of_buffer(buffer_index=0):
    sample_array = {"vt": VT_ARRAY | VT_R4, "value": {"lbound": 0, "ubound": 100}}
    return call(SR_AI, "CopyBufferToArray", (VT_I2, buffer_index), (VT_I4, 0), (VT_I4, 100),
                (VT_VARIANT | VT_BYREF, sample_array), (VT_I4, 4), (VT_R4, 0.0), (VT_R4, 0.0))


# A name is cleared with a null BSTR, which the trace shows as null.
RELEASE = [put(SR_AI, "Req_op", 1), call(SR_AI, "Refresh"), put(SR_AI, "Req_DLL_name", None),
           put(SR_DI, "Req_DLL_name", None)]

# --- The simulated board's documented values ------------------------------------

DOCUMENTED_PORT = 0xA5
ABSENT_DEVICE_MESSAGE = "Device 3 is not installed"


def documented_sample(k):
    """Sample k of a 10 ms acquisition of channel 0: 5 V * sin(2 pi k / 100)
    through the 12-bit converter on the +-10 V range, back to volts."""
    low, span = -10.0, 20.0
    exact = (5.0 * math.sin(2 * math.pi * k / 100) - low) * 4096 / span
    code = min(max(int(decimal.Decimal(exact).to_integral_value(decimal.ROUND_HALF_UP)), 0), 4095)
    return single(code * span / 4096 + low)


def sample_text(x):
    """The list's text of a finite sample below 2^120: the magnitude's exact
    value rounded to three decimals, halves away from zero; the sign of x;
    blanks up to eight characters; cut after ten."""
    magnitude = decimal.Decimal(abs(x)).quantize(decimal.Decimal("0.001"), decimal.ROUND_HALF_UP)
    text = ("-" if math.copysign(1.0, x) < 0 else "") + format(magnitude, "f")
    return f"{text:>8}"[:10]


# --- The cases --------------------------------------------------------------------


class Run:
    """One program on its own display, its window read over AT-SPI."""

    def __init__(self, session, window, ui, trace):
        self.session, self.window, self.ui, self.trace = session, window, ui, trace

    def records(self):
        return read_trace(self.trace) if os.path.exists(self.trace) else []

    def wait_for_trace(self, condition, what, timeout=10.0):
        return wait_until(lambda: condition(self.records()), f"the trace shows {what}", timeout)

    def choose_from_list(self, name, text):
        """Opens the combo box's list with its arrow and clicks the item."""
        x, y, width, height = self.ui.bounds(name)
        self.session.screen.click(x + width - 6, y + height // 2)
        left, top, width, height = wait_until(
            lambda: (b := self.ui.item_bounds(name, text))[2] > 0 and b, f"the list of {name} opened")
        self.session.screen.click(left + width // 2, top + height // 2)


def count(records, kind, name):
    return sum(1 for r in records if r["kind"] == kind and r.get("name") == name)


def position(records, match, what):
    """The index of the first record that match() accepts."""
    found = next((i for i, r in enumerate(records) if match(r)), None)
    if found is None:
        raise AssertionError(f"the trace has no {what}")
    return found


class OperationsTest(unittest.TestCase):
    @contextlib.contextmanager
    def program(self, name, **env):
        """Starts the program with the trace on, and closes it at the end as
        the frame's close box does; the trace is whole only afterwards."""
        output, trace = fresh_trace(ARGS.output, name)
        with DesktopSession(ARGS.program, output, extra_env=dict(env, QUORVANE_SR_TRACE=trace)) as session:
            run = Run(session, session.start(), session.main_window(ARGS.layout), trace)
            yield run
            session.screen.request_close(run.window)
            self.assertEqual(session.wait_for_exit(), 0)

    def initialise(self, run):
        run.ui.press_control("Init")
        self.assertEqual(run.ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")

    def assertRequests(self, records, expected):
        self.assertEqual(requests(records), expected)

    def assertReleasedLast(self, records):
        """The release is the trace's last requests; only the destruction follows."""
        self.assertEqual(requests(records)[-len(RELEASE):], RELEASE)
        last = max(i for i, r in enumerate(records) if r["kind"] in ("put", "get", "call"))
        self.assertEqual(sorted((r["obj"], r["kind"]) for r in records[last + 1:]),
                         [(SR_DI, "destroy"), (SR_AI, "destroy")])

    def test_initialisation_of_device_0(self):
        with self.program("initialise-device-0") as run:
            self.assertEqual([run.ui.enabled("cmdReadDI"), run.ui.enabled("cmdReadAI")], [False, False])
            self.initialise(run)
            self.assertEqual([run.ui.enabled("cmdReadDI"), run.ui.enabled("cmdReadAI")], [True, True])
        records = read_trace(run.trace)
        self.assertRequests(records, INITIALISED + RELEASE)
        # SR_AI gets what SR_DI reports after the request.
        reported = [r["value"] for r in records if r["kind"] == "get" and r["name"] in ("Req_DLL_name", "Req_device")]
        handed = [r["args"][0] for r in records if r["obj"] == SR_AI and r["kind"] == "put"][:2]
        self.assertEqual(handed, reported)
        self.assertReleasedLast(records)

    def test_absent_device_chosen_from_the_list(self):
        with self.program("absent-device") as run:
            run.choose_from_list("cmbDeviceNumber", "3")
            self.assertEqual(run.ui.wait_for_text("cmbDeviceNumber", "3"), "3")
            run.ui.press_control("Init")
            self.assertEqual(run.ui.wait_for_text("lblStatus", ABSENT_DEVICE_MESSAGE), ABSENT_DEVICE_MESSAGE)
            self.assertEqual([run.ui.enabled("cmdReadDI"), run.ui.enabled("cmdReadAI")], [False, False])
        records = read_trace(run.trace)
        self.assertEqual([r["devices"] for r in records if r["kind"] == "create"], [[0], [0]])
        self.assertRequests(records, initialisation(3) + [get(SR_DI, "Message")] + RELEASE)
        refresh = next(r for r in records if r["kind"] == "call" and r["name"] == "Refresh")
        self.assertEqual((refresh["result"], refresh["message"]), (4, ABSENT_DEVICE_MESSAGE))
        self.assertReleasedLast(records)

    def check_digital_read(self, setting, port):
        env = {} if setting is None else {"QUORVANE_SR_DI": setting}
        with self.program(f"digital-read-{setting or 'default'}", **env) as run:
            self.initialise(run)
            run.ui.press_control("cmdReadDI")
            self.assertEqual(run.ui.wait_for_text("lblStatus", "DI Channel Read"), "DI Channel Read")
            self.assertEqual(run.ui.text("lblValue"), str(port))
        records = read_trace(run.trace)
        self.assertRequests(records, INITIALISED + DIGITAL_READ + RELEASE)
        value = next(r["value"] for r in records if r["kind"] == "get" and r["name"] == "Res_Sta_ioValue")
        self.assertEqual(value, {"vt": VT_I4, "value": port})

    def test_acquisition_of_one_buffer(self):
        expected = [sample_text(documented_sample(k)) for k in range(10)]
        with self.program("acquisition") as run:
            self.initialise(run)
            run.ui.press_control("cmdReadAI")
            self.assertEqual(run.ui.wait_for_text("lblStatus", "AI task started..."), "AI task started...")
            # While the board fills the buffer the window answers: the list
            # reads empty, and a digital read is served.
            self.assertEqual(run.ui.items("ListBox1"), [])
            run.ui.press_control("cmdReadDI")
            run.wait_for_trace(lambda r: count(r, "get", "Res_Sta_ioValue") == 1, "the digital read")
            self.assertEqual(run.ui.wait_for_text("lblStatus", "AI task complete...", timeout=10),
                             "AI task complete...")
            self.assertEqual(run.ui.items("ListBox1"), expected)
            self.assertEqual(run.ui.text("lblValue"), str(DOCUMENTED_PORT))
        records = read_trace(run.trace)
        ai = [r for r in records if r["obj"] == SR_AI]

        start = position(ai, lambda r: r["kind"] == "call" and r["name"] == "Refresh", "start")
        self.assertRequests(ai[:start + 2], of(SR_AI, INITIALISED) + start_of_acquisition())
        # Each conversion's result is written as it was returned.
        for method, written in (("ConvertPeriodToTicks", "Evt_Tim_ratePeriod"),
                                ("ConvertGainToCode", "Sel_chan_startGainCode")):
            i = position(ai, lambda r: r.get("name") == method, method)
            self.assertEqual((ai[i + 1]["name"], ai[i + 1]["args"][0]["value"]), (written, ai[i]["value"]["value"]))

        end = position(ai, lambda r: r["kind"] == "task" and r["what"] == "end", "end of the task")
        event = position(ai, lambda r: r["kind"] == "event", "event")
        self.assertEqual(ai[event]["name"], "OnBufferFilled")
        self.assertEqual((ai[event]["hr"], ai[event]["taken"]), (0, True))
        # The event's line follows the calls its handler made: the copy.
        buffer_index = ai[event]["args"][4]["value"]
        self.assertRequests(ai[end + 1:event], [copy_of_buffer(buffer_index)])
        self.assertEqual(ai[end + 1]["result"], 0)
        self.assertRequests(ai[event + 1:], of(SR_AI, RELEASE))

        # One buffer of 100 samples at 10 ms fills in a second; a window that
        # held up the apartment would let the event in late.
        elapsed = (ai[event]["t_us"] - ai[start]["t_us"]) / 1e6
        self.assertGreaterEqual(elapsed, 0.99)
        self.assertLess(elapsed, 2.0)

        read = position(records, lambda r: r.get("name") == "Res_Sta_ioValue", "digital read")
        task_start = position(records, lambda r: r["kind"] == "task" and r["what"] == "start", "start of the task")
        task_end = position(records, lambda r: r["kind"] == "task" and r["what"] == "end", "end of the task")
        self.assertTrue(task_start < read < task_end, "the digital read was served while the task ran")

    def test_whole_session(self):
        """Initialise, read, acquire, close: the trace, kept with a picture of
        the window after the acquisition, is the requests in the order sent."""
        with self.program("whole-session") as run:
            self.initialise(run)
            run.ui.press_control("cmdReadDI")
            self.assertEqual(run.ui.wait_for_text("lblStatus", "DI Channel Read"), "DI Channel Read")
            run.ui.press_control("cmdReadAI")
            self.assertEqual(run.ui.wait_for_text("lblStatus", "AI task complete...", timeout=10),
                             "AI task complete...")
            run.session.screenshot(run.window, "after-acquisition.png")
        records = read_trace(run.trace)
        self.assertRequests(records, INITIALISED + DIGITAL_READ + start_of_acquisition() + [copy_of_buffer()] +
                            RELEASE)
        self.assertReleasedLast(records)


# The switch bank as documented, and as a test sets it.
DIGITAL_PORTS = {"default_port": (None, DOCUMENTED_PORT), "port_set_to_7": ("7", 7)}
for _name, (_setting, _port) in DIGITAL_PORTS.items():
    setattr(OperationsTest, f"test_digital_read_{_name}",
            lambda self, setting=_setting, port=_port: self.check_digital_read(setting, port))


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
