#!/usr/bin/env python3
"""Draws the hidden-line picture of the module's tests and checks it with Pillow.

    check_hidden_line.py TESTS WORKDIR

TESTS is the hidden-line test program: its PictureTest tests draw a box before a
wall (320 x 240) by the hidden-line process in black on white, by the "vector"
render style in its red line colour on white, by the process in white on black (the
colour given to the driver) and again over the same scene built of components
(instances and a group), and write the pictures as PPMs, with the pixels they
checked beside them. The check reads each picture back: every probe said to be
inked has a line pixel within one pixel of it, every other has none; the picture
holds only its paper and its line colour and has lines at all. The pictures are kept
as hidden_line.png, vector.png, white_lines.png and components.png in WORKDIR.
"""
import json
import os
import subprocess
import sys

from PIL import Image

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
WHITE, BLACK, RED = (255, 255, 255), (0, 0, 0), (255, 0, 0)
# Each picture's line colour and paper.
pictures = {"hidden_line": (BLACK, WHITE), "vector": (RED, WHITE), "white_lines": (WHITE, BLACK),
            "components": (BLACK, WHITE)}
ppms = {name: os.path.join(workdir, name + ".ppm") for name in pictures}
env = dict(os.environ, KI_HIDDEN_LINE_PICTURE=ppms["hidden_line"], KI_VECTOR_PICTURE=ppms["vector"],
           KI_WHITE_LINES_PICTURE=ppms["white_lines"], KI_COMPONENT_PICTURE=ppms["components"])
run = subprocess.run([tests, "--gtest_filter=PictureTest.*"], env=env, capture_output=True, text=True, timeout=600)
failures = []
if run.returncode != 0:
    failures.append(f"PictureTest: status {run.returncode}\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
for name, (line, paper) in pictures.items():
    ppm = ppms[name]
    if not os.path.exists(ppm):
        failures.append(f"{name}: no picture written")
        continue
    image = Image.open(ppm).convert("RGB")
    image.save(os.path.join(workdir, name + ".png"))
    w, h = image.size
    if (w, h) != (320, 240):
        failures.append(f"{name}: size {w} x {h}")
    colours = {c for _, c in image.getcolors(w * h)}
    if not colours <= {line, paper}:
        failures.append(f"{name}: colours other than {paper} and {line}: {sorted(colours)[:5]}")
    ink = sum(1 for x in range(w) for y in range(h) if image.getpixel((x, y)) == line)
    if ink < 200:
        failures.append(f"{name}: only {ink} line pixels")

    def inked(x, y):
        return any(image.getpixel((x + dx, y + dy)) == line
                   for dx in (-1, 0, 1) for dy in (-1, 0, 1) if 0 <= x + dx < w and 0 <= y + dy < h)

    with open(ppm + ".json") as f:
        for probe in json.load(f):
            if inked(probe["x"], probe["y"]) != probe["ink"]:
                failures.append(f"{name}: {probe['what']} at ({probe['x']}, {probe['y']}): "
                                f"{'no line' if probe['ink'] else 'a line'}")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("hidden-line pictures checked")
