#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The whole program once under valgrind's memcheck, on a virtual X server,
driven from outside as its user drives it: initialise, a digital read, an
acquisition, close. Passes when the session goes as it should and memcheck
finds no error and no leak beyond the known noise of the libraries below
the program (memcheck.supp, where each entry says why it is there).

    memcheck.py --program build/bin/tessmir-example --layout app/MainForm.dfm \
                --output build/test-output/memcheck

Exits with 77 (skipped) when valgrind is not installed.
"""

import os
import re
import shutil
import stat
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))

from program import DesktopSession, parse_test_arguments  # noqa: E402

SKIPPED = 77
ARGS = None

# Everything runs some thirty times slower under memcheck.
STARTUP_SECONDS = 90
STEP_SECONDS = 45


def wrapper(output, valgrind, program, log):
    """A program file that starts the program under memcheck. The session
    starts it as it starts any program, and exec keeps its process, so the
    accessibility bus finds the window under the pid it started."""
    path = os.path.join(output, "tessmir-example-under-memcheck")
    options = [
        "--tool=memcheck", "--error-exitcode=1", "--leak-check=full",
        "--show-leak-kinds=definite,possible", "--errors-for-leak-kinds=definite,possible",
        f"--suppressions={os.path.join(HERE, 'memcheck.supp')}", "--gen-suppressions=all",
        "--keep-debuginfo=yes", "--num-callers=40", f"--log-file={log}",
    ]
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec " + " ".join(f"'{word}'" for word in [valgrind, *options, program]) + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class MemcheckTest(unittest.TestCase):
    def test_session_is_clean(self):
        output = ARGS.output
        os.makedirs(output, exist_ok=True)
        log = os.path.join(output, "memcheck.log")
        if os.path.exists(log):
            os.remove(log)
        program = wrapper(output, shutil.which("valgrind"), os.path.abspath(ARGS.program), log)
        with DesktopSession(program, output, startup_timeout=STARTUP_SECONDS) as s:
            window = s.start()
            ui = s.main_window(ARGS.layout)
            ui.timeout = STEP_SECONDS
            ui.press_control("Init")
            self.assertEqual(ui.wait_for_text("lblStatus", "Board initialized OK"), "Board initialized OK")
            ui.press_control("cmdReadDI")
            self.assertEqual(ui.wait_for_text("lblStatus", "DI Channel Read"), "DI Channel Read")
            self.assertEqual(ui.text("lblValue"), "165")
            ui.press_control("cmdReadAI")
            self.assertEqual(ui.wait_for_text("lblStatus", "AI task complete..."), "AI task complete...")
            self.assertEqual(len(ui.items("ListBox1")), 10)
            s.screen.request_close(window)
            code = s.wait_for_exit(STARTUP_SECONDS)
        with open(log, encoding="utf-8", errors="replace") as f:
            report = f.read()
        summary = re.search(r"ERROR SUMMARY: (\d+) errors", report)
        self.assertIsNotNone(summary, f"memcheck wrote no summary; see {log}")
        self.assertEqual((code, int(summary.group(1))), (0, 0),
                         f"memcheck found errors (exit code {code}); see {log}:\n" + findings(report))


def findings(report):
    """What memcheck reported beyond the suppressions, each with the
    suppression it offers: enough to tell noise from a fault without the log,
    which a CI run may not keep."""
    kinds = r"Invalid|Conditional|Syscall param|Mismatched|[^\n]* are (?:definitely|possibly) lost"
    found = re.findall(rf"^==\d+== (?:{kinds}).*?(?=^==\d+== \n)", report, re.M | re.S)
    suppressions = re.findall(r"^\{\n.*?^\}\n", report, re.M | re.S)
    return "\n".join(found + suppressions) or report[-4000:]


def main():
    global ARGS
    if shutil.which("valgrind") is None:
        print("valgrind is not installed: memcheck skipped")
        sys.exit(SKIPPED)
    ARGS, argv = parse_test_arguments(__doc__.splitlines()[0])
    unittest.main(argv=argv, verbosity=2)


if __name__ == "__main__":
    main()
