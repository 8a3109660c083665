# SPDX-License-Identifier: MIT
"""A headless Wayland compositor (weston) and the program run natively on it,
read and operated over AT-SPI, which works over D-Bus whatever the display.

Wayland gives a client no way to see or move another's windows, send it
keys or clicks, or ask where a window is: what a test reads here is what the
accessibility bus says (roles, names, texts, states, each control's place
relative to its window) and the compositor's screenshots.

    with WaylandSession(program, output_dir) as session:
        ui = session.start(layout)        # the main window, over AT-SPI
        ui.press_control("BitBtn1")
        assert session.wait_for_exit() == 0
"""

import glob
import os
import subprocess

import accessibility
from program import MAIN_CAPTION, DesktopSession
from xsession import die_with_parent, stop_process, wait_until


class Weston:
    """weston on a socket of its own in the session's runtime folder,
    drawing with pixman so that its screen can be shot (which --debug
    allows), and never locking it."""

    def __init__(self, log_path, width=1024, height=768, start_timeout=10.0):
        runtime = os.environ["XDG_RUNTIME_DIR"]
        self.name = f"tessmir-weston-{os.getpid()}"
        socket_path = os.path.join(runtime, self.name)
        self._log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.name}", f"--width={width}",
             f"--height={height}", "--use-pixman", "--debug", "--idle-time=0"],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
        try:
            wait_until(lambda: os.path.exists(socket_path) or self.process.poll() is not None,
                       "weston's socket", start_timeout)
        except AssertionError:
            self.stop()
            raise
        if self.process.poll() is not None:
            self.stop()
            raise RuntimeError(f"weston did not start (exit code {self.process.returncode}); see {log_path}")

    def screenshot(self, path):
        """The whole screen as a PNG at path."""
        folder = os.path.dirname(path)
        before = set(glob.glob(os.path.join(folder, "wayland-screenshot-*.png")))
        subprocess.run(["weston-screenshooter"], cwd=folder, env=dict(os.environ, WAYLAND_DISPLAY=self.name),
                       check=True, timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        (taken,) = set(glob.glob(os.path.join(folder, "wayland-screenshot-*.png"))) - before
        os.replace(taken, path)

    def stop(self):
        stop_process(self.process)
        self._log.close()


class WaylandSession(DesktopSession):
    """One headless compositor, one run of the program on it, with no X
    display anywhere in its environment."""

    def __enter__(self):
        self.compositor = Weston(os.path.join(self.output_dir, "weston.log"))
        accessibility.activate_bus()
        return self

    def stop_display(self):
        self.compositor.stop()

    def display_environment(self):
        return {"WAYLAND_DISPLAY": self.compositor.name}

    def start(self, layout_path, caption=MAIN_CAPTION):
        """Starts the program and waits for its main window on the accessibility bus."""
        self.launch()
        wait_until(lambda: self._registered() or not self.still_running(), "the program on the accessibility bus",
                   self.startup_timeout)
        if not self.still_running():
            raise AssertionError(f"the program ended (exit code {self.process.returncode}): {self.stderr_text()}")
        return accessibility.FormWindow(self.application(), layout_path)

    def _registered(self):
        try:
            accessibility.application(self.process.pid, timeout=0.5)
            return True
        except AssertionError:
            return False

    def screenshot(self, window, name):
        path = os.path.join(self.output_dir, name)
        self.compositor.screenshot(path)
        return path
