#!/usr/bin/env python3
"""Draws the hidden-line picture of the module's tests and checks it with Pillow.

    check_hidden_line.py TESTS WORKDIR

TESTS is the hidden-line test program: its HiddenLinePicture test draws a box before
a wall in black on white (320 x 240) and writes the picture as a PPM, with the pixels
it checked beside it. The check reads the picture back: every probe said to be inked
has a dark pixel within one pixel of it, every other has none; the picture holds
only black and white and has lines at all. The picture is kept as hidden_line.png in
WORKDIR.
"""
import json
import os
import subprocess
import sys

from PIL import Image

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
ppm = os.path.join(workdir, "hidden_line.ppm")
env = dict(os.environ, KI_HIDDEN_LINE_PICTURE=ppm)
run = subprocess.run([tests, "--gtest_filter=HiddenLinePicture.*"], env=env, capture_output=True, text=True,
                     timeout=600)
failures = []
if run.returncode != 0:
    failures.append(f"HiddenLinePicture: status {run.returncode}\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
if not os.path.exists(ppm):
    print("\n".join(failures + ["no picture written"]))
    sys.exit(1)
image = Image.open(ppm).convert("RGB")
image.save(os.path.join(workdir, "hidden_line.png"))
w, h = image.size
if (w, h) != (320, 240):
    failures.append(f"size {w} x {h}")
colours = {c for _, c in image.getcolors(w * h)}
if not colours <= {(0, 0, 0), (255, 255, 255)}:
    failures.append(f"colours other than black and white: {sorted(colours)[:5]}")
ink = sum(1 for x in range(w) for y in range(h) if image.getpixel((x, y))[0] < 128)
if ink < 200:
    failures.append(f"only {ink} inked pixels")


def inked(x, y):
    return any(image.getpixel((x + dx, y + dy))[0] < 128
               for dx in (-1, 0, 1) for dy in (-1, 0, 1) if 0 <= x + dx < w and 0 <= y + dy < h)


with open(ppm + ".json") as f:
    for probe in json.load(f):
        if inked(probe["x"], probe["y"]) != probe["ink"]:
            failures.append(f"{probe['what']} at ({probe['x']}, {probe['y']}): "
                            f"{'no line' if probe['ink'] else 'a line'}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("hidden-line picture checked")
