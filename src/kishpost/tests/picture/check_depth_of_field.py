#!/usr/bin/env python3
"""Runs the depth-of-field picture test and checks the two pictures it writes.

    check_depth_of_field.py TESTS WORKDIR

The test builds a room seen from its middle (a striped far wall, a floor, a box in
front) with its depths, and runs "depth of field" focused on the box. The box's
inner pixels must be as they were, and the far wall's stripes must lose most of
their edge contrast (the largest step between neighbours). Levels are compared as light: decoded from the gamma-2.2 encoding.
"""
import os
import subprocess
import sys

from PIL import Image

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def light(level):
    return (level / 255.0) ** 2.2


def wall_contrast(px, y, x0, x1):
    return max(abs(light(px[x + 1, y][0]) - light(px[x, y][0])) for x in range(x0, x1))


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=DofTest.TheRoomFocusedOnTheBox"],
                         capture_output=True, text=True, env=env, timeout=600)
    if not check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        return
    sharp = Image.open(os.path.join(work, "room_sharp.ppm")).convert("RGB")
    blurred = Image.open(os.path.join(work, "room_depth_of_field.ppm")).convert("RGB")
    sharp.save(os.path.join(work, "room_sharp.png"))
    blurred.save(os.path.join(work, "room_depth_of_field.png"))
    check(sharp.size == blurred.size == (256, 192), f"sizes {sharp.size} {blurred.size}")
    a, b = sharp.load(), blurred.load()
    changed = [(x, y) for y in range(80, 130) for x in range(106, 150) if a[x, y] != b[x, y]]
    check(not changed, f"{len(changed)} inner box pixels changed, first {changed[:3]}")
    before, after = wall_contrast(a, 40, 8, 88), wall_contrast(b, 40, 8, 88)
    check(after < 0.5 * before, f"far wall contrast {after:.4f} not below half of {before:.4f}")


if __name__ == "__main__":
    main()
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)
