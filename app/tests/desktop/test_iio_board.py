#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The whole program in front of the kernel's IIO dummy device board0: run
inside the User-Mode Linux kernel (testing/kernel), which makes board0 with
its 100 Hz trigger and, for the cases through iiod, serves it with iiod on
the guest's loopback; on a virtual X server started there and read over the
accessibility bus of a session bus there, as on the host. Device 1 is
board0 on this machine's context, device 2 the same device through iiod.
The operator's road runs on each; the cases that take iiod or the network
away mid-task read what the window says of the failed task.

    testing/kernel/run-in-kernel --mem 1G --x11 --iio board0 --iiod -- /usr/bin/python3 \\
        app/tests/desktop/test_iio_board.py --program build/bin/tessmir-example --layout app/MainForm.dfm \\
        --output build/test-output/desktop-iio IioBoardTest.test_operator_road_through_iiod
"""

import glob
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from program import DesktopSession, fresh_trace, read_trace, run_tests  # noqa: E402
from real_board import check_failed_task, check_filled_task  # noqa: E402
from test_operations import SR_AI, SR_DI, Run, sample_text, single  # noqa: E402
from xsession import wait_until  # noqa: E402

ARGS = None

IIO_DEVICE = "board0"
# Device 1 here, device 2 through iiod: the names the control's messages use.
ENTRIES = {1: f"iio:{IIO_DEVICE}", 2: f"iio:{IIO_DEVICE}@ip:127.0.0.1"}
DEVICES = "0," + ",".join(f"{device}={entry}" for device, entry in ENTRIES.items())
CONTEXTS = {"local": (1, "local"), "through_iiod": (2, "ip:127.0.0.1")}
REMOTE = 2
IIOD_PORT = 30431

# The dummy's buffered capture pushes its fixed sample table: voltage0 is 7
# in every scan, whatever its raw attribute reads.
BUFFERED_RAW = 7
TRIGGER_HZ = 100

STARTED = "AI task started..."
# What the event may take after the task's deadline, on a loaded machine:
# well below the 4 s a refill of libiio's would wait on its own.
DELIVERY_US = 500_000


def sysfs_device(name):
    """The sysfs folder of the IIO device named name."""
    for folder in glob.glob("/sys/bus/iio/devices/iio:device*"):
        with open(os.path.join(folder, "name")) as f:
            if f.read().strip() == name:
                return folder
    raise AssertionError(f"no IIO device {name} in sysfs")


def voltage0_attributes(*names):
    """voltage0's attributes of the given names, as numbers, in that order."""
    folder = sysfs_device(IIO_DEVICE)
    values = []
    for name in names:
        with open(os.path.join(folder, f"in_voltage0_{name}")) as f:
            values.append(float(f.read()))
    return values


def open_files(pid):
    """What the descriptors of process pid name, as /proc shows them."""
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            yield os.readlink(f"/proc/{pid}/fd/{fd}")
        except FileNotFoundError:  # closed meanwhile
            continue


def device_nodes(pid):
    """The IIO device nodes process pid holds open."""
    return [name for name in open_files(pid) if name.startswith("/dev/iio:")]


def iiod_connections(pid):
    """How many TCP connections to iiod's port process pid holds: its
    sockets matched by inode to the kernel's TCP table, whatever the
    connection's state (one whose peer is gone still holds the socket)."""
    sockets = {name[len("socket:["):-1] for name in open_files(pid) if name.startswith("socket:[")}
    held = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        if not os.path.exists(table):  # a kernel without IPv6
            continue
        with open(table) as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                remote_port = int(fields[2].rsplit(":", 1)[1], 16)
                held += remote_port == IIOD_PORT and fields[9] in sockets
    return held


def held_for_the_task(pid, device):
    """What a task on device holds in process pid besides its board: the
    device node here, or a connection to iiod of its own."""
    return iiod_connections(pid) if device == REMOTE else len(device_nodes(pid))


def kill_iiod():
    # SIGKILL: iiod 0.24 on SIGTERM waits for its DNS-SD thread (testing/kernel/README.md).
    os.kill(int(os.environ["TESSMIR_IIOD_PID"]), signal.SIGKILL)


def cut_the_network():
    subprocess.run(["ip", "link", "set", "lo", "down"], check=True, timeout=10)


# What takes the remote device away mid-task, and why the next start then
# cannot reach iiod: nothing listens any more, or nothing answers.
CUTS = {"iiod_killed": (kill_iiod, "Connection refused (111)"),
        "network_cut": (cut_the_network, "Connection timed out (110)")}


def ended(process):
    """How process ended, as a failure message says it."""
    code = process.returncode
    return f"killed by {signal.Signals(-code).name}" if code < 0 else f"exit code {code}"


