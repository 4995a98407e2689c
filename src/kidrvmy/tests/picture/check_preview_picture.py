#!/usr/bin/env python3
"""Runs the material preview's picture test and checks the picture it writes.

    check_preview_picture.py TESTS WORKDIR

The preview renders the template's preview cube, 128 x 128, in a red plastic
material on the preview session's white background: the top edge and the corners of
the picture are white, the cube covers a good part of the middle, and every pixel of it is red
(its faces lit differently, none grey or another colour).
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


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=PreviewPicture.TheCubeShowsInTheMaterialsColourOnWhite"],
                         capture_output=True, text=True, env=env, timeout=600)
    if not check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        return
    image = Image.open(os.path.join(work, "preview_plastic.ppm")).convert("RGB")
    image.save(os.path.join(work, "preview_plastic.png"))
    w, h = image.size
    px = image.load()
    if not check((w, h) == (128, 128), f"size {w} x {h}"):
        return
    # The view stands above the cube: its top edge and its corners are background.
    for x in range(w):
        check(px[x, 0] == (255, 255, 255), f"({x}, 0) on the top edge: {px[x, 0]}, want white")
    for cx, cy in ((0, 0), (w - 8, 0), (0, h - 8), (w - 8, h - 8)):
        for x in range(cx, cx + 8):
            for y in range(cy, cy + 8):
                check(px[x, y] == (255, 255, 255), f"({x}, {y}) in a corner: {px[x, y]}, want white")
    cube = [(x, y) for x in range(w) for y in range(h) if px[x, y] != (255, 255, 255)]
    check(0.25 < len(cube) / (w * h) < 0.75, f"the cube covers {len(cube)} of {w * h} pixels")
    # Antialiasing is off: the cube's edge pixels are red as well.
    for x, y in cube:
        r, g, b = px[x, y]
        check(r > 60 and r > 2 * g + 20 and r > 2 * b + 20, f"({x}, {y}) of the cube: {px[x, y]}, want red")
    # Its faces are lit differently: the top brighter than the darker side.
    shades = {px[x, y] for x, y in cube}
    check(len(shades) >= 2, f"the cube's faces all look alike: {sorted(shades)[:4]}")
    r, g, b = px[w // 2, h // 2]
    check(r > 2 * g + 20, f"the centre: {(r, g, b)}, want red")


main()
if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print("material preview picture: ok")
