# SPDX-License-Identifier: MIT
"""A virtual X server with the few things a test does to a program's windows.

There is no window manager here: a window sits where the program puts it,
without a frame, and a close request is the WM_DELETE_WINDOW client message.
Every wait has a deadline, so a test fails instead of hanging.
"""

import ctypes
import os
import select
import signal
import socket
import subprocess
import threading
import time

from Xlib import X, Xatom, display, protocol
from Xlib.error import XError


def die_with_parent():
    """For Popen's preexec_fn: the child is killed when the test dies, so a
    crashed test leaves no server or program behind."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def stop_process(process, grace=5.0):
    """Ends a server the test started: SIGTERM, then SIGKILL after grace seconds."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class WaitTimeout(AssertionError):
    """A wait ran past its deadline; an assertion failure, not a crash."""


def wait_until(condition, what, timeout=10.0, interval=0.05):
    """The first true value of condition(), polled until the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"{what} within {timeout} s")
        time.sleep(interval)


class Xvfb:
    """Starts Xvfb on a display number it picks itself (-displayfd), so
    tests running side by side never race for one."""

    # A server that is not root compiles its keymap into /tmp/server-N.xkm
    # for its display N, and gives up when it cannot create that file. Seen
    # once in a CI run of many servers side by side, gone on a second start:
    # a failed keymap is tried again, any other failure is the test's.
    START_TRIES = 3

    def __init__(self, width=1024, height=768, depth=24, start_timeout=10.0):
        for attempt in range(1, self.START_TRIES + 1):
            try:
                number = self._start(width, height, depth, start_timeout)
                break
            except RuntimeError as e:
                if "Failed to compile keymap" not in str(e) or attempt == self.START_TRIES:
                    raise
        self.name = f":{number}"

    def _start(self, width, height, depth, start_timeout):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x{depth}",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=die_with_parent)
        os.close(write_end)
        try:
            return self._read_display_number(read_end, start_timeout)
        finally:
            os.close(read_end)

    def _read_display_number(self, fd, timeout):
        deadline = time.monotonic() + timeout
        text = b""
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(left, 0))
            chunk = os.read(fd, 16) if ready else b""
            if not chunk:
                # What it said, read once it has ended and before stop() closes the pipe.
                self.process.kill()
                said = self.process.communicate()[1].decode(errors="replace")
                self.stop()
                raise RuntimeError(f"Xvfb did not start within {timeout:g} s: {said or 'it said nothing'}")
            text += chunk
        return int(text)

    def stop(self):
        stop_process(self.process)
        self.process.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def x_socket_name(number):
    """The abstract socket an X server of that display number listens on,
    the one Linux's X clients try first."""
    return f"\0/tmp/.X11-unix/X{number}"


