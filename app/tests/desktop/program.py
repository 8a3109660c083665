# SPDX-License-Identifier: MIT
"""The program as a user starts it, on a virtual X server, watched from outside.

    with DesktopSession(program, output_dir) as session:
        window = session.start()                  # waits for the main window
        session.screen.request_close(window)
        assert session.wait_for_exit() == 0

Run inside dbus-run-session (see run_in_session), so the program and the
accessibility client share one session bus and nothing autolaunches one.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import unittest
import tempfile

import accessibility
from xsession import Openbox, Screen, Xvfb, die_with_parent

MAIN_CAPTION = "Easy Paced Mode Tessmir Example"
ERROR_CAPTION = "Application Error"


def run_in_session(argv, stderr=None):
    """Re-runs this script inside a session bus of its own, once. The
    session gets a runtime folder of its own too: the accessibility bus puts
    its socket there, and sessions running side by side must not share it.
    stderr (a file) takes the standard error of the session, the buses'
    chatter among it. Its empty config folder keeps the control's settings
    file of the user running the tests from reaching the program."""
    if os.environ.get("TESSMIR_DESKTOP_SESSION") == "1":
        return
    runtime = tempfile.mkdtemp(prefix="tessmir-session-")  # 0700, as the folder must be
    try:
        env = dict(os.environ, TESSMIR_DESKTOP_SESSION="1", XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(runtime, "config"))
        completed = subprocess.run(["dbus-run-session", "--", sys.executable, *argv], env=env, stderr=stderr)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)
    sys.exit(completed.returncode)


def parse_test_arguments(description, add_arguments=None):
    """The arguments every desktop test script takes (the program, its
    layout, the output folder), those add_arguments(parser) adds, and the
    rest, for unittest; the script is run again inside a session of its own
    first."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--program", required=True)
    parser.add_argument("--layout", required=True)
    parser.add_argument("--output", required=True)
    if add_arguments is not None:
        add_arguments(parser)
    args, rest = parser.parse_known_args()
    run_in_session([os.path.abspath(sys.argv[0]), *sys.argv[1:]])
    return args, [sys.argv[0], *rest]


def run_tests(module):
    """Runs a desktop test script's cases, with its arguments in module.ARGS;
    a script that takes more arguments adds them in its add_arguments(parser)."""
    module.ARGS, argv = parse_test_arguments(module.__doc__.splitlines()[0], getattr(module, "add_arguments", None))
    unittest.main(module=module, argv=argv, verbosity=2)


def _setting(text):
    name, equals, value = text.partition("=")
    if not equals or not name:
        raise argparse.ArgumentTypeError(f"{text!r} is not NAME=VALUE")
    return name, value


def add_device_arguments(parser):
    """--device N, the number a case chooses in "Device Number" (0, the
    simulated board, is already chosen at start), and --env NAME=VALUE, each
    added to the program's environment, e.g. the device table that makes N
    a comedi device. The cases find them in ARGS.device and ARGS.env, a
    list of (NAME, VALUE)."""
    parser.add_argument("--device", type=int, default=0)
    parser.add_argument("--env", type=_setting, action="append", default=[])


class DesktopSession:
    """One virtual screen, one run of the program on it."""

    def __init__(self, program, output_dir, extra_env=None, startup_timeout=20.0, ignored_signals=(),
                 screen_size=(1024, 768), window_manager=False):
        self.screen_size = screen_size
        self.window_manager = window_manager
        self.openbox = None
        self.program = program
        self.output_dir = output_dir
        self.extra_env = extra_env or {}
        # Ignored in the program from its start, as nohup or a shell's
        # background job leaves them.
        self.ignored_signals = tuple(ignored_signals)
        self.startup_timeout = startup_timeout
        self.process = None
        self.xvfb = None
        self.screen = None
        os.makedirs(output_dir, exist_ok=True)

    def __enter__(self):
        self.xvfb = Xvfb(*self.screen_size)
        if self.window_manager:
            self.openbox = Openbox(self.xvfb.name)
        self.screen = Screen(self.xvfb.name)
        accessibility.activate_bus()
        return self

    def __exit__(self, *exc):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._save_output()
        self.stop_display()

    def stop_display(self):
        if self.screen is not None:
            self.screen.close()
        if self.openbox is not None:
            self.openbox.stop()
        if self.xvfb is not None:
            self.xvfb.stop()

    def environment(self):
        # The simulated board as documented unless a test sets it otherwise,
        # and the session's display the only one the program can choose.
        env = {key: value for key, value in os.environ.items()
               if key not in ("QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "COM_REGISTRY")
               and not key.startswith("QUORVANE_SR_")}
        env.update(self.display_environment(), QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        env.update(self.extra_env)
        return env

    def display_environment(self):
        return {"DISPLAY": self.xvfb.name}

    def launch(self, arguments=()):
        """Starts the program, as its user would: with no arguments unless given."""
        self._stdout = open(os.path.join(self.output_dir, "program.stdout"), "wb")
        self._stderr = open(os.path.join(self.output_dir, "program.stderr"), "wb")
        self.process = subprocess.Popen([self.program, *arguments], env=self.environment(), stdin=subprocess.DEVNULL,
                                        stdout=self._stdout, stderr=self._stderr, preexec_fn=self._in_child)
        return self.process

    def _in_child(self):
        die_with_parent()
        for number in self.ignored_signals:
            signal.signal(number, signal.SIG_IGN)

    def start(self, caption=MAIN_CAPTION):
        """Starts the program and waits for its window captioned caption."""
        self.launch()
        return self.screen.wait_for_mapped(caption, self.startup_timeout, self.process)

    def wait_for_exit(self, timeout=15.0):
        """The exit code; fails when the program is still running at the deadline."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout} s") from None

    def still_running(self):
        return self.process.poll() is None

    def application(self):
        return accessibility.application(self.process.pid)

    def main_window(self, layout_path):
        return accessibility.FormWindow(self.application(), layout_path)

    def screenshot(self, window, name):
        path = os.path.join(self.output_dir, name)
        self.screen.screenshot(window, path)
        return path

    def stderr_text(self):
        return self._output_text(self._stderr)

    def stdout_text(self):
        return self._output_text(self._stdout)

    @staticmethod
    def _output_text(file):
        file.flush()
        with open(file.name, "rb") as f:
            return f.read().decode(errors="replace")

    def _save_output(self):
        for f in (getattr(self, "_stdout", None), getattr(self, "_stderr", None)):
            if f is not None:
                f.close()


def empty_registry(output_dir):
    """A registry folder of the test's own, with no class in it."""
    folder = os.path.join(output_dir, "empty-registry")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def fresh_trace(root, name):
    """A case's output folder, root/name, made if missing, and the path of
    the control's request trace in it, with the trace of an earlier run
    removed: the folder and the trace path, in that order."""
    output = os.path.join(root, name)
    trace = os.path.join(output, "requests.jsonl")
    os.makedirs(output, exist_ok=True)
    try:
        os.remove(trace)
    except FileNotFoundError:
        pass
    return output, trace


def read_trace(path):
    """The simulated control's request trace: one record per line."""
    with open(path, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()]
