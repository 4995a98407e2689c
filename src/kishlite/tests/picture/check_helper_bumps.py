#!/usr/bin/env python3
"""Runs the helper-bump picture test and checks the pictures it writes.

    check_helper_bumps.py TESTS WORKDIR

The test shades a white plane over two periods of (s, t) (256 pixels, s across, t
down) under a light grazing it from the left: without a bump, through "wrapped
checker" (amplitude 0.5, fuzz 0.2), through it with amplitude 0 and through "wrapped
s stripe". Levels are decoded from the display encoding (gamma 2.2) before they are
compared. The checker must change the light near the square edges (s or t a multiple
of 0.5) and leave it inside the squares; the stripes must change it only near their
edges (the fraction of s near 0, 0.1, 0.2 and 0.3), the same down every column; the
amplitude-0 picture must be the plane's.
"""
import os
import subprocess
import sys

from PIL import Image

SIDE = 256
PER_PIXEL = 2.0 / SIDE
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


def edge_distance(v, period):
    f = v % period
    return min(f, period - f)


def mean(values):
    values = list(values)
    return sum(values) / max(1, len(values))


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=HelperBumpPicture.*"], capture_output=True, text=True, env=env,
                         timeout=600)
    if not check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        return
    flat = levels(os.path.join(work, "bump_flat.ppm"))
    checker = levels(os.path.join(work, "bump_checker.ppm"))
    zero = levels(os.path.join(work, "bump_checker_zero.ppm"))
    stripes = levels(os.path.join(work, "bump_s_stripe.ppm"))
    check(max(abs(a - b) for a, b in zip(zero, flat)) == 0, "amplitude 0 differs from the plane without a bump")

    # The checker: squares of 0.5, edges blended over 0.05 on each side.
    near, inside = [], []
    for y in range(SIDE):
        for x in range(SIDE):
            d = min(edge_distance(coordinate(x), 0.5), edge_distance(coordinate(y), 0.5))
            change = abs(checker[y * SIDE + x] - flat[y * SIDE + x])
            if d < 0.03:
                near.append(change)
            elif d > 0.07:
                inside.append(change)
    check(mean(inside) < 1e-4, f"the checker changes the light inside the squares by {mean(inside):.5f}")
    check(mean(near) > 0.01, f"the checker changes the light along the edges by only {mean(near):.5f}")

    # The stripes: rising over [0, 0.1] and falling over [0.2, 0.3] of each unit of s.
    rows = [stripes[y * SIDE:(y + 1) * SIDE] for y in range(SIDE)]
    spread = max(max(abs(rows[y][x] - rows[0][x]) for y in range(SIDE)) for x in range(SIDE))
    check(spread < 1e-6, f"the stripes' light changes down a column by {spread:.6f}")
    banded, level = [], []
    for x in range(SIDE):
        f = coordinate(x) % 1.0
        change = abs(rows[0][x] - flat[x])
        if 0.02 < f < 0.08 or 0.22 < f < 0.28:
            banded.append(change)
        elif 0.12 < f < 0.18 or 0.33 < f < 0.97:
            level.append(change)
    check(mean(level) < 1e-4, f"the stripes change the light between their edges by {mean(level):.5f}")
    check(min(banded) > 0.005, f"a stripe edge leaves the light almost as it is ({min(banded):.5f})")


if __name__ == "__main__":
    main()
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)
