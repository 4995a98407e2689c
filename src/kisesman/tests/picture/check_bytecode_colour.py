#!/usr/bin/env python3
"""Runs the bytecode colour picture test and checks the two pictures it writes.

    check_bytecode_colour.py TESTS WORKDIR

Both pictures are 64 x 64: a "plastic" box seen from above and to its right, its face
towards the eye over x 14 to 37 and rows 28 to 38, before a grey "matte" wall. In bytecode_colour.ppm the box's colour shader is the
compiled one read from a plug-in file, in plain_colour.ppm the native "plain" of the
same orange. The two must agree pixel for pixel (one level of rounding allowed); the
box must show its orange (red over green over blue, not the shader's default white),
its right side darker than its face, and the wall must be grey and lit.
"""
import os
import subprocess
import sys

from PIL import Image

SIDE = 64
BOX = [(x, y) for x in range(16, 36) for y in range(29, 38)]
SIDE_FACE = [(x, y) for x in range(39, 41) for y in range(28, 38)]
WALL = [(x, y) for x in range(2, 62) for y in range(2, 20)]
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def mean(px, points):
    return [sum(px[p][k] for p in points) / len(points) for k in range(3)]


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=BytecodeColourPicture.*"], capture_output=True, text=True,
                         env=env, timeout=600)
    if not check(run.returncode == 0, "the picture test failed:\n" + run.stdout[-2000:]):
        return finish()
    pictures = {}
    for name in ("bytecode_colour", "plain_colour"):
        image = Image.open(os.path.join(work, name + ".ppm")).convert("RGB")
        check(image.size == (SIDE, SIDE), f"{name}: size {image.size}")
        pictures[name] = image
    if failures:
        return finish()
    compiled, native = pictures["bytecode_colour"].load(), pictures["plain_colour"].load()
    worst = max(abs(compiled[x, y][k] - native[x, y][k]) for x in range(SIDE) for y in range(SIDE) for k in range(3))
    check(worst <= 1, f"the pictures differ by up to {worst} levels")
    r, g, b = mean(compiled, BOX)
    check(r > g + 30 and g > b + 20, f"box not orange: {r:.1f} {g:.1f} {b:.1f}")
    side = mean(compiled, SIDE_FACE)
    check(side[0] < 0.8 * r and side[0] > side[2], f"the box's side not a darker orange: {side}")
    wr, wg, wb = mean(compiled, WALL)
    check(wg > 40, f"wall not lit: {wg:.1f}")
    check(max(wr, wg, wb) - min(wr, wg, wb) < 4, f"wall not grey: {wr:.1f} {wg:.1f} {wb:.1f}")
    return finish()


def finish():
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
