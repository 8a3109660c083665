# SPDX-License-Identifier: MIT
"""An installed copy of the program, seen as a desktop user sees it: its menu
entry, its icons, and the program started by the entry's command."""

import configparser
import os
import shlex
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "app", "tests", "desktop"))

from accessibility import Window  # noqa: E402
from program import ERROR_CAPTION, MAIN_CAPTION, DesktopSession  # noqa: E402

APP_ID = "tessmir-example"
CLSID = "{3355C4E0-15FA-11CF-8FBF-444553540000}"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def desktop_entry(prefix):
    """The [Desktop Entry] group of the installed menu entry, keys as written."""
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    path = os.path.join(prefix, "share", "applications", f"{APP_ID}.desktop")
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return dict(parser["Desktop Entry"])


def exec_argv(entry):
    """The entry's command as a launcher runs it: field codes dropped."""
    return [word for word in shlex.split(entry["Exec"]) if not (len(word) == 2 and word.startswith("%"))]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


def mapped_files(pid):
    """Paths of the files process pid has mapped: the libraries it loaded."""
    with open(f"/proc/{pid}/maps", encoding="utf-8") as maps:
        return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}


class Launcher:
    """Starts the installed program by the menu entry's command, on a
    virtual screen of its own, with the environment of a user's session:
    nothing of the build tree in it."""

    def __init__(self, bindir, output_dir, entry):
        self.bindir = bindir
        self.output_dir = output_dir
        self.argv = exec_argv(entry)
        if len(self.argv) != 1:
            raise AssertionError(f"the entry's command takes arguments: {entry['Exec']!r}")

    def session(self, name):
        path = os.pathsep.join([self.bindir, "/usr/bin", "/bin"])
        return DesktopSession(self.argv[0], os.path.join(self.output_dir, name),
                              extra_env={"PATH": path, "LD_LIBRARY_PATH": ""})

    def run_and_close(self, name):
        """Starts it, waits for the main window, closes it; returns the
        exit code and the files it had mapped."""
        with self.session(name) as s:
            window = s.start()
            s.screenshot(window, "main-window.png")
            files = mapped_files(s.process.pid)
            s.screen.request_close(window)
            return s.wait_for_exit(), files

    def run_unregistered(self, name):
        """Starts it while the control is not registered; returns the error
        box's text and the exit code after OK."""
        with self.session(name) as s:
            s.start(ERROR_CAPTION)
            box = Window(s.application(), ERROR_CAPTION)
            text = " ".join(box.texts("label"))
            mapped = MAIN_CAPTION in s.screen.mapped_titles()
            box.press(box.find("push button", "OK"))
            return text, mapped, s.wait_for_exit()


def run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60, **kwargs)
