#!/usr/bin/env python3
"""Checks that the main window's status text is drawn whole: inside the
status text control every pixel is the panel's colour, the text's colour or
a blend of the two (the font's smoothing), and most are the panel's. A
stale copy of the guest's screen or the screen's black bezel shows as
pixels outside that range.

    status_strip.py SHOT.ppm X Y W H

Exit status 0 when the strip is whole, 1 when it is not, 2 on bad input.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cells import read_ppm  # noqa: E402

PANEL = (0xCA, 0xC8, 0xBF)
TEXT = (0x2D, 0x32, 0x32)
# Room for the rounding of the font's smoothing.
SLACK = 12


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    picture = read_ppm(sys.argv[1])
    x, y, w, h = (int(v) for v in sys.argv[2:6])
    if w <= 0 or h <= 0 or x < 0 or y < 0 or x + w > picture.width or y + h > picture.height:
        print(f"the strip {x},{y} {w}x{h} is not inside the {picture.width}x{picture.height} picture")
        return 2
    low = [min(a, b) - SLACK for a, b in zip(PANEL, TEXT)]
    high = [max(a, b) + SLACK for a, b in zip(PANEL, TEXT)]
    stray, panel, first = 0, 0, None
    for py in range(y, y + h):
        for px in range(x, x + w):
            pixel = picture.pixel(px, py)
            if all(abs(c - p) <= 6 for c, p in zip(pixel, PANEL)):
                panel += 1
            elif not all(lo <= c <= hi for c, lo, hi in zip(pixel, low, high)):
                stray += 1
                if first is None:
                    first = (px, py, pixel)
    total = w * h
    print(f"status strip {x},{y} {w}x{h}: {panel} of {total} pixels the panel's colour, {stray} of other colours")
    if first:
        px, py, pixel = first
        print("first stray pixel at %d,%d: %02X %02X %02X" % (px, py, *pixel))
    return 0 if stray == 0 and panel * 2 >= total else 1


if __name__ == "__main__":
    sys.exit(main())
