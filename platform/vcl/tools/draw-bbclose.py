#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the close button's glyph "BBCLOSE": an open door, 18 by 18 pixels,
beside its greyed twin for the disabled state, as one 36 by 18 bitmap of 16
colours (4 bits per pixel). The bottom-left pixel's colour is the one the
button leaves transparent.

    tools/draw-bbclose.py resources/bbclose.bmp
"""
import struct
import sys

# The 16-colour palette, as (red, green, blue), in its usual order.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, OLIVE, SILVER, GRAY, YELLOW, FUCHSIA, WHITE = 0, 1, 3, 7, 8, 11, 13, 15
CLEAR = FUCHSIA
SIZE = 18


def door():
    """The open door: a frame around a dark doorway, and the door itself
    swung out towards the viewer on its left, so its free edge is taller."""
    img = [[CLEAR] * SIZE for _ in range(SIZE)]
    for r in range(1, 17):
        for c in range(8, 17):
            edge = r == 1 or c in (8, 16)
            img[r][c] = GRAY if edge else BLACK
    for c in range(8, 17):
        img[17][c] = GRAY  # the threshold
    for c in range(2, 9):
        top, bottom = (0, 17) if c <= 4 else (1, 16)
        for r in range(top, bottom + 1):
            outline = r in (top, bottom) or c in (2, 8)
            img[r][c] = BLACK if outline else OLIVE
    for r in range(1, 17):
        img[r][3] = YELLOW  # light on the door's free edge
    for c in range(4, 8):
        img[5][c] = img[12][c] = BLACK  # the panels
    img[9][6] = YELLOW  # the knob
    img[10][6] = BLACK
    return img


def greyed(img):
    """The disabled twin: the outlines in grey, each with a white edge below
    right, as a control looks when it cannot be used."""
    lines = [[img[r][c] in (BLACK, GRAY) and not (9 <= c <= 15 and 2 <= r <= 16)
              for c in range(SIZE)] for r in range(SIZE)]
    out = [[CLEAR] * SIZE for _ in range(SIZE)]
    for r in range(SIZE - 1):
        for c in range(SIZE - 1):
            if lines[r][c]:
                out[r + 1][c + 1] = WHITE
    for r in range(SIZE):
        for c in range(SIZE):
            if lines[r][c]:
                out[r][c] = GRAY
    return out


def bmp(rows):
    width, height = len(rows[0]), len(rows)
    stride = ((width * 4 + 31) // 32) * 4
    pixels = b""
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for c in range(0, width, 2):
            line.append((row[c] << 4) | (row[c + 1] if c + 1 < width else 0))
        pixels += bytes(line) + b"\0" * (stride - len(line))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    return header + info + palette + pixels


def main():
    normal = door()
    disabled = greyed(normal)
    rows = [normal[r] + disabled[r] for r in range(SIZE)]
    with open(sys.argv[1], "wb") as out:
        out.write(bmp(rows))


if __name__ == "__main__":
    main()
