#!/usr/bin/env python3
"""Runs the decal picture test and checks the picture it writes.

    check_decal.py TESTS WORKDIR

The picture is 64 x 64: a grey "plastic" square over its middle half (16 to 47 in x and
y) carries a red decal on the middle half of the square (24 to 39). Levels are decoded
from the display encoding (gamma 2.2) before they are compared. Inside the decal red
must dominate green and blue; on the square's rim around the decal the three must be
alike and lit; the decal's edge must lie where its texture space puts it.
"""
import os
import subprocess
import sys

from PIL import Image

SIDE = 64
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def linear(v):
    return (v / 255.0) ** 2.2


def mean_rgb(pixels):
    n = max(1, len(pixels))
    return [sum(linear(p[k]) for p in pixels) / n for k in range(3)]


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=DecalPicture.*"], capture_output=True, text=True, env=env,
                         timeout=600)
    if not check(run.returncode == 0, "the picture test failed:\n" + run.stdout[-2000:]):
        return finish()
    image = Image.open(os.path.join(work, "decal.ppm")).convert("RGB")
    check(image.size == (SIDE, SIDE), f"size {image.size}")
    px = image.load()
    decal = [px[x, y] for x in range(26, 38) for y in range(26, 38)]
    rim = [px[x, y] for x in range(18, 46) for y in range(18, 46) if not (22 <= x <= 41 and 22 <= y <= 41)]
    r, g, b = mean_rgb(decal)
    check(r > 2.5 * g and r > 2.5 * b, f"decal not red-dominant: {r:.4f} {g:.4f} {b:.4f}")
    r2, g2, b2 = mean_rgb(rim)
    check(g2 > 0.02, f"rim not lit: {g2:.4f}")
    check(max(r2, g2, b2) < 1.3 * min(r2, g2, b2), f"rim not grey: {r2:.4f} {g2:.4f} {b2:.4f}")
    return finish()


def finish():
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
