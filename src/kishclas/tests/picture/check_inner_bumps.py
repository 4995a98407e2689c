#!/usr/bin/env python3
"""Runs the inner-bump picture test and checks the pictures it writes.

    check_inner_bumps.py TESTS WORKDIR

The test lights a white plane (256 pixels a side) from the left, bumped by "oak",
"wrapped oak floor" and "granite", and paints the colour of the same name with the
same pattern arguments beside each (for looking at) and the bump's own colour in the
greys of its heights. Levels are decoded from the display encoding
(gamma 2.2) before they are compared. With amplitude 0 a bump must give the plane's
picture; otherwise it must change the light, and mostly where its heights change:
their local contrast at the tenth of the pixels whose light changed most must be well
above their contrast at the half whose light changed least (ring, groove and fragment
edges).
"""
import os
import subprocess
import sys

from PIL import Image

SIDE = 256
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


def contrast(picture, x, y):
    """The largest step from a pixel to its neighbours within two pixels."""
    here = picture[y * SIDE + x]
    return max(abs(picture[j * SIDE + i] - here)
               for j in range(max(0, y - 2), min(SIDE, y + 3)) for i in range(max(0, x - 2), min(SIDE, x + 3)))


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=InnerBumpPicture.*"], capture_output=True, text=True, env=env,
                         timeout=600)
    if not check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        return
    flat = levels(os.path.join(work, "inner_flat.ppm"))
    for kind in ("oak", "oak_floor", "granite"):
        relief = levels(os.path.join(work, f"inner_{kind}.ppm"))
        zero = levels(os.path.join(work, f"inner_{kind}_zero.ppm"))
        colour = levels(os.path.join(work, f"inner_{kind}_heights.ppm"))
        check(max(abs(a - b) for a, b in zip(zero, flat)) == 0, f"{kind}: amplitude 0 differs from the plane")
        samples = []
        for y in range(0, SIDE, 2):
            for x in range(0, SIDE, 2):
                samples.append((abs(relief[y * SIDE + x] - flat[y * SIDE + x]), contrast(colour, x, y)))
        share = mean(change > 0.01 for change, _ in samples)
        check(0.01 < share, f"{kind}: the relief changes the light at only {share:.1%} of the pixels")
        samples.sort()
        tenth = len(samples) // 10
        strongest = mean(c for _, c in samples[-tenth:])
        weakest = mean(c for _, c in samples[:len(samples) // 2])
        check(strongest > 1.5 * weakest,
              f"{kind}: the heights' contrast where the light changed most ({strongest:.4f}) is not well above "
              f"their contrast where it changed least ({weakest:.4f})")

if __name__ == "__main__":
    main()
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)
