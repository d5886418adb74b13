#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws Sonoret's button pictures and its icon as PNG files (standard library only).

The button pictures are pixel drawings on a key colour: their bottom-left pixel's colour
is made transparent when the program loads them. Each is drawn at twice its size as well
("name@2x.png") for screens scaled above 100 %: the crosses are drawn anew from their
strokes, the pixel drawings refined with Scale2x, which smooths their diagonal steps
without blurring any edge. The icon is a shape drawing rendered
anew at each size, so the large sizes are not blown-up pixels; it is stored with alpha.

Run from anywhere: python3 resources/draw_pictures.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, rows, alpha):
    """rows: list of lists of (r, g, b) or (r, g, b, a) tuples."""
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw.extend(px[:4] if alpha else px[:3])

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    colour_type = 6 if alpha else 2
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def from_grid(grid, palette):
    rows = []
    width = len(grid[0])
    for line in grid:
        assert len(line) == width, line
        rows.append([palette[c] for c in line])
    return rows


GREY = (191, 191, 191)
BLACK = (0, 0, 0)
RED = (255, 0, 0)

# Open folder: chequered back, olive front flap, and an arrow bending down into it.
# "c" cells alternate yellow and white like a dithered pale yellow.
FOLDER = [
    ".........KKK.....",
    "........K...K....",
    ".............K...",
    "...........KKKKK.",
    ".KKKK.......KKK..",
    "KccccK.......K...",
    "KcccccKKKKKKK....",
    "KcccccccccccK....",
    "KccccKKKKKKKKKKKK",
    "KcccKOOOOOOOOOOK.",
    "KccKOOOOOOOOOOK..",
    "KcKOOOOOOOOOOK...",
    "KKOOOOOOOOOOK....",
    "KOOOOOOOOOOK.....",
    ".KKKKKKKKKK......",
]


def folder():
    palette = {".": GREY, "K": BLACK, "O": (128, 128, 0)}
    rows = []
    for y, line in enumerate(FOLDER):
        row = []
        for x, c in enumerate(line):
            if c == "c":
                row.append((255, 248, 0) if (x + y) % 2 == 0 else (255, 248, 255))
            else:
                row.append(palette[c])
        rows.append(row)
    return rows


# Hand-drawn crosses: each stroke two pixels thick and slightly bowed, like a pen mark.
# At scale 2 the same strokes are drawn on a grid twice as fine.
def crosses(strokes, size=19, scale=1):
    side = size * scale
    grid = [["."] * side for _ in range(side)]
    for (x0, y0), (x1, y1), bow in strokes:
        steps = 4 * side
        for i in range(steps + 1):
            t = i / steps
            # Bow sideways along the stroke's normal, most at its middle.
            nx, ny = -(y1 - y0), x1 - x0
            norm = math.hypot(nx, ny)
            off = bow * math.sin(math.pi * t)
            x = (x0 + t * (x1 - x0) + off * nx / norm) * scale
            y = (y0 + t * (y1 - y0) + off * ny / norm) * scale
            for dx in range(2 * scale):
                xi, yi = int(round(x)) + dx, int(round(y))
                if 0 <= xi < side and 0 <= yi < side:
                    grid[yi][xi] = "R"
    return ["".join(row) for row in grid]


CROSS_STROKES = [((2, 2), (15, 16), 0.8), ((16, 2), (2, 16), -1.0)]
CROSSES_STROKES = [((1, 4), (10, 14), 0.6), ((10, 3), (0, 14), -0.7),
                   ((8, 5), (17, 15), -0.6), ((17, 4), (7, 15), 0.7)]
CROSS = crosses(CROSS_STROKES)
CROSSES = crosses(CROSSES_STROKES)


def scale2x(rows):
    """Scale2x (EPX): each pixel becomes four; a corner takes a neighbour's colour where two
    neighbours meet along a diagonal, so steps become smooth and edges stay hard."""
    height, width = len(rows), len(rows[0])
    out = [[None] * (2 * width) for _ in range(2 * height)]
    for y in range(height):
        for x in range(width):
            p = rows[y][x]
            a = rows[y - 1][x] if y > 0 else p
            b = rows[y][x + 1] if x + 1 < width else p
            c = rows[y][x - 1] if x > 0 else p
            d = rows[y + 1][x] if y + 1 < height else p
            out[2 * y][2 * x] = a if c == a and c != d and a != b else p
            out[2 * y][2 * x + 1] = b if a == b and a != c and b != d else p
            out[2 * y + 1][2 * x] = c if d == c and d != b and c != a else p
            out[2 * y + 1][2 * x + 1] = d if b == d and b != a and d != c else p
    return out


