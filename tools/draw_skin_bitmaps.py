#!/usr/bin/env python3
"""Draws the button bitmaps of Velmora's default skin.

Writes btn_start_{n,d,o,ds,m}.bmp and btn_nor_{n,d,o,ds,m}.bmp (normal,
pressed, pointer over, disabled, shape mask) as 24-bit Windows bitmaps into
the folder given (default: data/skin/Default/velmora beside this script).
The mask is black inside the button's rounded shape and white outside; the
button texts are drawn by the program, not into the bitmaps.

Standard library only: python3 tools/draw_skin_bitmaps.py [FOLDER]
"""

import math
import os
import struct
import sys

# (name, width, height, corner radius, top colour, bottom colour) per set.
BUTTONS = [
    ("btn_start", 96, 32, 8, (76, 175, 80), (46, 125, 50)),
    ("btn_nor", 72, 24, 6, (84, 110, 122), (55, 71, 79)),
]
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


def inside(x, y, w, h, r):
    """True when pixel (x, y) lies in the rounded rectangle w x h."""
    cx = min(max(x + 0.5, r), w - r)
    cy = min(max(y + 0.5, r), h - r)
    return math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= r


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def scale(colour, factor):
    return tuple(max(0, min(255, round(c * factor))) for c in colour)


def grey(colour):
    g = round(0.3 * colour[0] + 0.59 * colour[1] + 0.11 * colour[2])
    g = 150 + g // 3  # light and flat, so it reads as unavailable
    return (g, g, g)


def draw(w, h, r, pixel):
    """Rows top to bottom of (r, g, b) from pixel(x, y, edge), white outside."""
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            if not inside(x, y, w, h, r):
                row.append(WHITE)
                continue
            edge = not all(inside(x + dx, y + dy, w, h, r)
                           for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1)))
            row.append(pixel(x, y, edge))
        rows.append(row)
    return rows


def states(w, h, r, top, bottom):
    def face(light, shift, flat=False):
        def pixel(x, y, edge):
            t = min(max((y - shift) / max(h - 1, 1), 0.0), 1.0)
            colour = mix(top, bottom, t)
            if flat:
                colour = grey(colour)
            colour = scale(colour, light)
            if edge:
                colour = scale(colour, 0.7)
            # A soft highlight on the upper third, as on a glossy key.
            if not edge and not flat and y < h // 3:
                colour = mix(colour, WHITE, 0.18 * (1 - y / (h / 3)))
            return colour
        return pixel

    return {
        "n": draw(w, h, r, face(1.0, 0)),
        "d": draw(w, h, r, face(0.8, 2)),
        "o": draw(w, h, r, face(1.15, 0)),
        "ds": draw(w, h, r, face(1.0, 0, flat=True)),
        "m": draw(w, h, r, lambda x, y, edge: BLACK),
    }


def write_bmp(path, rows):
    h = len(rows)
    w = len(rows[0])
    stride = (w * 3 + 3) & ~3
    image = bytearray()
    for row in reversed(rows):  # bottom-up, as BITMAPINFOHEADER with positive height
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += bytes(stride - len(line))
        image += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(image), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + image)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "skin", "Default", "velmora")
    os.makedirs(folder, exist_ok=True)
    for name, w, h, r, top, bottom in BUTTONS:
        for state, rows in states(w, h, r, top, bottom).items():
            write_bmp(os.path.join(folder, "%s_%s.bmp" % (name, state)), rows)


if __name__ == "__main__":
    main()