class IioBoardTest(unittest.TestCase):
    def initialise(self, run, device):
        run.choose_from_list("cmbDeviceNumber", str(device))
        self.assertEqual(run.ui.wait_for_text("cmbDeviceNumber", str(device)), str(device))
        run.ui.press_control("Init")
        self.assertEqual(run.ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")

    def check_operator_road(self, kind):
        device, context = CONTEXTS[kind]
        entry = ENTRIES[device]
        scale, offset = voltage0_attributes("scale", "offset")
        volts = single((BUFFERED_RAW + offset) * scale / 1000)
        no_digital_input = (f"Device {device} ({entry}) has no digital input: an IIO device has no digital port "
                            "of this kind")
        output, trace = fresh_trace(ARGS.output, f"iio-board-{kind}")

        env = {"QUORVANE_SR_DEVICES": DEVICES, "QUORVANE_SR_TRACE": trace}
        with DesktopSession(ARGS.program, output, extra_env=env) as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            self.initialise(Run(s, window, ui, trace), device)
            # The board's refusal, result 6, is the control's message on the status line.
            ui.press_control("cmdReadDI")
            self.assertEqual(ui.wait_for_text("lblStatus", no_digital_input), no_digital_input)
            ui.press_control("cmdReadAI")
            self.assertEqual(ui.wait_for_text("lblStatus", STARTED), STARTED)
            during = held_for_the_task(s.process.pid, device)
            self.assertEqual(ui.wait_for_text("lblStatus", "AI task complete...", timeout=10), "AI task complete...")
            samples = ui.items("ListBox1")
            # A filled task gives its buffer back, the device node or its
            # connection to iiod; the board stays open.
            after = held_for_the_task(s.process.pid, device)
            self.assertLess(after, during, "the filled task's buffer stayed open")
            s.screenshot(window, "after-acquisition.png")
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)
            self.assertNotIn("Error", s.stderr_text())

        self.assertEqual(samples, [sample_text(volts)] * 10)

        records = read_trace(trace)
        start, _ = check_filled_task(self, records, ENTRIES, device)
        refreshes = [r for r in records if r["obj"] == SR_DI and r["kind"] == "call" and r["name"] == "Refresh"]
        self.assertEqual([(r["result"], r["message"]) for r in refreshes],
                         [(0, f"Board {device} initialized: {IIO_DEVICE} (iio:device0) on {context}"),
                          (6, no_digital_input)])
        self.assertEqual((start["device"], start["iio_channel"], start["rate_hz"], start["scale"], start["offset"]),
                         (device, "voltage0", TRIGGER_HZ, scale, offset))

    def status_after(self, s, ui, old, what, timeout=10.0):
        """The status line once it is no longer old; fails at once, saying
        how, if the program ends meanwhile."""
        def check_running():
            if not s.still_running():
                raise AssertionError(f"the program ended ({ended(s.process)}) while waiting for {what}")

        def changed():
            check_running()
            try:
                text = ui.text("lblStatus")
            except AssertionError:  # gone from the accessibility bus meanwhile?
                check_running()
                raise
            return text != old and text
        return wait_until(changed, what, timeout)

    def check_remote_lost_mid_task(self, cut):
        cut_off, reason = CUTS[cut]
        output, trace = fresh_trace(ARGS.output, f"iio-board-{cut.replace('_', '-')}")
        prefix = f"AI task 1 failed: Device {REMOTE} ({ENTRIES[REMOTE]}) "

        env = {"QUORVANE_SR_DEVICES": DEVICES, "QUORVANE_SR_TRACE": trace}
        with DesktopSession(ARGS.program, output, extra_env=env) as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            run = Run(s, window, ui, trace)
            self.initialise(run, REMOTE)
            # What the initialised SR_DI holds, and SR_AI not yet.
            held_before = iiod_connections(s.process.pid)
            ui.press_control("cmdReadAI")
            self.assertEqual(ui.wait_for_text("lblStatus", STARTED), STARTED)
            run.wait_for_trace(lambda records: any(r["obj"] == SR_AI and r["kind"] == "task" and r["what"] == "start"
                                                   for r in records), "the task started")
            self.assertGreater(iiod_connections(s.process.pid), held_before, "the task reads through iiod")
            # Into the task's wait for its samples, as in the control's own tests.
            time.sleep(0.3)
            cut_off()
            shown = self.status_after(s, ui, STARTED, "the failed task's message")
            run.wait_for_trace(lambda records: any(r["kind"] == "event" for r in records), "the event")
            items = ui.items("ListBox1")
            held_after = iiod_connections(s.process.pid)
            s.screenshot(window, "after-the-failure.png")
            # The program goes on: the next start is refused for want of
            # iiod, not for a busy board (the connect is bounded at 5 s).
            ui.press_control("cmdReadAI")
            refused = self.status_after(s, ui, shown, "the next start's refusal", timeout=15)
            s.screen.request_close(window)
            self.assertEqual(s.wait_for_exit(), 0)
            self.assertNotIn("Error", s.stderr_text())

        self.assertTrue(shown.startswith(prefix), shown)
        self.assertEqual(items, [], "the list, emptied by the start, stays so")
        self.assertEqual(held_after, held_before, "the failed task's connections to iiod stayed open")
        self.assertTrue(refused.startswith(f"Device {REMOTE} ({ENTRIES[REMOTE]}) cannot be opened: iiod at "
                                           f"ip:127.0.0.1 cannot be reached: {reason}"), refused)

        records = read_trace(trace)
        event = check_failed_task(self, records, REMOTE, shown)
        ai = [r for r in records if r["obj"] == SR_AI]
        start = next(r for r in ai if r["kind"] == "task" and r["what"] == "start")
        # Within the task's bound, twice its duration and a second more from
        # its start (ticks of the 1 MHz clock), not libiio's own timeouts.
        duration_us = start["samples"] * start["period_ticks"]
        self.assertLessEqual(event["t_us"] - start["t_us"], 2 * duration_us + 1_000_000 + DELIVERY_US)
        # The failed device closed before the event; SR_DI's stays until the release.
        closed = [r for r in ai if r["kind"] == "board" and r["what"] == "close"]
        self.assertEqual([(r["device"], r["why"]) for r in closed], [(REMOTE, "error")])
        self.assertLess(ai.index(closed[0]), ai.index(event))


for _kind in CONTEXTS:
    setattr(IioBoardTest, f"test_operator_road_{_kind}", lambda self, kind=_kind: self.check_operator_road(kind))
for _cut in CUTS:
    setattr(IioBoardTest, f"test_{_cut}_mid_task_shows_the_controls_message",
            lambda self, cut=_cut: self.check_remote_lost_mid_task(cut))


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
