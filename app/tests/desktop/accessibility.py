# SPDX-License-Identifier: MIT
"""Reads and presses the program's controls from outside, over AT-SPI, as a
screen reader would.

Needs a session bus (run inside dbus-run-session), the accessibility bus
activated before the program starts (activate_bus), and the program started
with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1. A control is found either by what
a screen reader announces (Window.named: a button by its caption, a list by
the label beside it) or, for labels whose texts change, where the stored
layout puts it (FormWindow.control: the accessible whose top-left corner,
relative to its window, is the control's stored Left and Top).
"""

import subprocess
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from layout import read_layout  # noqa: E402

# Roles the toolkit gives each kind of stored control.
ROLES = {
    "TLabel": {"label"},
    "TButton": {"push button"},
    "TBitBtn": {"push button"},
    "TListBox": {"list", "list box"},
    "TComboBox": {"combo box"},
}


def activate_bus():
    """Starts the accessibility bus, so the program finds it at start."""
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.a11y.Bus.GetAddress"], check=True, stdout=subprocess.DEVNULL, timeout=10)


def _descendants(accessible):
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is None:
            continue
        yield child
        yield from _descendants(child)


class Events:
    """What a screen reader hears: the events of the given types (e.g.
    "object:children-changed"), from the moment this is made. Make it before
    the program starts, so that the program knows from its start that
    someone listens."""

    def __init__(self, *types):
        self.heard = []
        self._listener = Atspi.EventListener.new(self._hear)
        for kind in types:
            self._listener.register(kind)

    def _hear(self, event):
        child = event.any_data if isinstance(event.any_data, Atspi.Accessible) else None
        self.heard.append((event.type, event.source.get_name(), child.get_name() if child else None))

    def take(self, settle=0.3):
        """Everything heard since the last take, once settle seconds passed
        with nothing new."""
        quiet_since, count = time.monotonic(), -1
        while time.monotonic() - quiet_since < settle:
            while GLib.MainContext.default().iteration(False):
                pass
            if len(self.heard) != count:
                quiet_since, count = time.monotonic(), len(self.heard)
            time.sleep(0.02)
        taken, self.heard = self.heard, []
        return taken


def labelled_by(accessible):
    """The names of the labels that label accessible."""
    return [relation.get_target(i).get_name() for relation in accessible.get_relation_set()
            if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY
            for i in range(relation.get_n_targets())]


def table_rows(accessible):
    """The names of a list's rows, asked of its Table interface."""
    return [Atspi.Table.get_accessible_at(accessible, row, 0).get_name()
            for row in range(Atspi.Table.get_n_rows(accessible))]


def selected_rows(accessible):
    """The selected rows of a list (the Table interface)."""
    return list(Atspi.Table.get_selected_rows(accessible))


def states(accessible):
    """The accessible's states by their names ("enabled", "focusable", ...)."""
    return {state.value_nick for state in accessible.get_state_set().get_states()}


def text(accessible):
    """The contents of an accessible with the Text interface, else None."""
    if "Text" not in accessible.get_interfaces():
        return None
    return Atspi.Text.get_text(accessible, 0, Atspi.Text.get_character_count(accessible))


def actions(accessible):
    if "Action" not in accessible.get_interfaces():
        return []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return [Atspi.Action.get_action_name(accessible, i) for i in range(Atspi.Action.get_n_actions(accessible))]


def describe(accessible):
    """What a screen reader can read of an accessible and everything in it:
    {"role", "name", "text", "states", "actions", "children"}."""
    children = [c for c in (accessible.get_child_at_index(i) for i in range(accessible.get_child_count()))
                if c is not None]
    return {"role": accessible.get_role_name(), "name": accessible.get_name(), "text": text(accessible),
            "states": states(accessible), "actions": actions(accessible),
            "children": [describe(c) for c in children]}


def _extents(accessible):
    e = accessible.get_extents(Atspi.CoordType.SCREEN)
    return (e.x, e.y, e.width, e.height)


def _act(accessible, action):
    names = actions(accessible)
    if action not in names:
        raise AssertionError(f"{accessible.get_role_name()} {accessible.get_name()!r} offers no {action!r}")
    Atspi.Action.do_action(accessible, names.index(action))


