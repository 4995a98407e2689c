#!/usr/bin/env python3
"""Runs the paved-floor picture test and checks the pictures it writes.

    check_paving.py TESTS WORKDIR

The test shades a 256 x 256 view of a floor from above through the "paving" colour
and the "paving" displacement, lit by a lamp low on the left, once with the relief
(level stones, the joints dipping) and once without, and writes the mortar mask of the same pattern. Levels are decoded
from the display encoding (gamma 2.2) before they are compared. The mortar must be
darker than the slab centres, and the relief must change the light only near the
joints.
"""
import os
import subprocess
import sys

from PIL import Image, ImageFilter

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def linear(v):
    return (v / 255.0) ** 2.2


def grey(image):
    return [sum(linear(c) for c in px) / 3 for px in image.getdata()]


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=PavingPicture.*"], capture_output=True, text=True, env=env,
                         timeout=600)
    if not check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        return
    lit = Image.open(os.path.join(work, "paving_lit.ppm")).convert("RGB")
    flat = Image.open(os.path.join(work, "paving_flat.ppm")).convert("RGB")
    mask = Image.open(os.path.join(work, "paving_mortar.ppm")).convert("L")
    # Slab centres: four pixels or more from any mortar; near joints: within three.
    far = mask.filter(ImageFilter.MaxFilter(9))
    near = mask.filter(ImageFilter.MaxFilter(7))
    lit_levels, flat_levels = grey(lit), grey(flat)
    in_mortar = [m > 127 for m in mask.getdata()]
    centres = [f < 128 for f in far.getdata()]
    by_joint = [n > 127 for n in near.getdata()]
    mortar_mean = sum(v for v, m in zip(lit_levels, in_mortar) if m) / max(1, sum(in_mortar))
    centre_mean = sum(v for v, c in zip(lit_levels, centres) if c) / max(1, sum(centres))
    check(sum(centres) > 1000, f"only {sum(centres)} pixels at slab centres")
    check(mortar_mean < 0.9 * centre_mean,
          f"mortar {mortar_mean:.4f} not darker than the slab centres {centre_mean:.4f}")
    # Away from the joints the level stones take the light as the flat floor does.
    away = [abs(a - b) for a, b, j in zip(lit_levels, flat_levels, by_joint) if not j]
    close = [abs(a - b) for a, b, j in zip(lit_levels, flat_levels, by_joint) if j]
    mean_away = sum(away) / max(1, len(away))
    mean_close = sum(close) / max(1, len(close))
    check(mean_away < 0.002 and mean_close > 10 * mean_away,
          f"the relief changes the light near joints by {mean_close:.4f}, elsewhere by {mean_away:.4f}")


if __name__ == "__main__":
    main()
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)
