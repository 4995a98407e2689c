#!/usr/bin/env python3
"""Runs the icon picture test and checks the material icon it writes.

    check_material_icon.py TESTS WORKDIR

The icon is 48 x 48: a red "plastic" material on the sample sphere in the material
room. Levels are decoded from the display encoding (gamma 2.2) before they are
compared. The icon must not be one flat colour, and its middle, on the sphere, must
be red-dominant. The icon is also saved as a PNG beside the PPM the test wrote.
"""
import os
import subprocess
import sys

from PIL import Image

SIDE = 48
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
    run = subprocess.run([tests, "--gtest_filter=IconPicture.*"], capture_output=True, text=True, env=env,
                         timeout=600)
    if not check(run.returncode == 0, "the icon test failed:\n" + run.stdout[-2000:]):
        return finish()
    image = Image.open(os.path.join(work, "material_icon.ppm")).convert("RGB")
    image.save(os.path.join(work, "material_icon.png"))
    check(image.size == (SIDE, SIDE), f"size {image.size}")
    px = image.load()
    everything = [px[x, y] for x in range(image.size[0]) for y in range(image.size[1])]
    check(len(set(everything)) > 16, f"nearly uniform: {len(set(everything))} colours")
    middle = [px[x, y] for x in range(20, 28) for y in range(20, 28)]
    r, g, b = mean_rgb(middle)
    check(r > 3 * g and r > 3 * b and r > 0.01, f"middle not red-dominant: {r:.4f} {g:.4f} {b:.4f}")
    return finish()


def finish():
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
