#!/usr/bin/env python3
"""Makes the built-in skin-colour likelihood table (resource MPRO #1).

16 levels per channel, 4096 bytes, red slowest and blue fastest; each byte a
likelihood from 0 to 100.

The model: for every red level, skin is a lopsided Gaussian in the plane of
the ratios green / red and blue / red around the level's most likely colour.
It reaches far along the locus on which skin pales (green rising, blue rising
half as fast), little towards deeper colours and little across the locus;
near-neutral colours and green above red are pushed down. The spread widens
with brightness. Each red level keeps its most likely cells, scaled to the
level's largest likelihood; one width factor is chosen for the number of
strong cells, and a few anchor cells are set. The script checks the shape
the module is tuned for before it writes anything.

Usage: make_skin_table.py OUTPUT.bin
"""
import math
import sys

LEVELS = 16
WIDTH = 256 // LEVELS

# Per red level: non-zero cells, largest value, green and blue level of the
# first cell holding it (the centre of the density in that level).
ROWS = [
    (0, 0, None),
    (6, 4, (0, 0)),
    (16, 10, (0, 0)),
    (23, 25, (1, 0)),
    (35, 35, (2, 1)),
    (49, 48, (3, 3)),
    (75, 54, (4, 5)),
    (78, 69, (4, 4)),
    (87, 82, (5, 5)),
    (95, 81, (6, 6)),
    (104, 82, (6, 6)),
    (111, 81, (7, 7)),
    (121, 84, (8, 7)),
    (133, 79, (7, 8)),
    (137, 85, (8, 9)),
    (141, 97, (9, 11)),
]

# Cells whose values are fixed: (red, green, blue) level -> value.
ANCHORS = {
    (15, 15, 15): 3,   # white
    (8, 8, 8): 4,      # mid grey
    (12, 7, 6): 82,    # (200, 120, 100)
    (13, 9, 7): 59,    # (210, 150, 120)
    (14, 12, 11): 36,  # (233, 200, 181)
}

SPREAD_PALER, SPREAD_DEEPER = 0.45, 0.12
SPREAD_BLUER, SPREAD_YELLOWER = 0.15, 0.07
GREY_START, GREY_WIDTH = 0.72, 0.07
GREEN_PENALTY = 40.0
PLATEAU, SLOPE = 1.0, 0.05

STRONG = 50          # a "strong" cell holds at least this
STRONG_CELLS = 226   # how many strong cells the table has
NONZERO_CELLS = 1211
GREEN_ABOVE_RED_SHARE = 0.02


def index(r, g, b):
    return (r << 8) | (g << 4) | b


def centre(level):
    return level * WIDTH + WIDTH / 2.0


def density(r, g, b, peak, width):
    """Relative likelihood of cell (r, g, b) in its red level, 1 at the peak."""
    red = centre(r)
    u, v = centre(g) / red, centre(b) / red
    u0, v0 = centre(peak[0]) / red, centre(peak[1]) / red
    y = r / (LEVELS - 1.0)
    du, dv = u - u0, v - v0
    # Skin pales along a locus on which blue rises half as fast as green;
    # it spreads far along it towards the pale side, little towards the
    # deep side, and little across it (yellower hair and wood, pinker paint).
    along = (2.0 * du + dv) / math.sqrt(5.0)
    across = (2.0 * dv - du) / math.sqrt(5.0)
    scale = width * (0.6 + 0.4 * y)
    sa = (SPREAD_PALER if along > 0 else SPREAD_DEEPER) * scale
    sc = (SPREAD_BLUER if across > 0 else SPREAD_YELLOWER) * scale
    q = (along / sa) ** 2 + (across / sc) ** 2
    # Skin colours all about equally likely (a flat top, gently sloped), so
    # that shading inside a face hardly changes its likelihood.
    q = max(0.0, math.sqrt(q) - PLATEAU) ** 2 + SLOPE * q
    # Near-neutral colours (green and blue close to red) are walls and
    # paper, not skin; green above red hardly ever is.
    grey = max(0.0, min(u, v) - GREY_START) / GREY_WIDTH
    return math.exp(-0.5 * q - grey * grey - GREEN_PENALTY * max(0.0, u - 1.0))


