#!/usr/bin/env python3
"""Runs the lens-flare picture test and checks the picture it writes.

    check_lens_flare.py TESTS WORKDIR

The test sees a point lamp above and left of the centre of a 256 x 192 view of a
plain room (a wall over a darker floor), finds it with the render-lights pass and
draws "lens flares" with the default (standard) lens. The picture must show the
glow at the lamp's pixel, the halo ring around it, one ghost on the far side of the
image centre, and the wall and floor as they were far from all three.
"""
import math
import os
import subprocess
import sys

from PIL import Image

WALL = (115, 107, 97)   # 0.45, 0.42, 0.38
FLOOR = (46, 41, 38)    # 0.18, 0.16, 0.15

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=RenderLights.TheLampTheLightsPassFindsGetsALensFlare"],
                         capture_output=True, text=True, env=env, timeout=600)
    if not check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        return
    path = os.path.join(work, "lens_flare.ppm")
    image = Image.open(path).convert("RGB")
    image.save(os.path.join(work, "lens_flare.png"))
    w, h = image.size
    px = image.load()
    check((w, h) == (256, 192), f"size {w} x {h}")
    # The lamp: the brightest pixel, left of and above the centre.
    lamp = max(((x, y) for y in range(h) for x in range(w)), key=lambda p: sum(px[p]))
    lx, ly = lamp
    check(lx < w // 2 and ly < h // 2, f"lamp at {lamp}")
    check(min(px[lamp]) >= 250, f"lamp pixel {px[lamp]}")
    # The glow falls off from the lamp.
    prev = 1000
    for r in (2, 6, 12):
        v = sum(px[lx + r, ly])
        check(v <= prev, f"glow not falling off at {r}: {v}")
        prev = v
    check(sum(px[lx + 12, ly]) > sum(WALL) + 30, "no glow 12 pixels from the lamp")
    # The halo: a ring brighter than just inside it, somewhere between 15 and 45 pixels.
    ring = [sum(px[lx + r, ly]) for r in range(10, 50)]
    inner = min(ring[:len(ring) // 2])
    peak = max(ring)
    check(peak > inner + 20, f"no halo ring (inside {inner}, peak {peak})")
    # One ghost on the line through the centre, on the far side.
    cx, cy = w / 2, h / 2
    best = max(((x, y) for y in range(h // 2, h) for x in range(w // 2, w)),
               key=lambda p: sum(px[p]) - sum(FLOOR if p[1] >= h * 2 // 3 else WALL))
    check(sum(px[best]) > sum(FLOOR) + 20, f"no ghost below right of the centre (best {best} {px[best]})")
    check(math.hypot(best[0] - cx, best[1] - cy) > 20, f"ghost at {best} too near the centre")
    # Far from lamp, halo and ghost: as rendered.
    for p, want in (((4, h - 4), FLOOR), ((w - 4, 4), WALL)):
        got = px[p]
        check(all(abs(a - b) <= 1 for a, b in zip(got, want)), f"{p}: {got}, want {want}")


main()
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("lens flare picture: ok")
