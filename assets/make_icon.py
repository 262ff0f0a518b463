#!/usr/bin/env python3
"""Draws the window icon, assets/icon.png: a knight's head in navy on the brand-blue rounded
square, 128x128 8-bit RGBA with transparent corners. Standard library only; run it again
after changing the shapes below and commit the result."""

import os
import struct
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


def pixel(px, py):
    covered = 0
    total = [0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            colour = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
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


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icon.png")
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