def _poll(find, what, timeout):
    deadline = time.monotonic() + timeout
    while True:
        try:
            found = find()
        except gi.repository.GLib.Error:
            found = None  # the program is still registering its objects
        if found is not None:
            return found
        if time.monotonic() >= deadline:
            raise AssertionError(f"{what} did not appear on the accessibility bus within {timeout} s")
        time.sleep(0.1)


def application(pid, timeout=10.0):
    """The accessible application of the process pid."""
    def find():
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == pid:
                return app
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return _poll(find, f"the application of process {pid}", timeout)


class Window:
    """One top-level window of a program, found by its caption."""

    def __init__(self, app, title, timeout=10.0):
        def find():
            for i in range(app.get_child_count()):
                child = app.get_child_at_index(i)
                if child is not None and child.get_name() == title:
                    return child
            return None
        self.accessible = _poll(find, f"the window {title!r}", timeout)
        self.title = title

    def find(self, role, name=None):
        """The first descendant with role (and name, if given), or None."""
        for a in _descendants(self.accessible):
            if a.get_role_name() == role and (name is None or a.get_name() == name):
                return a
        return None

    def named(self, role, name, timeout=10.0):
        """The first descendant with role and name, waited for."""
        return _poll(lambda: self.find(role, name), f"a {role} named {name!r}", timeout)

    def texts(self, role):
        return [a.get_name() for a in _descendants(self.accessible) if a.get_role_name() == role]

    def press(self, accessible):
        _act(accessible, "Press")

    def focus(self, accessible):
        _act(accessible, "SetFocus")


class FormWindow(Window):
    """A window whose controls are those of a stored layout, by name."""

    def __init__(self, app, layout_path, timeout=10.0):
        form, controls = read_layout(layout_path)
        self.stored = {c.name: c for c in controls}
        self.timeout = timeout
        super().__init__(app, form.texts["Caption"], timeout)

    def control(self, name):
        stored = self.stored[name]
        roles = ROLES.get(stored.cls)
        if roles is None:
            raise KeyError(f"{name} ({stored.cls}) has no accessible counterpart")
        left, top = stored.numbers["Left"], stored.numbers["Top"]

        def find():
            wx, wy, _, _ = _extents(self.accessible)
            for a in _descendants(self.accessible):
                if a.get_role_name() in roles:
                    x, y, _, _ = _extents(a)
                    if (x - wx, y - wy) == (left, top):
                        return a
            return None
        return _poll(find, f"the control {name} at ({left}, {top})", self.timeout)

    def text(self, name):
        """A label's caption, a button's caption, or a combo box's edit text."""
        return self.control(name).get_name()

    def item_list(self, name):
        """The list of a list box, or of a combo box's drop-down part."""
        control = self.control(name)
        if control.get_role_name() == "combo box":
            control = next(a for a in _descendants(control) if a.get_role_name() == "list")
        return control

    def _items(self, name):
        return [a for a in _descendants(self.item_list(name)) if a.get_role_name() == "list item"]

    def items(self, name):
        """The items of a list box or of a combo box's list."""
        return [a.get_name() for a in self._items(name)]

    def bounds(self, name):
        """(left, top, width, height) of the control on the screen."""
        return _extents(self.control(name))

    def item_bounds(self, name, text):
        """Where the item text of a list lies on the screen; of a combo box's
        list, zero-sized while the list is closed."""
        item = next((a for a in self._items(name) if a.get_name() == text), None)
        if item is None:
            raise AssertionError(f"{name} has no item {text!r}")
        return _extents(item)

    def enabled(self, name):
        return self.control(name).get_state_set().contains(Atspi.StateType.ENABLED)

    def press_control(self, name):
        self.press(self.control(name))

    def focus_control(self, name):
        self.focus(self.control(name))

    def wait_for_text(self, name, expected, timeout=None):
        """Waits until the control shows expected; returns what it shows last."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            shown = self.text(name)
            if shown == expected or time.monotonic() >= deadline:
                return shown
            time.sleep(0.05)