class DisplayGate:
    """A display of its own that a client connects to and then waits at, as
    at a slow X server, until release(); from then on every connection is
    relayed to the real server. While a program waits here, it is inside the
    start of its windowing system, the longest step of its start.

        with DisplayGate(xvfb.name) as gate:   # gate.name: ":N" for DISPLAY
            ...start the program with DISPLAY=gate.name...
            gate.wait_for_client()
            gate.release()
    """

    def __init__(self, server_name):
        self.server = int(server_name.lstrip(":"))
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for number in range(900, 1000):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            try:
                self.listener.bind(x_socket_name(number))
                break
            except OSError:
                continue
        else:
            raise RuntimeError("no free display number for the gate")
        self.name = f":{number}"
        self.listener.listen(8)
        self._open = threading.Event()
        self._arrived = threading.Event()
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # closed
            self._arrived.set()
            thread = threading.Thread(target=self._relay, args=(client,), daemon=True)
            self._threads.append(thread)
            thread.start()

    def _relay(self, client):
        self._open.wait()
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            server.connect(x_socket_name(self.server))
        except OSError:
            client.close()
            return
        def pump(source, sink):
            try:
                while data := source.recv(65536):
                    sink.sendall(data)
            except OSError:
                pass
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        back = threading.Thread(target=pump, args=(server, client), daemon=True)
        back.start()
        pump(client, server)
        back.join()
        client.close()
        server.close()

    def wait_for_client(self, timeout=10.0):
        if not self._arrived.wait(timeout):
            raise WaitTimeout(f"no client connected to the gate within {timeout} s")

    def release(self):
        self._open.set()

    def close(self):
        self._open.set()
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def caught_signals(pid):
    """The signals the process pid has a handler for, from /proc."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("SigCgt:"):
                mask = int(line.split()[1], 16)
                return {n for n in range(1, 65) if mask & (1 << (n - 1))}
    return set()


class Openbox:
    """A window manager (openbox) on the display: it frames each window and
    says how wide the frame is (_NET_FRAME_EXTENTS)."""

    def __init__(self, display_name, start_timeout=10.0):
        self.process = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=display_name),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        preexec_fn=die_with_parent)
        watcher = display.Display(display_name)
        check = watcher.intern_atom("_NET_SUPPORTING_WM_CHECK")
        try:
            wait_until(lambda: watcher.screen().root.get_full_property(check, Xatom.WINDOW) is not None
                       or self.process.poll() is not None, "openbox managing the screen", start_timeout)
        finally:
            watcher.close()
        if self.process.poll() is not None:
            raise RuntimeError(f"openbox did not start (exit code {self.process.returncode})")

    def stop(self):
        stop_process(self.process)


class Screen:
    """An Xlib connection that watches the root window for top-level windows
    being mapped and unmapped. Open it before starting the program so that
    no MapNotify is missed. Under a window manager a top-level window is the
    manager's frame; the program's window, the client, is inside it."""

    def __init__(self, display_name):
        self.name = display_name
        self.d = display.Display(display_name)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self._mapped = []
        self._unmapped = set()
        self.WM_PROTOCOLS = self.d.intern_atom("WM_PROTOCOLS")
        self.WM_DELETE_WINDOW = self.d.intern_atom("WM_DELETE_WINDOW")
        self.NET_WM_NAME = self.d.intern_atom("_NET_WM_NAME")
        self.UTF8_STRING = self.d.intern_atom("UTF8_STRING")

    def close(self):
        self.d.close()

    def _pump(self, timeout):
        """Reads events for up to timeout seconds; returns when one arrived."""
        if not self.d.pending_events():
            ready, _, _ = select.select([self.d.fileno()], [], [], max(timeout, 0))
            if not ready:
                return
        while self.d.pending_events():
            event = self.d.next_event()
            if event.type == X.MapNotify and event.event == self.root:
                self._mapped.append(event.window)
                self._unmapped.discard(event.window.id)
            elif event.type in (X.UnmapNotify, X.DestroyNotify) and event.event == self.root:
                self._unmapped.add(event.window.id)

    def wait_for_mapped(self, title, timeout=10.0, process=None):
        """The first mapped top-level window captioned title. Fails early
        when process ends before such a window appears."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            for frame in self._mapped:
                window = self.client(frame)
                name = self.title(window)
                if name == title:
                    return window
                if name not in seen:
                    seen.append(name)
            if process is not None and process.poll() is not None:
                raise AssertionError(f"the program ended (exit code {process.returncode}) before "
                                     f"{title!r} was mapped; mapped windows: {seen}")
            left = deadline - time.monotonic()
            if left <= 0:
                raise WaitTimeout(f"no window {title!r} mapped within {timeout} s; mapped windows: {seen}")
            self._pump(min(left, 0.1))

    def mapped_titles(self):
        """Captions of every top-level window mapped so far and still mapped."""
        self._pump(0)
        return [self.title(self.client(w)) for w in self._mapped if w.id not in self._unmapped]

    def is_unmapped(self, window):
        self._pump(0)
        return window.id in self._unmapped

    def client(self, window):
        """The captioned window that window is or holds: a program's own
        top-level window, or the one inside a window manager's frame."""
        if self.title(window) is not None:
            return window
        try:
            children = window.query_tree().children
        except XError:
            return window
        for child in children:
            found = self.client(child)
            if self.title(found) is not None:
                return found
        return window

    def frame_extents(self, window):
        """(left, right, top, bottom) of the window manager's frame around
        window, from _NET_FRAME_EXTENTS; None where no manager framed it."""
        prop = window.get_full_property(self.d.intern_atom("_NET_FRAME_EXTENTS"), Xatom.CARDINAL)
        return tuple(prop.value) if prop is not None else None

    def title(self, window):
        try:
            prop = window.get_full_property(self.NET_WM_NAME, self.UTF8_STRING)
            if prop is not None:
                return prop.value.decode("utf-8")
            name = window.get_wm_name()
            return name.decode("latin-1") if isinstance(name, bytes) else name
        except XError:
            return None

    def geometry(self, window):
        """(left, top, width, height) of the window on the screen."""
        g = window.get_geometry()
        pos = window.translate_coords(self.root, 0, 0)
        return (-pos.x, -pos.y, g.width, g.height)

    def request_close(self, window):
        """What a window manager sends when the frame's close box is clicked."""
        event = protocol.event.ClientMessage(
            window=window, client_type=self.WM_PROTOCOLS,
            data=(32, [self.WM_DELETE_WINDOW, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.d.flush()

    def supports_delete(self, window):
        prop = window.get_full_property(self.WM_PROTOCOLS, Xatom.ATOM)
        return prop is not None and self.WM_DELETE_WINDOW in prop.value

    def click(self, x, y):
        """A real pointer click at screen position x, y, as the operator's hand makes it."""
        env = dict(os.environ, DISPLAY=self.name)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], env=env, check=True,
                       timeout=10)

    def press_keys(self, window, *keys):
        """Focuses the window, then types keys (xdotool names, e.g. "alt+c").
        Keys sent to an unfocused window are synthetic and Qt drops them."""
        env = dict(os.environ, DISPLAY=self.name)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)], env=env, check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=env, check=True, timeout=10)

    def wait_until_painted(self, window, timeout=10.0):
        """Waits until the window shows more than one colour: mapped is not
        yet painted. Returns whether it did before the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            g = window.get_geometry()
            image = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
            data = image.data
            if len(set(data[i:i + 4] for i in range(0, len(data), 4 * 97))) > 1:
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)

    def screenshot(self, window, path):
        """Saves the window's pixels as a PNG, once it has painted."""
        self.wait_until_painted(window)
        subprocess.run(["import", "-display", self.name, "-window", str(window.id), str(path)],
                       check=True, timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
