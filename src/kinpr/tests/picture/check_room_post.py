#!/usr/bin/env python3
"""Runs the stroke module's post-process picture test and checks its pictures with Pillow.

    check_room_post.py TESTS WORKDIR

TESTS is the stroke module's test program: RoomPost renders a small room (320 x 240)
with the scan-line renderer and redraws it through the post-process engine with
"pen", "line integral convolution", "lowpass filter", "painting", "random grid" and
"random stipple". The check reads the PPMs back: "pen"
puts more ink (darker pixels) where the room is dark than where it is light, and
"random grid" is made of tiles of flat colour. The pictures are kept as PNGs in
WORKDIR.
"""
import os
import subprocess
import sys

from PIL import Image

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
env = dict(os.environ, KI_ROOM_POST_PICTURES=workdir)
run = subprocess.run([tests, "--gtest_filter=RoomPost.*"], env=env, capture_output=True, text=True, timeout=600)
failures = []
if run.returncode != 0:
    failures.append(f"RoomPost: status {run.returncode}\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
names = ["room", "pen", "line_integral_convolution", "lowpass_filter", "painting", "random_grid", "random_stipple"]
pictures = {}
for name in names:
    ppm = os.path.join(workdir, name + ".ppm")
    if not os.path.exists(ppm):
        failures.append(f"{name}: no picture written")
        continue
    pictures[name] = Image.open(ppm).convert("RGB")
    pictures[name].save(os.path.join(workdir, name + ".png"))
    os.remove(ppm)
if "room" in pictures and "pen" in pictures:
    room, pen = pictures["room"].convert("L"), pictures["pen"].convert("L")
    dark = [p for r, p in zip(room.getdata(), pen.getdata()) if r < 90]
    light = [p for r, p in zip(room.getdata(), pen.getdata()) if r >= 90]
    ink = lambda px: sum(255 - v for v in px) / max(1, len(px))
    if not dark or not light or ink(dark) <= 2 * ink(light):
        failures.append(f"pen: ink {ink(dark):.1f} on dark against {ink(light):.1f} on light")
if "random_grid" in pictures:
    grid = pictures["random_grid"]
    w, h = grid.size
    data = grid.load()
    flat = sum(1 for y in range(h) for x in range(1, w) if data[x, y] == data[x - 1, y])
    if flat < (w - 1) * h // 2:
        failures.append(f"random grid: only {flat} pixels continue their left neighbour's colour")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("room post-processes checked")
