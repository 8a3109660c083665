#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""SIGTERM, SIGINT and SIGHUP end the whole program as closing its window
does, even in the middle of an acquisition: exit code 0, and the control's
request trace shows the driver released once on each control, then both
controls destroyed, with no event after the release. With --device N (and
--env for the device table) the acquisition runs on device N; a real board
(a comedi device file, an IIO device here or through iiod) is closed in the
release too, and nothing happens on it afterwards.

At the edges of the program's life: a signal while it is still starting
ends it before its window shows, a storm of signals while it ends leaves
its exit code 0, and a signal ignored when it was started (nohup, a
background job) stays ignored.

    test_signals.py --program build/bin/tessmir-example --layout app/MainForm.dfm \
                    --output build/test-output/desktop SignalsTest.test_sigterm_during_an_acquisition
"""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from program import MAIN_CAPTION, DesktopSession, add_device_arguments, fresh_trace, read_trace, run_tests  # noqa: E402
from real_board import check_board_closed  # noqa: E402
from test_operations import RELEASE, SR_AI, SR_DI, Run, requests  # noqa: E402
from xsession import DisplayGate, caught_signals  # noqa: E402

ARGS = None
add_arguments = add_device_arguments

SIGNALS = {"sigterm": signal.SIGTERM, "sigint": signal.SIGINT, "sighup": signal.SIGHUP}
# The signal each way of starting a program leaves ignored in it.
IGNORED_BY = {"nohup": signal.SIGHUP, "a_background_job": signal.SIGINT}
# How long an ignored signal is given to end the program anyway.
SETTLE_SECONDS = 0.5
# How long the storm at the end may last, and the gap between its signals.
STORM_SECONDS = 15.0
STORM_GAP = 0.0005


def task_events(records, what):
    return [r for r in records if r["kind"] == "task" and r["what"] == what]


def board_entry(records, device):
    """The entry of a device in the control's table, or None for the
    simulated board (the create line lists boards only when one is real)."""
    create = next(r for r in records if r["kind"] == "create")
    boards = dict(zip(create["devices"], create.get("boards", [])))
    return None if boards.get(device, "simulated") == "simulated" else boards[device]


class SignalsTest(unittest.TestCase):
    def check_signal_during_acquisition(self, name):
        output, trace = fresh_trace(ARGS.output, f"signal-{name}")
        with DesktopSession(ARGS.program, output, extra_env=dict(ARGS.env, QUORVANE_SR_TRACE=trace)) as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            run = Run(s, window, ui, trace)
            if ARGS.device != 0:
                run.choose_from_list("cmbDeviceNumber", str(ARGS.device))
                self.assertEqual(ui.wait_for_text("cmbDeviceNumber", str(ARGS.device)), str(ARGS.device))
            ui.press_control("Init")
            self.assertEqual(ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")
            ui.press_control("cmdReadAI")
            self.assertEqual(ui.wait_for_text("lblStatus", "AI task started..."), "AI task started...")
            run.wait_for_trace(lambda records: task_events(records, "start"), "the task started")
            before = run.records()
            s.process.send_signal(SIGNALS[name])
            self.assertEqual(s.wait_for_exit(), 0)
            self.assertNotIn(MAIN_CAPTION, s.screen.mapped_titles())
            self.assertNotIn("Error", s.stderr_text())

        self.assertEqual(task_events(before, "end"), [], "the signal came while the task ran")
        after = read_trace(trace)
        self.assertEqual(after[:len(before)], before)
        ending = after[len(before):]
        # The end is the release, once, and nothing else asked of the board.
        self.assertEqual(requests(ending), RELEASE)
        self.assertEqual(requests(after).count(RELEASE[2]), 1)
        self.assertEqual(requests(after).count(RELEASE[3]), 1)
        # No event after the release began, and the task ended by the
        # release, not by filling its buffer.
        release = next(i for i, r in enumerate(ending) if r["kind"] == "put" and r["name"] == "Req_op")
        self.assertEqual([r for r in ending[release:] if r["kind"] == "event"], [])
        self.assertEqual([r for r in after if r["kind"] == "event"], [])
        self.assertEqual(task_events(after, "end"), [])
        self.assertEqual(len(task_events(ending, "stop")), 1, "the release stopped the task")
        # Each control destroyed once, as its last line.
        for obj in (SR_DI, SR_AI):
            kinds = [r["kind"] for r in after if r["obj"] == obj]
            self.assertEqual(kinds.count("destroy"), 1, f"object {obj}")
            self.assertEqual(kinds[-1], "destroy", f"object {obj}")
        self.check_device_closed(after, len(before))

    def check_device_closed(self, records, signalled):
        """A real board: each control opened it once and closed it after
        the signal, SR_AI by stopping the task, SR_DI by unloading the
        driver, and nothing happened on either afterwards."""
        entry = board_entry(records, ARGS.device)
        boards = [r for r in records if r["kind"] == "board"]
        if entry is None:
            self.assertEqual(boards, [], "the simulated board has nothing to open")
            return
        for obj, why in ((SR_DI, "unload"), (SR_AI, "stop")):
            closed = check_board_closed(self, records, obj, ARGS.device, entry, signalled)[1]
            self.assertEqual(closed["why"], why, f"object {obj}")


    def test_sigterm_while_the_program_starts_ends_it_before_its_window_shows(self):
        output, trace = fresh_trace(ARGS.output, "signal-at-start")
        with DesktopSession(ARGS.program, output, extra_env={"QUORVANE_SR_TRACE": trace}) as s, \
                DisplayGate(s.xvfb.name) as gate:
            s.extra_env["DISPLAY"] = gate.name
            s.launch()
            # The program waits for the display's answer, inside the start of
            # its windowing system: its handlers must be there already.
            gate.wait_for_client()
            self.assertLessEqual(set(SIGNALS.values()), caught_signals(s.process.pid))
            s.process.send_signal(signal.SIGTERM)
            gate.release()
            self.assertEqual(s.wait_for_exit(), 0)
            self.assertEqual(s.screen.mapped_titles(), [], "a window showed")
            self.assertNotIn("Error", s.stderr_text())
        # Nothing was asked of the board but the release of the end.
        self.assertEqual(requests(read_trace(trace)), RELEASE)

    def test_a_storm_of_signals_while_the_program_ends_leaves_exit_code_0(self):
        with DesktopSession(ARGS.program, os.path.join(ARGS.output, "signal-storm-at-the-end")) as s:
            window = s.start()
            s.main_window(ARGS.layout)
            s.screen.request_close(window)
            storm = list(SIGNALS.values())
            sent = 0
            deadline = time.monotonic() + STORM_SECONDS
            # poll() reaps the program as it ends, so no signal reaches another process.
            while s.process.poll() is None and time.monotonic() < deadline:
                s.process.send_signal(storm[sent % len(storm)])
                sent += 1
                time.sleep(STORM_GAP)
            self.assertEqual(s.wait_for_exit(), 0, f"after {sent} signals")
            self.assertGreater(sent, len(storm), "the signals came while it ended")

    def check_ignored_signal_stays_ignored(self, starter):
        number = IGNORED_BY[starter]
        with DesktopSession(ARGS.program, os.path.join(ARGS.output, f"signal-ignored-by-{starter}"),
                            ignored_signals=(number,)) as s:
            window = s.start()
            s.main_window(ARGS.layout)
            for _ in range(3):
                s.process.send_signal(number)
            time.sleep(SETTLE_SECONDS)
            self.assertTrue(s.still_running(), f"{signal.strsignal(number)} ended the program")
            self.assertFalse(s.screen.is_unmapped(window))
            # The others still end it as a close does.
            s.process.send_signal(signal.SIGTERM)
            self.assertEqual(s.wait_for_exit(), 0)


for _name in SIGNALS:
    setattr(SignalsTest, f"test_{_name}_during_an_acquisition",
            lambda self, name=_name: self.check_signal_during_acquisition(name))
for _starter in IGNORED_BY:
    setattr(SignalsTest, f"test_a_signal_ignored_by_{_starter}_stays_ignored",
            lambda self, starter=_starter: self.check_ignored_signal_stays_ignored(starter))


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
