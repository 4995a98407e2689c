#!/usr/bin/env python3
"""Draws the room of the sketch module's picture test and checks it with Pillow.

    check_room_sketch.py TESTS WORKDIR

TESTS is the sketch module's test program: RoomSketch draws a small room (320 x
240) by the hidden-line process in black on white, then through a "hand drawn" and
a "rough pencil" render style, and writes the pictures as PPMs. The check reads them
back: every dark pixel of a sketch lies within three pixels of the hidden-line
drawing, the hand-drawn paper is white away from its lines, and every picture has
lines. The pictures are kept as PNGs in WORKDIR.
"""
import os
import subprocess
import sys

from PIL import Image, ImageFilter

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
names = {"lines": "KI_SKETCH_LINES_PICTURE", "hand": "KI_SKETCH_HAND_PICTURE", "rough": "KI_SKETCH_ROUGH_PICTURE"}
ppms = {name: os.path.join(workdir, "room_" + name + ".ppm") for name in names}
env = dict(os.environ, **{variable: ppms[name] for name, variable in names.items()})
run = subprocess.run([tests, "--gtest_filter=RoomSketch.*"], env=env, capture_output=True, text=True, timeout=600)
failures = []
if run.returncode != 0:
    failures.append(f"RoomSketch: status {run.returncode}\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
grey = {}
for name, ppm in ppms.items():
    if not os.path.exists(ppm):
        failures.append(f"{name}: no picture written")
        continue
    image = Image.open(ppm).convert("L")
    image.save(os.path.join(workdir, "room_" + name + ".png"))
    if image.size != (320, 240):
        failures.append(f"{name}: size {image.size}")
    grey[name] = image
if len(grey) == 3:
    ink = lambda image: image.point(lambda v: 255 if v < 128 else 0)
    near_lines = ink(grey["lines"]).filter(ImageFilter.MaxFilter(7))  # within three pixels
    for name in ("hand", "rough"):
        dark = ink(grey[name])
        count = sum(1 for v in dark.getdata() if v)
        off = sum(1 for d, n in zip(dark.getdata(), near_lines.getdata()) if d and not n)
        if count < 300:
            failures.append(f"{name}: only {count} dark pixels")
        if off:
            failures.append(f"{name}: {off} dark pixels farther than three pixels from the hidden-line drawing")
    near_hand = ink(grey["hand"]).filter(ImageFilter.MaxFilter(3))
    not_white = sum(1 for v, n in zip(grey["hand"].getdata(), near_hand.getdata()) if not n and v != 255)
    if not_white:
        failures.append(f"hand: {not_white} pixels away from the lines are not white")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("room sketches checked")
