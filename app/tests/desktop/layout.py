# SPDX-License-Identifier: MIT
"""Reads the stored layout (MainForm.dfm) just far enough to know each
control's class and bounds, so tests can find a control on screen by the
name the program gives it."""

import re
from dataclasses import dataclass, field

_OBJECT = re.compile(r"^\s*object\s+(\w+)\s*:\s*(\w+)\s*$")
_NUMBER = re.compile(r"^\s*(Left|Top|Width|Height|TabOrder)\s*=\s*(-?\d+)\s*$")
_TEXT = re.compile(r"^\s*(Caption|Text)\s*=\s*'((?:[^']|'')*)'\s*$")
_END = re.compile(r"^\s*end\s*$")


@dataclass
class StoredControl:
    name: str
    cls: str
    numbers: dict = field(default_factory=dict)
    texts: dict = field(default_factory=dict)

    @property
    def bounds(self):
        n = self.numbers
        return (n["Left"], n["Top"], n["Width"], n["Height"])


def read_layout(path):
    """The form, and its controls in stored order."""
    stack, controls, form = [], [], None
    with open(path, encoding="ascii") as text:
        for line in text:
            if m := _OBJECT.match(line):
                item = StoredControl(m.group(1), m.group(2))
                if form is None:
                    form = item
                else:
                    controls.append(item)
                stack.append(item)
            elif m := _NUMBER.match(line):
                if stack:
                    stack[-1].numbers[m.group(1)] = int(m.group(2))
            elif m := _TEXT.match(line):
                if stack:
                    stack[-1].texts[m.group(1)] = m.group(2).replace("''", "'")
            elif _END.match(line):
                stack.pop()
    if form is None:
        raise ValueError(f"{path}: no object in the layout")
    return form, controls
