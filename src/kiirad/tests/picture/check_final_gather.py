#!/usr/bin/env python3
"""Renders a floor under a square emitter with and without final gathering and checks
the pictures.

    check_final_gather.py KIIRAD_TESTS WORKDIR

The test program's picture test writes two 96 x 96 views of the floor from above: by
the full ray tracer alone (the floor's top faces away from the only light, so it is
black) and by the "final gather" style over it, where the floor shows the light the
emitter above its middle reflects down. Final gathering's picture is checked against
the form factor of a point to a parallel square (the emitter, side 4, 2 above the
floor, the view 20 across): its brightness follows the form factor's shape from the
middle outwards, the same in the four quadrants. Any failed check exits 1; the
pictures stay for a look.
"""
import math
import os
import subprocess
import sys

from PIL import Image

SIZE = 96
VIEW = 20.0        # world units across the view
HALF, HEIGHT = 2.0, 2.0

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def corner(a, b):
    sa, sb = math.sqrt(1 + a * a), math.sqrt(1 + b * b)
    return (a / sa * math.atan(b / sa) + b / sb * math.atan(a / sb)) / (2 * math.pi)


def form_factor(px, py):
    f = lambda x, y: corner((x - px) / HEIGHT, (y - py) / HEIGHT)
    return f(HALF, HALF) - f(-HALF, HALF) - f(HALF, -HALF) + f(-HALF, -HALF)


def world(i):
    """The world coordinate of pixel column (or row) i's middle."""
    return (i + 0.5) / SIZE * VIEW - VIEW / 2


def luminance(p):
    return (p[0] + p[1] + p[2]) / 3.0


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=FinalGatherRenderTest.PicturesOfTheFloorWithAndWithoutFinalGather"],
                         capture_output=True, text=True, env=env, timeout=900)
    if not check(run.returncode == 0, f"the picture test failed:\n{run.stdout[-3000:]}{run.stderr[-3000:]}"):
        print("\n".join("FAIL: " + f for f in failures))
        return 1
    plain = Image.open(os.path.join(work, "final-gather-plain.ppm")).convert("RGB")
    gathered = Image.open(os.path.join(work, "final-gather.ppm")).convert("RGB")
    check(plain.size == (SIZE, SIZE) and gathered.size == (SIZE, SIZE), f"sizes {plain.size} {gathered.size}")
    check(plain.getextrema() == ((0, 0), (0, 0), (0, 0)), "the floor is lit without final gathering")

    # The light is grey (a white emitter lit by a white light).
    middle = gathered.getpixel((SIZE // 2, SIZE // 2))
    check(max(middle) - min(middle) <= 2 and min(middle) > 40, f"the middle is not a bright grey: {middle}")

    # Brightness against the form factor, scaled at the middle: every pixel within a
    # sampling error of 6 percent of the middle's light (and a level of 8-bit rounding).
    scale = luminance(middle) / form_factor(world(SIZE // 2), world(SIZE // 2))
    worst, where = 0.0, None
    for y in range(SIZE):
        for x in range(SIZE):
            # The view's y axis points up the picture.
            expected = scale * form_factor(world(x), -world(y))
            d = abs(luminance(gathered.getpixel((x, y))) - min(expected, 255))
            if d > worst:
                worst, where = d, (x, y)
    check(worst <= 0.06 * luminance(middle) + 1.5, f"brightness departs from the form factor by {worst:.1f} at {where}")

    # The four quadrants alike.
    for x, y in ((20, 30), (40, 45), (10, 10)):
        values = [luminance(gathered.getpixel(p)) for p in ((x, y), (SIZE - 1 - x, y), (x, SIZE - 1 - y),
                                                             (SIZE - 1 - x, SIZE - 1 - y))]
        check(max(values) - min(values) <= 0.06 * luminance(middle) + 2, f"quadrants differ near {(x, y)}: {values}")

    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    for name in ("final-gather-plain.ppm", "final-gather.ppm"):
        os.remove(os.path.join(work, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
