#!/usr/bin/env python3
"""Checks cells.py compare on pictures made here: a reference that shows no
text is refused, whatever the window shows, while a reference with text
matches the same text stretched into a window and not a blank window.

    cells_test.py

Needs no Wine and no guest: the pictures are drawn cell by cell, ink as a
block in the middle of its cell, as a glyph stands in its cell.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

CELLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'cells.py')
COLUMNS, ROWS = 80, 25
INK, PAPER = (0xAA, 0xAA, 0xAA), (0x00, 0x00, 0x00)


def draw(width, height, left, top, screen_width, screen_height, inked):
    """An RGB picture with a text screen at (left, top); the cells in INKED
    (row, column) hold ink."""
    rgb = bytearray(bytes(PAPER) * (width * height))
    for row, column in inked:
        x0 = left + column * screen_width // COLUMNS
        x1 = left + (column + 1) * screen_width // COLUMNS
        y0 = top + row * screen_height // ROWS
        y1 = top + (row + 1) * screen_height // ROWS
        for y in range(y0 + (y1 - y0) // 4, y1 - (y1 - y0) // 4):
            for x in range(x0 + (x1 - x0) // 4, x1 - (x1 - x0) // 4):
                rgb[(y * width + x) * 3:(y * width + x) * 3 + 3] = bytes(INK)
    return bytes(rgb)


def write_png(path, width, height, rgb):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    rows = b''.join(b'\x00' + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
                chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def write_ppm(path, width, height, rgb):
    with open(path, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (width, height) + rgb)


# The prompt's four characters on the screen's last used row, and two cells
# alone: as much ink as the two cells a comparison lets differ.
PROMPT = [(5, 0), (5, 1), (5, 2), (5, 3)]
TWO_CELLS = [(5, 0), (5, 1)]

# name, the reference's inked cells, the window's, extra arguments, the
# exit status, text the output must hold.
CASES = [
    ('BlankReferenceBlankWindow', [], [], [], 3, 'shows no text'),
    ('BlankReferenceWindowWithText', [], PROMPT, [], 3, 'shows no text'),
    ('InkWithinTheAllowedDifference', TWO_CELLS, TWO_CELLS, [], 3, 'shows no text'),
    ('PromptWithinALargerAllowance', PROMPT, PROMPT, ['80', '25', '4'], 3, 'shows no text'),
    ('PromptMatchesPrompt', PROMPT, PROMPT, [], 0, 'reference 4; cells that differ: 0'),
    ('PromptAgainstBlankWindow', PROMPT, [], [], 1, 'cells that differ: 4'),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for name, reference_ink, window_ink, extra, want_status, want_text in CASES:
            reference = os.path.join(folder, name + '.png')
            shot = os.path.join(folder, name + '.ppm')
            # The reference at the adapter's 640x400; the window stretched
            # to 800x600 inside a larger screenshot.
            write_png(reference, 640, 400, draw(640, 400, 0, 0, 640, 400, reference_ink))
            write_ppm(shot, 1000, 700, draw(1000, 700, 100, 50, 800, 600, window_ink))
            run = subprocess.run([sys.executable, CELLS, 'compare', shot, '100', '50', '800', '600', reference] + extra,
                                 capture_output=True, text=True)
            output = run.stdout + run.stderr
            if run.returncode != want_status or want_text not in output:
                failures += 1
                print('FAIL Cells/%s: status %d, want %d with "%s"; output:\n%s' %
                      (name, run.returncode, want_status, want_text, output))
            else:
                print('ok   Cells/%s: status %d' % (name, run.returncode))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
