#!/usr/bin/env python3
"""Runs the renderer's picture tests and checks the pictures they write.

    check_pictures.py TESTS WORKDIR

Two scenes, each 128 x 128:

- A floor on the plane z = -1 under "cubes" of a one-unit period, drawn by a GLSL
  program and seen straight down in a parallel view 4 units across, beside the
  software's colour at every pixel centre. Away from the checks' edges (half-unit
  lines) each picture is the other's negative: the text's fract of -1 is 0 (the lower
  half of the cells above the plane), the software's fraction 1 (the upper half of the
  cells below); the check whose corner is the origin, on the positive side of both
  axes, is black in the program's picture and white in the software's.
- A grey mirror on the ground, made once of an instance lifting a quad from z = -1 and
  once of a group, under a box top seen from below in it, looked at from z = 10 with a
  view of 60 degrees over a blue background. Inside the mirror half of the reflected
  blue shows (blue exceeds red by about 128) and the mirrored box darkens it; outside
  the mirror the background is pure blue.

Each picture is also saved as a PNG beside the PPM the test wrote.
"""
import math
import os
import subprocess
import sys

from PIL import Image

SIDE = 128
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def load(work, name):
    path = os.path.join(work, name + ".ppm")
    if not check(os.path.exists(path), f"{name}.ppm was not written"):
        return None
    image = Image.open(path).convert("RGB")
    image.save(os.path.join(work, name + ".png"))
    check(image.size == (SIDE, SIDE), f"{name}: size {image.size}")
    return image.load()


def mean(px, col, row):
    values = [px[c, r] for c in range(col - 1, col + 2) for r in range(row - 1, row + 2)]
    return [sum(v[k] for v in values) / len(values) for k in range(3)]


def cubes(work):
    gl, soft = load(work, "cubes_gl"), load(work, "cubes_software")
    if gl is None or soft is None:
        return
    compared = differing = 0
    for row in range(SIDE):
        for col in range(SIDE):
            x, y = -2 + 4 * (col + 0.5) / SIDE, 2 - 4 * (row + 0.5) / SIDE
            if min(abs(2 * x - round(2 * x)), abs(2 * y - round(2 * y))) < 0.05:
                continue
            compared += 1
            differing += max(abs(a - (255 - b)) for a, b in zip(gl[col, row], soft[col, row])) > 8
    check(compared > SIDE * SIDE // 2, f"cubes: only {compared} pixels away from the edges")
    check(differing == 0, f"cubes: {differing} of {compared} pixels are not the software's negative")
    # The check of (0.25, 0.25): 0.25 across and down from the middle of the picture.
    col, row = int((0.25 + 2) / 4 * SIDE), int((2 - 0.25) / 4 * SIDE)
    check(max(gl[col, row]) < 16, f"cubes: the check above the origin is {gl[col, row]}, not black")
    check(min(soft[col, row]) > 240, f"cubes: the software's check above the origin is {soft[col, row]}, not white")


def seen_at(x, y):
    half = 10 * math.tan(math.radians(30))
    return int((x / half + 1) / 2 * SIDE), int((1 - y / half) / 2 * SIDE)


def mirror(work, name):
    px = load(work, name)
    if px is None:
        return
    plain = mean(px, *seen_at(-0.5, 0.5))
    check(abs(plain[2] - plain[0] - 128) <= 4, f"{name}: the mirror shows {plain}, not half of the blue")
    box = mean(px, *seen_at(0.7, 0))
    check(max(abs(a - b) for a, b in zip(box, plain)) > 100, f"{name}: no mirrored box in the mirror ({box})")
    for x, y in ((-3, 3), (3, -3), (-1.5, 0)):
        c = mean(px, *seen_at(x, y))
        check(c[0] < 2 and c[1] < 2 and c[2] > 253, f"{name}: at ({x}, {y}) {c}, not the background")


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=CubesPicture.*:Reflections.AGroupOrAnInstance*"],
                         capture_output=True, text=True, env=env, timeout=600)
    if check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        cubes(work)
        mirror(work, "mirror_instance")
        mirror(work, "mirror_group")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
