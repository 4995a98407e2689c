#!/usr/bin/env python3
"""Runs the image-background picture test and checks the picture it writes.

    check_image_background.py TESTS WORKDIR

The test renders the hand-built scene (a red box before a grey wall) in Standard
quality, 64 x 48, with the environment dialog's image background (type 3): a picture
red on its left half and blue on its right half, stretched over the view. Every
background column left of the wall must be near red and every one right of it near
blue, top to bottom; the wall stays grey and the box red.
"""
import os
import subprocess
import sys

from PIL import Image

failures = []


def linear(level):
    """The light a display level stands for: pictures are encoded for display (gamma
    2.2), so ratios of light are taken on decoded levels."""
    return (level / 255.0) ** 2.2


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=StandardPicture.AnImageBackgroundShowsItsPictureBehindTheModel"],
                         capture_output=True, text=True, env=env, timeout=600)
    if not check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        return
    image = Image.open(os.path.join(work, "image_background.ppm")).convert("RGB")
    image.save(os.path.join(work, "image_background.png"))
    w, h = image.size
    px = image.load()
    check((w, h) == (64, 48), f"size {w} x {h}")
    # The wall spans the middle three eighths of the width and of the height: the
    # columns outside it are background from top to bottom.
    for x in list(range(0, 18)) + list(range(w - 18, w)):
        for y in range(h):
            r, g, b = px[x, y]
            if x < w // 2:
                check(r > 180 and g < 40 and b < 40, f"({x}, {y}) left of the wall: {px[x, y]}, want red")
            else:
                check(b > 180 and g < 40 and r < 40, f"({x}, {y}) right of the wall: {px[x, y]}, want blue")
    r, g, b = px[int(0.36 * (w - 1)), h // 2]
    check(abs(r - g) <= 12 and abs(g - b) <= 12 and r > 20, f"the wall: {(r, g, b)}, want grey")
    r, g, b = (linear(c) for c in px[w // 2, h // 2])
    check(r > 0.3 and r > 3 * g and r > 3 * b, f"the box: {px[w // 2, h // 2]}, want red")


main()
if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print("image background picture: ok")
