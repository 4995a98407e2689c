#!/usr/bin/env python3
"""Runs the pattern-bump picture test and checks the pictures it writes.

    check_pattern_bumps.py TESTS WORKDIR

The test shades a white plane over two units of (s, t) (256 pixels, s across, t
down) under a light grazing it from the left, without a bump and through "wrapped
brick bonds", "wrapped roof tiles" (rows of 0.55 along t) and "wrapped height map" of
a grey ramp rising along s over each unit. Levels are decoded from the display
encoding (gamma 2.2) before they are compared. The bonds must change the light along
the joints and leave most of each brick as it is; the roof tiles must change it
across the exposed end of every row more than inside the rows; the height map must
change it the same way down every column, brighter on the ramp's slope (tilted
towards the light) and darker at its edge (s = 1), where it falls back. With
amplitude 0 the brick bonds and the height map give the plane's picture.
"""
import os
import subprocess
import sys

from PIL import Image

SIDE = 256
PER_PIXEL = 2.0 / SIDE
ROW = 0.55              # the roof's row pitch: (thickness 0.1 + length 1) x scale 0.5
EXPOSED = 0.1 / 1.1     # the share of a row its exposed end takes
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def linear(v):
    return (v / 255.0) ** 2.2


def levels(path):
    image = Image.open(path).convert("RGB")
    return [sum(linear(c) for c in px) / 3 for px in image.getdata()]


def coordinate(i):
    return (i + 0.5) * PER_PIXEL


def mean(values):
    values = list(values)
    return sum(values) / max(1, len(values))


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=PatternBumpPicture.*"], capture_output=True, text=True, env=env,
                         timeout=600)
    if not check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        return
    picture = {name: levels(os.path.join(work, f"pattern_{name}.ppm"))
               for name in ("flat", "brick_bonds", "brick_bonds_zero", "roof_tiles", "height_map", "height_map_zero")}
    flat = picture["flat"]
    for name in ("brick_bonds_zero", "height_map_zero"):
        check(max(abs(a - b) for a, b in zip(picture[name], flat)) == 0, f"{name} differs from the plane")

    def change(name, x, y):
        return abs(picture[name][y * SIDE + x] - flat[y * SIDE + x])

    # Brick bonds: relief along the joints only.
    changed = mean(change("brick_bonds", x, y) > 1e-3 for y in range(SIDE) for x in range(SIDE))
    check(0.03 < changed < 0.5, f"the brick bonds change the light at {changed:.1%} of the pixels")

    # Roof tiles: every row's exposed end shows.
    ends, inside = [], []
    for y in range(SIDE):
        f = (coordinate(y) % ROW) / ROW
        row = [change("roof_tiles", x, y) for x in range(SIDE)]
        if 1 - EXPOSED + 0.02 < f < 0.98:
            ends.append(mean(row))
        elif 0.1 < f < 0.8:
            inside.append(mean(row))
    check(min(ends) > 2 * max(inside), f"a row's end ({min(ends):.5f}) shows no more than its inside "
                                       f"({max(inside):.5f})")

    # Height map of the ramp: alike down every column, lit on the slope, dark where the ramp falls back.
    rows = [[change("height_map", x, y) for x in range(SIDE)] for y in range(SIDE)]
    spread = max(max(abs(rows[y][x] - rows[0][x]) for y in range(SIDE)) for x in range(SIDE))
    check(spread < 1e-6, f"the height map's light changes down a column by {spread:.6f}")
    lit = picture["height_map"][:SIDE]
    middle = mean(lit[x] - flat[x] for x in range(SIDE) if 0.2 < coordinate(x) % 1.0 < 0.8)
    edge = min(lit[x] - flat[x] for x in range(SIDE) if abs(coordinate(x) - 1.0) < 0.02)
    check(middle > 0.01, f"the ramp's slope, tilted towards the light, leaves it almost as it is ({middle:.5f})")
    check(edge < -0.01, f"the ramp's edge, tilted away from the light, does not darken the plane ({edge:.5f})")


if __name__ == "__main__":
    main()
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)
