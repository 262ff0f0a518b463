#!/usr/bin/env python3
"""Draws the window icon, assets/icon.png: a knight's head in navy on the brand-blue rounded
square, 128x128 8-bit RGBA with transparent corners. With --packaging it also draws the
same picture at the sizes the installed program needs: packaging/linux/icons/<N>.png for
the desktop's hicolor theme and packaging/windows/app.ico for the Windows installer.
Standard library only; run it again after changing the shapes below and commit the result."""

import os
import struct
import sys
import zlib

SIZE = 128
SAMPLES = 4  # per axis, for anti-aliased edges

BLUE = (0, 119, 255)
NAVY = (10, 16, 36)

TILE_INSET = 4
TILE_RADIUS = 26

# Head and neck, facing left, clockwise.
KNIGHT = [
    (45, 90), (47, 79), (55, 68), (49, 64), (38, 62), (31, 57), (30, 49), (36, 44),
    (44, 37), (49, 29), (54, 22), (58, 15), (63, 24), (71, 27), (82, 35), (90, 49),
    (93, 66), (89, 90),
]
COLLAR = [(40, 98), (43, 89), (91, 89), (94, 98)]
FOOT = (34, 97, 100, 108, 4)  # left, top, right, bottom, corner radius
EYE = (55, 41, 3.6)           # centre x, centre y, radius
NOSTRIL = (35.5, 51.5, 1.8)


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_polygon(x, y, points):
    inside = False
    for i, (x1, y1) in enumerate(points):
        x2, y2 = points[i - 1]
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def in_circle(x, y, circle):
    cx, cy, r = circle
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(x, y):
    """The colour at one point, or None outside the tile."""
    edge = SIZE - TILE_INSET
    if not in_rounded_rect(x, y, TILE_INSET, TILE_INSET, edge, edge, TILE_RADIUS):
        return None
    if in_circle(x, y, EYE) or in_circle(x, y, NOSTRIL):
        return BLUE
    if in_polygon(x, y, KNIGHT) or in_polygon(x, y, COLLAR) or in_rounded_rect(x, y, *FOOT):
        return NAVY
    return BLUE


def pixel(px, py, scale=1.0):
    covered = 0
    total = [0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            colour = sample((px + (sx + 0.5) / SAMPLES) * scale, (py + (sy + 0.5) / SAMPLES) * scale)
            if colour is not None:
                covered += 1
                for i in range(3):
                    total[i] += colour[i]
    if covered == 0:
        return (0, 0, 0, 0)
    # Straight (not premultiplied) alpha: average only the covered samples' colours.
    rgb = tuple(round(c / covered) for c in total)
    return rgb + (round(255 * covered / SAMPLES ** 2),)


def png(width, height, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def render(size):
    """The icon as a PNG of size x size pixels, drawn from the 128-unit shapes."""
    scale = SIZE / size
    return png(size, size, [[pixel(x, y, scale) for x in range(size)] for y in range(size)])


def ico(images):
    """A Windows .ico holding the given (size, PNG bytes) pairs as PNG entries."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(data for _, data in images)


HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 24, 32, 48, 64, 256)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "icon.png"), "wb") as f:
        f.write(render(SIZE))
    if "--packaging" not in sys.argv[1:]:
        return
    drawn = {size: render(size) for size in sorted(set(HICOLOR_SIZES) | set(ICO_SIZES))}
    icons = os.path.join(here, "..", "packaging", "linux", "icons")
    os.makedirs(icons, exist_ok=True)
    for size in HICOLOR_SIZES:
        with open(os.path.join(icons, f"{size}.png"), "wb") as f:
            f.write(drawn[size])
    windows = os.path.join(here, "..", "packaging", "windows")
    os.makedirs(windows, exist_ok=True)
    with open(os.path.join(windows, "app.ico"), "wb") as f:
        f.write(ico([(size, drawn[size]) for size in ICO_SIZES]))


if __name__ == "__main__":
    main()
