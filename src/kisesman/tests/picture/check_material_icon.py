#!/usr/bin/env python3
"""Runs the icon picture test and checks the material icon it writes.

    check_material_icon.py TESTS WORKDIR

Two icons of a red "plastic" material, 48 x 48: on the sample sphere in the
thumbnails' material room, and on the sphere over the checkered base of the material
part's own scene. Levels are decoded from the display encoding (gamma 2.2) before
they are compared. Neither icon may be one flat colour, and the middle of each, on
the sphere, must be red-dominant; the checkered base below the sphere must hold both
dark and light checks. Each icon is also saved as a PNG beside the PPM the test wrote.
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
    for name in ("material_icon", "material_scene_icon"):
        px = look_at(work, name)
        if px is None:
            continue
        if name == "material_scene_icon":
            base = [sum(linear(v) for v in px[x, y]) / 3 for x in range(SIDE) for y in range(42, SIDE)]
            check(max(base) > 4 * max(min(base), 0.002), f"{name}: no checks on the base: {min(base):.4f} {max(base):.4f}")
    return finish()


def look_at(work, name):
    """The icon's pixels after the checks every icon passes; None when it is missing."""
    path = os.path.join(work, name + ".ppm")
    if not check(os.path.exists(path), f"{name}: not written"):
        return None
    image = Image.open(path).convert("RGB")
    image.save(os.path.join(work, name + ".png"))
    check(image.size == (SIDE, SIDE), f"{name}: size {image.size}")
    px = image.load()
    everything = [px[x, y] for x in range(image.size[0]) for y in range(image.size[1])]
    check(len(set(everything)) > 16, f"{name}: nearly uniform: {len(set(everything))} colours")
    middle = [px[x, y] for x in range(20, 28) for y in range(20, 28)]
    r, g, b = mean_rgb(middle)
    check(r > 3 * g and r > 3 * b and r > 0.01, f"{name}: middle not red-dominant: {r:.4f} {g:.4f} {b:.4f}")
    return px


def finish():
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
