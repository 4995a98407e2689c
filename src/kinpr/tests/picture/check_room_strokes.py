#!/usr/bin/env python3
"""Draws the room of the stroke module's picture test and checks it with Pillow.

    check_room_strokes.py TESTS WORKDIR

TESTS is the stroke module's test program: RoomPicture draws a small room (320 x
240), once by the hidden-line process in black on white and once as white strokes
on black by the full stroke process, and writes the pictures as PPMs. The check reads them back:
every stroke pixel lies within two pixels of a hidden-line pixel, the strokes come
within two pixels of nine tenths of the line pixels, and both pictures have lines.
The pictures are kept as room_lines.png and room_strokes.png in WORKDIR.
"""
import os
import subprocess
import sys

from PIL import Image, ImageFilter

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
ppms = {name: os.path.join(workdir, name + ".ppm") for name in ("room_lines", "room_strokes")}
env = dict(os.environ, KI_ROOM_LINES_PICTURE=ppms["room_lines"], KI_ROOM_STROKES_PICTURE=ppms["room_strokes"])
run = subprocess.run([tests, "--gtest_filter=RoomPicture.*"], env=env, capture_output=True, text=True, timeout=600)
failures = []
if run.returncode != 0:
    failures.append(f"RoomPicture: status {run.returncode}\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
masks = {}
for name, ppm in ppms.items():
    if not os.path.exists(ppm):
        failures.append(f"{name}: no picture written")
        continue
    image = Image.open(ppm).convert("L")
    image.save(os.path.join(workdir, name + ".png"))
    if image.size != (320, 240):
        failures.append(f"{name}: size {image.size}")
    ink = (lambda v: 255 if v < 128 else 0) if name == "room_lines" else (lambda v: 255 if v > 128 else 0)
    masks[name] = image.point(ink)
if len(masks) == 2:
    lines, strokes = masks["room_lines"], masks["room_strokes"]
    # Within two pixels: the masks grown by a 5 x 5 maximum.
    near_lines, near_strokes = lines.filter(ImageFilter.MaxFilter(5)), strokes.filter(ImageFilter.MaxFilter(5))
    w, h = lines.size
    count = lambda m: sum(1 for v in m.getdata() if v)
    stroke_px, line_px = count(strokes), count(lines)
    off = sum(1 for s, n in zip(strokes.getdata(), near_lines.getdata()) if s and not n)
    covered = sum(1 for l, n in zip(lines.getdata(), near_strokes.getdata()) if l and n)
    if line_px < 500 or stroke_px < 500:
        failures.append(f"too few lines: {line_px} line and {stroke_px} stroke pixels")
    if off:
        failures.append(f"{off} stroke pixels farther than two pixels from the hidden-line drawing")
    if covered < line_px * 9 // 10:
        failures.append(f"strokes near only {covered} of {line_px} line pixels")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("room strokes checked")
