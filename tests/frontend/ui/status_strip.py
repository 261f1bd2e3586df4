#!/usr/bin/env python3
"""Checks that the main window's status text is drawn whole: inside the
status text control every pixel is the panel's colour, the text's colour or
a blend of the two (the font's smoothing), and most are the panel's. A
stale copy of the guest's screen or the screen's black bezel shows as
pixels outside that range.

    status_strip.py SHOT.ppm X Y W H

Exit status 0 when the strip is whole, 1 when it is not, 2 on bad input.

    status_strip.py frames GEOMETRY FRAME.ppm...

checks pictures of the main window's X window taken one after another
while the window changes size for the guest at 1:1 or 1:2. Each must show
a whole window: as high as the layout makes it for its width, the status
text whole in its place, and no pixel of the panel's colour in the screen
or its bezel (the strip, or the panel round it, drawn over the guest's
picture). The X server changes a window's size before it is drawn anew
there, so a picture may show the X window a moment early at its other size:
it is whole when the window at that size is drawn whole in its top-left
corner and the rest of the X window is of one colour. GEOMETRY is "OX OY EXTRA_W EXTRA_H TEXT_DX TEXT_H", measured on the
window at rest: where the client area starts in the X window, how much
larger the X window is than the client area, where the status text starts
right of the screen's left edge, and its height.

    status_strip.py lamps SHOT.ppm X TOP FLOPPY DISK

checks the two drive lamps of a strip whose left edge is X and top TOP:
each is drawn in the colour of its state, FLOPPY and DISK each "present"
(lit, idle or busy) or "absent".
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cells import read_ppm  # noqa: E402

PANEL = (0xCA, 0xC8, 0xBF)
TEXT = (0x2D, 0x32, 0x32)
# Room for the rounding of the font's smoothing.
SLACK = 12


def strip_pixels(picture, x, y, w, h):
    """Counts the panel's pixels and the stray ones in a rectangle; gives
    (panel, stray, first stray as (x, y, pixel) or None)."""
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
    return panel, stray, first


# The layout of the fixed scales, as the window computes it: the client
# area is 4u + 84 wide and 3u + 35 x (button rows) + 130 high for a screen
# of 4u x 3u, with 14 pixels of margin left of the panel.
def button_rows(client_width):
    per_row = max((max(client_width - 8, 98) + 4) // 102, 1)
    return (12 + per_row - 1) // per_row


def fixed_layout(cw, ch):
    """The screen rectangle (x, y, w, h) and the status strip's (left,
    top, right) in client coordinates, or a reason the size is not one the
    fixed scales give."""
    if cw < 404 or (cw - 84) % 4:
        return None, f"a client area {cw} wide is not 4u + 84"
    u = (cw - 84) // 4
    rows = button_rows(cw)
    if ch != 3 * u + rows * 35 + 130:
        return None, f"a client area {cw}x{ch} is not as high as the layout makes it ({3 * u + rows * 35 + 130})"
    top = rows * 35 + 6
    screen = (42, top + 28, 4 * u, 3 * u)
    panel_bottom = min(top + 3 * u + 104, ch - 8)
    return (screen, (42, panel_bottom - 42, 42 + 4 * u)), None


def check_frame(picture, ox, oy, extra_w, extra_h, text_dx, text_h, sizes=()):
    """Gives the faults of one picture of the window (an empty list: whole;
    None: whole, the X window caught at its other size). sizes are the
    client sizes the window takes; the picture may show one of them in its
    top-left corner with the rest of one colour."""
    faults = check_window(picture, picture.width - extra_w, picture.height - extra_h, ox, oy, text_dx, text_h)
    if not faults:
        return faults
    for cw, ch in sizes:
        if (cw, ch) == (picture.width - extra_w, picture.height - extra_h):
            continue
        if cw + extra_w > picture.width or ch + extra_h > picture.height:
            continue
        if uniform_beyond(picture, ox + cw, oy + ch, oy) and not check_window(picture, cw, ch, ox, oy, text_dx, text_h):
            return None
    return faults


def uniform_beyond(picture, right, bottom, top):
    """True when every third pixel of the picture below top that lies right
    of right or below bottom has one colour."""
    colour = None
    for py in range(top, picture.height, 3):
        start = 0 if py >= bottom else right
        for px in range(start, picture.width, 3):
            pixel = picture.pixel(px, py)
            if colour is None:
                colour = pixel
            elif pixel != colour:
                return False
    return True


def check_window(picture, cw, ch, ox, oy, text_dx, text_h):
    """The faults of the window drawn at client size cw x ch in the picture."""
    layout, reason = fixed_layout(cw, ch)
    if layout is None:
        return [f"window {picture.width}x{picture.height}: {reason}"]
    if ox + cw > picture.width or oy + ch > picture.height:
        return [f"window {picture.width}x{picture.height}: smaller than its client area"]
    (sx, sy, sw, sh), (left, top, right) = layout
    faults = []
    tx, ty, tw = left + text_dx, top + 5, right - left - text_dx
    panel, stray, first = strip_pixels(picture, ox + tx, oy + ty, tw, text_h)
    if stray or panel * 2 < tw * text_h:
        where = ""
        if first:
            px, py, pixel = first
            where = "; first stray pixel at %d,%d: %02X %02X %02X" % (px, py, *pixel)
        faults.append(f"status text at {tx},{ty} {tw}x{text_h} of the client area: {panel} pixels of the panel, "
                      f"{stray} of other colours{where}")
    # The bezel and the screen, every third pixel each way: the panel's
    # colour there is the strip or the panel out of place.
    seen = 0
    for py in range(sy - 14, sy + sh + 14, 3):
        row = (oy + py) * picture.width * 3
        for px in range(sx - 14, sx + sw + 14, 3):
            i = row + (ox + px) * 3
            if all(abs(picture.rgb[i + k] - PANEL[k]) <= 6 for k in range(3)):
                if not seen:
                    faults.append(f"the panel's colour inside the screen or its bezel at {px},{py} "
                                  f"of the client area (screen {sx},{sy} {sw}x{sh})")
                seen += 1
    return faults


def frames(argv):
    if len(argv) < 7:
        print(__doc__)
        return 2
    ox, oy, extra_w, extra_h, text_dx, text_h = (int(v) for v in argv[:6])
    # The client sizes the window took: those of the pictures that a fixed
    # scale gives.
    client_sizes = set()
    for path in argv[6:]:
        try:
            fields = open(path, 'rb').read(64).split()
            cw, ch = int(fields[1]) - extra_w, int(fields[2]) - extra_h
        except (OSError, ValueError, IndexError):
            continue
        if fixed_layout(cw, ch)[0] is not None:
            client_sizes.add((cw, ch))
    sizes, bad, early = {}, 0, 0
    for path in argv[6:]:
        try:
            picture = read_ppm(path)
        except (OSError, ValueError, IndexError) as error:
            # A picture taken as the window changed size may be cut short.
            print(f"{os.path.basename(path)}: not read ({error})")
            continue
        size = f"{picture.width}x{picture.height}"
        sizes[size] = sizes.get(size, 0) + 1
        faults = check_frame(picture, ox, oy, extra_w, extra_h, text_dx, text_h, sorted(client_sizes))
        if faults is None:
            early += 1
        elif faults:
            bad += 1
            print(f"{os.path.basename(path)}: " + "; ".join(faults))
    counts = ", ".join(f"{count} at {size}" for size, count in sorted(sizes.items()))
    print(f"{sum(sizes.values())} pictures ({counts}), {bad} not whole, "
          f"{early} caught with the X window at its other size")
    return 1 if bad else 0


LAMPS = {"present": [(0x19, 0xAA, 0x37), (0xDC, 0x1C, 0x1C)], "absent": [(0x52, 0x52, 0x4E)]}
DISK_LAMP_OFFSET = 92


def lamps(argv):
    if len(argv) != 5 or any(state not in LAMPS for state in argv[3:5]):
        print(__doc__)
        return 2
    picture = read_ppm(argv[0])
    x, top = int(argv[1]), int(argv[2])
    faults = 0
    for name, left, state in (("floppy", x, argv[3]), ("disk", x + DISK_LAMP_OFFSET, argv[4])):
        # The middle of the lamp's 12-pixel circle, 8 pixels below the strip's top.
        px, py = left + 6, top + 14
        if not (0 <= px < picture.width and 0 <= py < picture.height):
            print(f"the {name} lamp at {px},{py} is outside the {picture.width}x{picture.height} picture")
            faults += 1
            continue
        pixel = picture.pixel(px, py)
        ok = any(all(abs(c - w) <= 6 for c, w in zip(pixel, want)) for want in LAMPS[state])
        print("%s lamp at %d,%d: %02X %02X %02X, %s%s" % (name, px, py, *pixel, state, "" if ok else " wanted"))
        faults += 0 if ok else 1
    return 1 if faults else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "frames":
        return frames(sys.argv[2:])
    if len(sys.argv) > 1 and sys.argv[1] == "lamps":
        return lamps(sys.argv[2:])
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    picture = read_ppm(sys.argv[1])
    x, y, w, h = (int(v) for v in sys.argv[2:6])
    if w <= 0 or h <= 0 or x < 0 or y < 0 or x + w > picture.width or y + h > picture.height:
        print(f"the strip {x},{y} {w}x{h} is not inside the {picture.width}x{picture.height} picture")
        return 2
    panel, stray, first = strip_pixels(picture, x, y, w, h)
    total = w * h
    print(f"status strip {x},{y} {w}x{h}: {panel} of {total} pixels the panel's colour, {stray} of other colours")
    if first:
        px, py, pixel = first
        print("first stray pixel at %d,%d: %02X %02X %02X" % (px, py, *pixel))
    return 0 if stray == 0 and panel * 2 >= total else 1


if __name__ == "__main__":
    sys.exit(main())
