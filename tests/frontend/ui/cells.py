#!/usr/bin/env python3
"""Compares the colour layout of a text screen in two pictures.

The window draws text cells with a host font and stretches them; the headless
runner draws the adapter's own glyphs. Glyph pixels differ, so each picture is
cut into the text grid and every cell reduced to its colours: the background
(the cell's commonest colour) and the ink (the next commonest, when the cell
has any). Two screens match when those agree cell for cell, up to a few
cells (the blinking cursor).

A reference that shows no text proves nothing: a blank window, or one
stopped on any screen of the same colour, would match it. So a reference
whose inked cells are no more than the cells allowed to differ is refused.

    cells.py compare SHOT.ppm X Y W H REFERENCE.png [COLUMNS ROWS MAX_MISMATCHES]

Exit status 0 when the layouts match, 1 when they do not, 2 on bad input,
3 when the reference shows no text (waiting for the window cannot help).
"""
import struct
import sys
import zlib

# The 16 colours of the text palette; every pixel is taken as the nearest.
PALETTE = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]


class Picture:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]


def read_ppm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b'P6' or int(fields[3]) not in (255, 65535):
        raise ValueError(path + ': not a P6 picture of 8 or 16 bits')
    width, height = int(fields[1]), int(fields[2])
    samples = data[pos + 1:]
    if int(fields[3]) == 65535:
        samples = samples[0::2]  # the high byte of each big-endian sample
    return Picture(width, height, samples[:width * height * 3])


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError(path + ': not a PNG file')
    pos, idat, header = 8, b'', None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(path + ': only 8-bit RGB or RGBA pictures are read')
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + predictor) & 255
        rows.append(line)
        previous = line
    rgb = bytearray()
    for line in rows:
        if bpp == 3:
            rgb += line
        else:
            for x in range(width):
                rgb += line[x * 4:x * 4 + 3]
    return Picture(width, height, bytes(rgb))


def nearest(colour, cache={}):
    if colour not in cache:
        cache[colour] = min(range(16), key=lambda i: sum((a - b) ** 2 for a, b in zip(colour, PALETTE[i])))
    return cache[colour]


def layout(picture, left, top, width, height, columns, rows):
    """Each cell's (background, ink); ink is None for a blank cell."""
    cells = []
    for row in range(rows):
        y0, y1 = top + row * height // rows, top + (row + 1) * height // rows
        for column in range(columns):
            x0, x1 = left + column * width // columns, left + (column + 1) * width // columns
            counts = {}
            # The outermost pixel of each side belongs as much to the
            # neighbour once the picture is stretched.
            for y in range(y0 + 1, y1 - 1):
                for x in range(x0 + 1, x1 - 1):
                    index = nearest(picture.pixel(x, y))
                    counts[index] = counts.get(index, 0) + 1
            ranked = sorted(counts.items(), key=lambda item: -item[1])
            background = ranked[0][0] if ranked else 0
            ink = ranked[1][0] if len(ranked) > 1 and ranked[1][1] >= 2 else None
            cells.append((background, ink))
    return cells


def show(cells, columns):
    lines = []
    for start in range(0, len(cells), columns):
        lines.append(''.join('.' if ink is None else '#' for _, ink in cells[start:start + columns]).rstrip('.'))
    return '\n'.join(lines).rstrip('\n')


def main(argv):
    if len(argv) < 8 or argv[1] != 'compare':
        sys.stderr.write(__doc__)
        return 2
    shot = read_ppm(argv[2])
    x, y, w, h = (int(v) for v in argv[3:7])
    reference = read_png(argv[7])
    columns = int(argv[8]) if len(argv) > 8 else 80
    rows = int(argv[9]) if len(argv) > 9 else 25
    allowed = int(argv[10]) if len(argv) > 10 else 2
    if w <= 0 or h <= 0 or x < 0 or y < 0 or x + w > shot.width or y + h > shot.height:
        sys.stderr.write('the screen rectangle lies outside the screenshot\n')
        return 2
    expected = layout(reference, 0, 0, reference.width, reference.height, columns, rows)
    inked = sum(1 for _, ink in expected if ink is not None)
    if inked <= allowed:
        print('the reference %s shows no text: %d cells with ink, no more than the %d allowed to differ, '
              'so a blank window would match it' % (argv[7], inked, allowed))
        return 3
    window = layout(shot, x, y, w, h, columns, rows)
    mismatches = [i for i, (a, b) in enumerate(zip(window, expected)) if a != b]
    print('cells with ink: window %d, reference %d; cells that differ: %d' %
          (sum(1 for _, ink in window if ink is not None), inked, len(mismatches)))
    if len(mismatches) > allowed:
        print('window:\n' + show(window, columns))
        print('reference:\n' + show(expected, columns))
        for i in mismatches[:10]:
            print('cell row %d column %d: window %s, reference %s' % (i // columns, i % columns, window[i], expected[i]))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