# Mail: a pale cyan sheet in front of a grey envelope with a cyan flap, on pure green.
MAIL = [
    "......................",
    "......................",
    "......................",
    "......DDDDDDDDDDDDDDD.",
    "......DCGGGGGGGGGGGCD.",
    "......DGCGGGGGGGGGCGD.",
    "......DGGCCGGGGGCCGGD.",
    "......DGGGGCCCCCGGGGD.",
    "..KKKKKKKKGGCCCGGGGGD.",
    "..KPPPPPPKGGGCGGGGGGD.",
    "..KPPPPPPPKGGGGGGGGGD.",
    "..KPLLLLPPKGGGGGGGGGD.",
    "..KPPPPPPPKDDDDDDDDDD.",
    "..KPLLLLLPPK..........",
    "..KPPPPPPPPK..........",
    "..KPLLLLLLPK..........",
    "..KPPPPPPPPK..........",
    "..KPLLLLPPPK..........",
    "..KPPPPPPPPK..........",
    "..KKKKKKKKKK..........",
    "......................",
    "......................",
]


def mail():
    palette = {
        ".": (0, 255, 0),
        "D": (64, 64, 64),
        "G": (160, 160, 160),
        "C": (0, 255, 255),
        "K": (0, 0, 0),
        "P": (204, 255, 255),
        "L": (0, 128, 128),
    }
    return from_grid(MAIL, palette)


# The icon: a turquoise disc with a navy rim, a navy eighth note and two white sound
# waves. Coordinates are fractions of the picture's side.
TURQUOISE = (14, 209, 185)
NAVY = (0, 0, 128)
WHITE = (255, 255, 255)
RIM = (0, 96, 112)


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def _bezier(p0, p1, p2, steps=24):
    pts = []
    for i in range(steps + 1):
        t = i / steps
        u = 1 - t
        pts.append((u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
                    u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]))
    return pts


FLAG = _bezier((0.515, 0.20), (0.56, 0.33), (0.68, 0.40))


def icon_colour(x, y):
    """Colour at (x, y) in [0, 1]^2, or None outside the drawing."""
    r = math.hypot(x - 0.5, y - 0.5)
    if r > 0.47:
        return None
    # Note head: a tilted ellipse.
    hx, hy = x - 0.405, y - 0.70
    a = math.radians(-25)
    ex = hx * math.cos(a) - hy * math.sin(a)
    ey = hx * math.sin(a) + hy * math.cos(a)
    if (ex / 0.115) ** 2 + (ey / 0.08) ** 2 <= 1:
        return NAVY
    # Stem and flag.
    if 0.475 <= x <= 0.52 and 0.20 <= y <= 0.69:
        return NAVY
    if min(_segment_distance(x, y, *FLAG[i], *FLAG[i + 1]) for i in range(len(FLAG) - 1)) < 0.026:
        return NAVY
    # Sound waves: arcs opening to the right.
    wx, wy = x - 0.56, y - 0.52
    d = math.hypot(wx, wy)
    ang = math.degrees(math.atan2(wy, wx))
    if -42 <= ang <= 42:
        for radius in (0.20, 0.30):
            if abs(d - radius) < 0.032:
                return WHITE
    if r > 0.43:
        return RIM
    return TURQUOISE


def icon(size, samples=4):
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0]
            cover = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = icon_colour((px + (sx + 0.5) / samples) / size,
                                    (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        cover += 1
                        for i in range(3):
                            acc[i] += c[i]
            if cover == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(v / cover) for v in acc)
                           + (round(255 * cover / (samples * samples)),))
        rows.append(row)
    return rows


def write_picture(name, rows, double=None):
    """Writes the picture and its drawing at twice the size (Scale2x unless given)."""
    pictures = os.path.join(HERE, "pictures")
    double = double or scale2x(rows)
    # The ground stays the colour of the bottom-left pixel at both sizes.
    assert double[-1][0] == rows[-1][0]
    write_png(os.path.join(pictures, name + ".png"), len(rows[0]), len(rows), rows, False)
    write_png(os.path.join(pictures, name + "@2x.png"), len(double[0]), len(double), double,
              False)


def main():
    red = {".": GREY, "R": RED}
    write_picture("folder", folder())
    write_picture("cross", from_grid(CROSS, red), from_grid(crosses(CROSS_STROKES, scale=2), red))
    write_picture("crosses", from_grid(CROSSES, red),
                  from_grid(crosses(CROSSES_STROKES, scale=2), red))
    write_picture("mail", mail())
    for size in (32, 48, 64, 128):
        write_png(os.path.join(HERE, "icon", "sonoret-%d.png" % size), size, size, icon(size), True)


if __name__ == "__main__":
    main()
