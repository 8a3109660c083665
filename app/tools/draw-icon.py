#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Draws the program's icon: an acquisition board with a scope trace.

Writes app/MainIcon.ico (the application's "MAINICON") and puts the same
bytes into the Icon.Data block of app/MainForm.dfm, so the window icon and
the task-bar icon stay one image. Run it again after changing the drawing:

    /usr/bin/python3 app/tools/draw-icon.py
"""

import math
import pathlib
import re
import struct

SIZE = 32

# The sixteen colours of a 4-bit icon, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREEN, OLIVE, NAVY, TEAL, SILVER, GREY, LIME, YELLOW, WHITE = 0, 2, 3, 4, 6, 7, 8, 10, 11, 15


def draw():
    """Returns rows top-first of palette indices, None where transparent."""
    px = [[None] * SIZE for _ in range(SIZE)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = colour

    # The board with its dark edge.
    rect(1, 6, 30, 27, BLACK)
    rect(2, 7, 29, 26, GREEN)
    # Edge connector: gold fingers below the board.
    for x in range(4, 28, 2):
        rect(x, 28, x, 30, YELLOW)
    # Copper traces from the converter chip down to the fingers.
    for x in range(6, 14, 2):
        rect(x, 23, x, 27, OLIVE)
    # The converter chip with its pins.
    rect(4, 13, 13, 21, BLACK)
    for x in range(5, 13, 2):
        px[12][x] = SILVER
        px[22][x] = SILVER
    px[14][5] = GREY  # pin-one mark
    # The scope screen showing one period of a sine.
    rect(16, 9, 28, 24, SILVER)
    rect(17, 10, 27, 23, NAVY)
    for y in (13, 17, 21):
        for x in range(18, 27, 2):
            px[y][x] = TEAL
    previous = None
    for x in range(17, 28):
        y = round(16.5 - 5.0 * math.sin(2.0 * math.pi * (x - 17) / 10.0))
        low, high = (y, y) if previous is None else (min(y, previous), max(y, previous))
        for yy in range(low, high + 1):
            px[yy][x] = LIME
        previous = y
    # A status lamp on the board.
    px[9][5] = WHITE
    px[9][6] = YELLOW
    return px


def icon_bytes(px):
    """The icon-file form: header, one directory entry, then the image."""
    xor_rows, and_rows = [], []
    for row in reversed(px):  # bitmaps are stored bottom row first
        nibbles = [0 if c is None else c for c in row]
        xor_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2)))
        bits = 0
        for x, c in enumerate(row):
            if c is None:
                bits |= 1 << (SIZE - 1 - x)
        and_rows.append(struct.pack(">I", bits))
    xor_mask = b"".join(xor_rows)
    and_mask = b"".join(and_rows)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, len(xor_mask) + len(and_mask), 0, 0, 0, 0)
    image = info + palette + xor_mask + and_mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 0, 0, len(image), 6 + 16)
    data = header + entry + image
    assert len(image) == 744 and len(data) == 766, len(data)
    return data


def hex_block(data, indent):
    text = data.hex().upper()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return "{\n" + "\n".join(indent + line for line in lines) + "}"


def main():
    app = pathlib.Path(__file__).resolve().parent.parent
    data = icon_bytes(draw())
    (app / "MainIcon.ico").write_bytes(data)

    layout = app / "MainForm.dfm"
    text = layout.read_text(encoding="ascii")
    pattern = re.compile(r"^( *)Icon\.Data = \{[0-9A-Fa-f\s]*\}", re.MULTILINE)
    match = pattern.search(text)
    if not match:
        raise SystemExit(f"{layout}: no Icon.Data block to replace")
    indent = match.group(1) + "  "
    replacement = f"{match.group(1)}Icon.Data = {hex_block(data, indent)}"
    layout.write_text(text[:match.start()] + replacement + text[match.end():], encoding="ascii")


if __name__ == "__main__":
    main()
