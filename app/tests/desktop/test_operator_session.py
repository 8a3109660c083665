#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The run command's session on a virtual display (scripts/operator-session.py),
as a newcomer without a display gets it: its report, its screenshots and
trace, and the program's exit code as its own.

    test_operator_session.py --program build/bin/tessmir-example --layout app/MainForm.dfm \\
                             --output build/test-output/desktop OperatorSessionTest.test_one_session
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from program import run_tests, read_trace  # noqa: E402

ARGS = None
SCRIPT = os.path.join(HERE, "..", "..", "..", "scripts", "operator-session.py")
COMMON = os.path.join(HERE, "..", "..", "..", "scripts", "common.sh")


class OperatorSessionTest(unittest.TestCase):
    def run_session(self, name, program=None):
        output = os.path.join(ARGS.output, name)
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TESSMIR_DESKTOP_SESSION")}
        done = subprocess.run(["/usr/bin/python3", SCRIPT, "--program", program or ARGS.program, "--output", output],
                              env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=90)
        return done, output

    def test_one_session(self):
        done, output = self.run_session("operator-session")
        self.assertEqual(done.returncode, 0, done.stdout)
        for line in ('Open Driver and Init Hardware: status "Board initialized OK"',
                     'Read DI Chan 0: value "165", status "DI Channel Read"',
                     'then status "AI task complete...", samples: 0.000 ',
                     "The program ended with exit code 0.",
                     f"Request trace: {os.path.join(output, 'trace.jsonl')}"):
            self.assertIn(line, done.stdout)
        shots = ["1-at-start.png", "2-initialised.png", "3-digital-read.png", "4-acquired.png"]
        self.assertEqual(sorted(f for f in os.listdir(output) if f.endswith(".png")), shots)
        refreshes = [r["obj"] for r in read_trace(os.path.join(output, "trace.jsonl"))
                     if r["kind"] == "call" and r["name"] == "Refresh"]
        # Initialise and read on SR_DI, acquire on SR_AI, then the release's stop on SR_AI.
        self.assertEqual(refreshes, [1, 1, 2, 2])

    def test_the_run_command_takes_the_display_the_program_opens(self):
        """scripts/run starts the program on a display where the program
        finds one, and the virtual display's session where it would not."""
        with tempfile.TemporaryDirectory() as runtime:
            compositor = socket.socket(socket.AF_UNIX)
            compositor.bind(os.path.join(runtime, "wayland-7"))
            absolute = os.path.join(runtime, "wayland-7")
            cases = [
                ({"DISPLAY": ":5"}, 0, "Running it on the X display :5."),
                ({"WAYLAND_DISPLAY": "wayland-7"}, 0, "Running it on the Wayland display wayland-7."),
                ({"WAYLAND_DISPLAY": absolute}, 0, f"Running it on the Wayland display {absolute}."),
                ({"WAYLAND_DISPLAY": "wayland-7", "DISPLAY": ":5"}, 0, "Running it on the Wayland display wayland-7."),
                ({"WAYLAND_DISPLAY": "wayland-8", "DISPLAY": ":5"}, 0, "Running it on the X display :5."),
                ({"WAYLAND_DISPLAY": "wayland-8"}, 1, "No display found (DISPLAY is not set, and no Wayland "
                                                      f"compositor listens at {runtime}/wayland-8)."),
                ({}, 1, "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)."),
            ]
            for variables, code, said in cases:
                with self.subTest(**variables):
                    environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
                    environment.update(variables, XDG_RUNTIME_DIR=runtime)
                    done = subprocess.run(["bash", "-c", 'source "$1" && display_found', "-", COMMON],
                                          env=environment, capture_output=True, text=True, timeout=10)
                    self.assertEqual((done.returncode, done.stdout.strip()), (code, said), done.stderr)
            compositor.close()

    def test_exit_code_is_the_programs_when_it_cannot_start(self):
        # A copy of the program with no registry folder beside it.
        folder = os.path.join(ARGS.output, "operator-session-unregistered-program")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "bin"))
        program = shutil.copy2(ARGS.program, os.path.join(folder, "bin"))
        # The runtime where the program's RUNPATH looks for it, as in an install.
        runtime = os.path.realpath(os.path.join(os.path.dirname(ARGS.program), "..", "lib", "tessmir", "libcomrt.so"))
        os.makedirs(os.path.join(folder, "lib", "tessmir"))
        os.symlink(runtime, os.path.join(folder, "lib", "tessmir", "libcomrt.so"))
        done, output = self.run_session("operator-session-unregistered", program)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("Class not registered", done.stdout)
        self.assertIn("The program ended with exit code 1.", done.stdout)
        self.assertTrue(os.path.exists(os.path.join(output, "error.png")))


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