def build(width):
    table = [0] * (LEVELS ** 3)
    for r, (count, largest, peak) in enumerate(ROWS):
        if count == 0:
            continue
        cells = [(density(r, g, b, peak, width), g, b) for g in range(LEVELS) for b in range(LEVELS)]
        forced = [(g, b) for (ar, g, b) in ANCHORS if ar == r]
        cells.sort(key=lambda c: (-c[0], c[1], c[2]))
        chosen = [(g, b) for _, g, b in cells if (g, b) not in forced][: count - len(forced)]
        chosen += forced
        dens = {(g, b): d for d, g, b in cells}
        for g, b in chosen:
            value = int(largest * dens[(g, b)] + 0.5)
            table[index(r, g, b)] = max(1, min(value, largest - 1))
        table[index(r, *peak)] = largest
        for (ar, g, b), value in ANCHORS.items():
            if ar == r:
                table[index(r, g, b)] = value
    return table


def strong_count(table):
    return sum(1 for v in table if v >= STRONG)


def adjust_strong(table):
    """Moves cells across the strong boundary until the count is exact,
    touching the cells nearest to it first."""
    fixed = {index(*a) for a in ANCHORS} | {index(r, *row[2]) for r, row in enumerate(ROWS) if row[2]}
    while strong_count(table) != STRONG_CELLS:
        raise_count = strong_count(table) < STRONG_CELLS
        if raise_count:
            pool = [i for i, v in enumerate(table) if 0 < v < STRONG and i not in fixed and ROWS[i >> 8][1] > STRONG]
            i = max(pool, key=lambda k: (table[k], -k))
            table[i] = STRONG
        else:
            pool = [i for i, v in enumerate(table) if v >= STRONG and i not in fixed]
            i = min(pool, key=lambda k: (table[k], k))
            table[i] = STRONG - 1


def check(table):
    """The shape the module is tuned for; a list of what differs."""
    faults = []
    if len(table) != 4096:
        faults.append("size %d" % len(table))
    if any(v < 0 or v > 100 for v in table):
        faults.append("a value outside 0..100")
    nonzero = sum(1 for v in table if v)
    if nonzero != NONZERO_CELLS:
        faults.append("%d non-zero cells" % nonzero)
    if max(table) != 97 or table.index(97) != index(15, 9, 11):
        faults.append("largest value %d" % max(table))
    if strong_count(table) != STRONG_CELLS:
        faults.append("%d strong cells" % strong_count(table))
    total = sum(table)
    above = sum(table[index(r, g, b)] for r in range(16) for g in range(16) for b in range(16) if r < g)
    if not above < GREEN_ABOVE_RED_SHARE * total:
        faults.append("green-above-red share %.4f" % (above / total))
    if table[0] != 0:
        faults.append("black cell")
    for cell, value in ANCHORS.items():
        if table[index(*cell)] != value:
            faults.append("cell %s holds %d" % (cell, table[index(*cell)]))
    for r, (count, largest, peak) in enumerate(ROWS):
        row = table[r << 8:(r + 1) << 8]
        if sum(1 for v in row if v) != count or max(row) != largest:
            faults.append("red level %d" % r)
        elif peak is not None and row.index(largest) != (peak[0] << 4 | peak[1]):
            faults.append("red level %d peak" % r)
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    # The width that comes nearest the number of strong cells, then the few
    # cells nearest the boundary moved across it.
    best = min((abs(strong_count(build(w / 100.0)) - STRONG_CELLS), w) for w in range(100, 250))[1]
    table = build(best / 100.0)
    adjust_strong(table)
    faults = check(table)
    if faults:
        sys.exit("skin table: " + "; ".join(faults))
    with open(sys.argv[1], "wb") as out:
        out.write(bytes(table))


if __name__ == "__main__":
    main()
