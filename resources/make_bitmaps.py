#!/usr/bin/env python3
"""Draws the two About-box bitmaps as Windows BMP files.

logo.bmp   (id 101): 160 x 90, 8 bits per pixel: "Lustrado" on an arc over a
                     multicoloured eye.
emblem.bmp (id 102): 100 x 100, 4 bits per pixel: a circular emblem.

Usage: make_bitmaps.py OUTPUT_DIR
"""
import math
import os
import struct
import sys

# 5 x 7 glyphs for the letters of the name, one string per row, '#' = ink.
GLYPHS = {
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "u": [".....", ".....", "#...#", "#...#", "#...#", "#..##", ".##.#"],
    "s": [".....", ".....", ".####", "#....", ".###.", "....#", "####."],
    "t": [".#...", ".#...", "####.", ".#...", ".#...", ".#..#", "..##."],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "d": ["....#", "....#", ".##.#", "#..##", "#...#", "#...#", ".####"],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
}


def write_bmp(path, width, height, bits, palette, pixels):
    """pixels[y][x] are palette indices, y = 0 at the top."""
    row_bits = width * bits
    stride = ((row_bits + 31) // 32) * 4
    rows = []
    for y in range(height - 1, -1, -1):  # bottom-up
        row = bytearray(stride)
        for x in range(width):
            v = pixels[y][x]
            if bits == 8:
                row[x] = v
            else:  # 4 bits, high nibble first
                if x % 2 == 0:
                    row[x // 2] |= v << 4
                else:
                    row[x // 2] |= v
        rows.append(bytes(row))
    colours = len(palette)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, stride * height, 2835, 2835, colours, 0)
    offset = 14 + len(info) + len(pal)
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(header + info + pal + data)


def hue_rgb(h):
    """A saturated colour for a hue in [0, 1)."""
    h6 = (h % 1.0) * 6.0
    i = int(h6)
    f = h6 - i
    q, t = 1.0 - f, f
    r, g, b = [(1, t, 0), (q, 1, 0), (0, 1, t), (0, q, 1), (t, 0, 1), (1, 0, q)][i]
    return (int(r * 255 + 0.5), int(g * 255 + 0.5), int(b * 255 + 0.5))


def logo(path):
    w, h = 160, 90
    # Palette: 0 white, 1 near black, 2 eye white, 3 pupil, 4..195 the iris
    # hues, 196..255 greys for the outline shading.
    palette = [(255, 255, 255), (30, 30, 46), (250, 248, 240), (12, 12, 20)]
    hues = 192
    for i in range(hues):
        palette.append(hue_rgb(i / hues))
    for i in range(256 - len(palette)):
        v = 80 + i * 2
        palette.append((v, v, v + 10 if v + 10 < 256 else 255))
    px = [[0] * w for _ in range(h)]

    cx, cy = 80.0, 60.0
    # The eye: an almond bounded by two circular arcs.
    half_w, half_h = 36.0, 18.0
    radius = (half_w * half_w + half_h * half_h) / (2 * half_h)
    for y in range(h):
        for x in range(w):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            upper = math.hypot(dx, dy - (radius - half_h))
            lower = math.hypot(dx, dy + (radius - half_h))
            inside = upper <= radius and lower <= radius
            edge = inside and (upper > radius - 1.6 or lower > radius - 1.6)
            if edge:
                px[y][x] = 1
            elif inside:
                d = math.hypot(dx, dy)
                if d < 5.0:
                    px[y][x] = 3
                elif d < 15.0:
                    angle = (math.atan2(dy, dx) / (2 * math.pi)) % 1.0
                    px[y][x] = 4 + int(angle * hues) % hues
                elif d < 16.2:
                    px[y][x] = 1
                else:
                    px[y][x] = 2
    # A highlight on the pupil.
    for y in range(55, 58):
        for x in range(83, 86):
            px[y][x] = 0

    # The name on an arc over the eye, letters upright, scaled 2x.
    name = "Lustrado"
    scale = 2
    arc_rx, arc_ry = 60.0, 42.0
    first, last = math.radians(150), math.radians(30)
    for i, ch in enumerate(name):
        a = first + (last - first) * i / (len(name) - 1)
        lx = cx + arc_rx * math.cos(a)
        ly = cy - arc_ry * math.sin(a)
        x0 = int(round(lx - 5 * scale / 2))
        y0 = int(round(ly - 7 * scale / 2))
        colour = 4 + int(i / len(name) * hues) % hues
        for gy, row in enumerate(GLYPHS[ch]):
            for gx, c in enumerate(row):
                if c != "#":
                    continue
                for sy in range(scale):
                    for sx in range(scale):
                        x, y = x0 + gx * scale + sx, y0 + gy * scale + sy
                        if 0 <= x < w and 0 <= y < h:
                            px[y][x] = colour
    write_bmp(path, w, h, 8, palette, px)


def emblem(path):
    w = h = 100
    palette = [
        (255, 255, 255), (0, 0, 0), (32, 48, 96), (64, 96, 160),
        (120, 160, 220), (200, 220, 245), (240, 180, 40), (250, 220, 120),
        (160, 40, 40), (220, 90, 60), (40, 120, 80), (90, 180, 120),
        (128, 128, 128), (192, 192, 192), (96, 64, 128), (160, 120, 200),
    ]
    px = [[0] * w for _ in range(h)]
    c = 49.5
    for y in range(h):
        for x in range(w):
            dx, dy = x - c, y - c
            r = math.hypot(dx, dy)
            a = (math.atan2(dy, dx) / (2 * math.pi)) % 1.0
            if r > 49:
                v = 0
            elif r > 46:
                v = 2
            elif r > 43:
                v = 6
            elif r > 40:
                v = 2
            elif r > 18:
                # Twelve rays in alternating blues, a warm ring between.
                v = 3 if int(a * 12) % 2 == 0 else 4
                if 28 < r < 31:
                    v = 7
            elif r > 15:
                v = 6
            else:
                v = 5
            px[y][x] = v
    # A bold "L" in the centre.
    for y in range(40, 60):
        for x in range(43, 48):
            px[y][x] = 2
    for y in range(55, 60):
        for x in range(43, 58):
            px[y][x] = 2
    write_bmp(path, w, h, 4, palette, px)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    logo(os.path.join(out, "logo.bmp"))
    emblem(os.path.join(out, "emblem.bmp"))


if __name__ == "__main__":
    main()
