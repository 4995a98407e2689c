#!/usr/bin/env python3
"""Renders the portal-window room of the full ray tracer's tests and checks its picture.

    check_portal.py TESTS WORKDIR

TESTS is the ray tracer's test program: its PortalWindow test renders a closed room
with a square window in its ceiling, lit only by a "sun" at the zenith through a
"portal" whose opening is the window, seen from under the ceiling looking down, and
writes the picture (40 x 40, the floor filling it) as a PPM. The check: the floor
under the window (the middle fifth of the picture) is lit, and the floor beyond it,
a pixel's margin aside, stays black as it is with the portal's light off. The
picture is kept as portal.png in WORKDIR.
"""
import os
import subprocess
import sys

from PIL import Image

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
ppm = os.path.join(workdir, "portal.ppm")
env = dict(os.environ, KI_PORTAL_PICTURE=ppm)
run = subprocess.run([tests, "--gtest_filter=PortalWindow.*"], env=env, capture_output=True, text=True, timeout=600)
failures = []
if run.returncode != 0:
    failures.append(f"PortalWindow: status {run.returncode}\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
if not os.path.exists(ppm):
    print("\n".join(failures + ["no picture written"]))
    sys.exit(1)
image = Image.open(ppm).convert("RGB")
image.save(os.path.join(workdir, "portal.png"))
w, h = image.size
if (w, h) != (40, 40):
    failures.append(f"size {w} x {h}")


def level(p):
    """The light of a display-encoded level (gamma 2.2), 0 to 1."""
    return (p / 255.0) ** 2.2


# The window spans pixels 16 to 23 in both directions.
patch = [level(image.getpixel((x, y))[1]) for x in range(17, 23) for y in range(17, 23)]
outside = [level(image.getpixel((x, y))[1]) for x in range(w) for y in range(h)
           if not (15 <= x <= 24 and 15 <= y <= 24)]
lit = sum(patch) / len(patch)
if not lit > 0.05:
    failures.append(f"the floor under the window is not lit: {lit:.4f}")
if max(outside) > 0.01 * lit:
    failures.append(f"the floor beyond the window is lit: {max(outside):.4f} against {lit:.4f}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("portal picture checked")
