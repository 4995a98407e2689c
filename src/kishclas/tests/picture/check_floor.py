#!/usr/bin/env python3
"""Runs the floor picture test and checks the pictures it writes.

    check_floor.py TESTS WORKDIR

For each of the four plank layouts the test writes the plane coloured by "wrapped oak
floor" and a mask of the pixels its 2D texture space puts in a groove. Levels are
decoded from the display encoding (gamma 2.2) before they are compared. Groove pixels
must be much darker than plank pixels on average, every groove pixel must be darker
than the mean plank, and the planks themselves must vary (rings and per-plank factors).
"""
import os
import subprocess
import sys

from PIL import Image

LAYOUTS = {1: "squares", 2: "herringbone", 3: "floorboards", 4: "ladder"}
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


def mean(values):
    values = list(values)
    return sum(values) / max(1, len(values))


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=FloorPicture.*"], capture_output=True, text=True, env=env,
                         timeout=600)
    if not check(run.returncode == 0, "the picture test failed:\n" + run.stdout[-2000:]):
        return
    for layout, name in LAYOUTS.items():
        floor = levels(os.path.join(work, f"floor_{layout}.ppm"))
        mask = levels(os.path.join(work, f"floor_grooves_{layout}.ppm"))
        grooves = [v for v, m in zip(floor, mask) if m > 0.5]
        planks = [v for v, m in zip(floor, mask) if m <= 0.5]
        if not check(grooves and planks, f"{name}: no grooves or no planks"):
            continue
        g, p = mean(grooves), mean(planks)
        check(g < 0.3 * p, f"{name}: grooves {g:.4f} not much darker than planks {p:.4f}")
        check(max(grooves) < p, f"{name}: a groove pixel {max(grooves):.4f} is as light as the planks {p:.4f}")
        check(max(planks) > 1.5 * min(planks), f"{name}: the planks do not vary")
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
