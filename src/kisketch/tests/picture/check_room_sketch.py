#!/usr/bin/env python3
"""Draws the room of the sketch module's picture test and checks it with Pillow.

    check_room_sketch.py TESTS WORKDIR

TESTS is the sketch module's test program: RoomSketch draws a small room (320 x
240) by the hidden-line process in black on white, then through a "hand drawn" and
a "rough pencil" render style, and writes the pictures as PPMs; RoomEdges draws it
in colour under a lamp through the five edge-and-shading styles. The check reads
them back: every dark pixel of a pencil sketch lies within three pixels of the
hidden-line drawing, the hand-drawn paper is white away from its lines, and every
picture has lines; cartoon has dark outlines, lines and shadow is mostly white,
ink print mostly dark, colour wash pale and lines and colour fill hatched. The
pictures are kept as PNGs in WORKDIR.
"""
import os
import subprocess
import sys

from PIL import Image, ImageFilter

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
names = {"lines": "KI_SKETCH_LINES_PICTURE", "hand": "KI_SKETCH_HAND_PICTURE", "rough": "KI_SKETCH_ROUGH_PICTURE",
         "cartoon": "KI_SKETCH_CARTOON_PICTURE", "shadow": "KI_SKETCH_SHADOW_PICTURE", "ink": "KI_SKETCH_INK_PICTURE",
         "wash": "KI_SKETCH_WASH_PICTURE", "fill": "KI_SKETCH_FILL_PICTURE"}
ppms = {name: os.path.join(workdir, "room_" + name + ".ppm") for name in names}
env = dict(os.environ, **{variable: ppms[name] for name, variable in names.items()})
run = subprocess.run([tests, "--gtest_filter=RoomSketch.*:RoomEdges.*"], env=env, capture_output=True, text=True, timeout=600)
failures = []
if run.returncode != 0:
    failures.append(f"RoomSketch, RoomEdges: status {run.returncode}\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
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
if all(name in grey for name in ("lines", "hand", "rough")):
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
# The edge-and-shading styles, by the share of their pixels in a grey range.
share = lambda image, test: sum(1 for v in image.getdata() if test(v)) / (image.size[0] * image.size[1])
edge_checks = {
    "cartoon": ("dark outlines", lambda v: v < 40, 0.005),
    "shadow": ("white surfaces", lambda v: v > 240, 0.5),
    "ink": ("dark ink", lambda v: v < 40, 0.5),
    "wash": ("pale tints", lambda v: v > 150, 0.7),
}
for name, (what, test, least) in edge_checks.items():
    if name in grey and share(grey[name], test) < least:
        failures.append(f"{name}: too few pixels of {what}")
if "fill" in grey:
    rows = [list(grey["fill"].crop((0, y, 320, y + 1)).getdata()) for y in range(240)]
    steps = sum(1 for row in rows for a, b in zip(row, row[1:]) if abs(a - b) > 12)
    if steps < 320 * 240 // 25:
        failures.append(f"fill: only {steps} hatching steps")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("room sketches checked")
