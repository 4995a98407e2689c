#!/usr/bin/env python3
"""Renders the pipe picture of the module's tests and checks it with Pillow.

    check_pipe_picture.py TESTS WORKDIR

TESTS is the pipe picture program: its test draws a cube's edges as pipes (240 x 240,
lit tubes on black) and writes the picture as a PPM with the pixels it checked beside
it. The check reads the picture back: the pixel of each of the eight balls and of the
middle of each of the twelve tubes is lit (or one beside it), the face points away
from every tube are black, and the lit pixels are one connected frame. The picture is
kept as pipes.png in WORKDIR.
"""
import json
import os
import subprocess
import sys

from PIL import Image

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
ppm = os.path.join(workdir, "pipes.ppm")
if os.path.exists(ppm):
    os.remove(ppm)
env = dict(os.environ, KI_PIPE_PICTURE=ppm)
run = subprocess.run([tests, "--gtest_filter=PipePicture.*"], env=env, capture_output=True, text=True, timeout=600)
failures = []
if run.returncode != 0:
    failures.append(f"PipePicture: status {run.returncode}\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
if not os.path.exists(ppm):
    print("\n".join(failures + ["no picture written"]))
    sys.exit(1)
image = Image.open(ppm).convert("RGB")
image.save(os.path.join(workdir, "pipes.png"))
w, h = image.size
if (w, h) != (240, 240):
    failures.append(f"size {w} x {h}")
LIT = 24


def lit(x, y):
    return 0 <= x < w and 0 <= y < h and max(image.getpixel((x, y))) > LIT


def lit_near(x, y):
    return any(lit(x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1))


with open(ppm + ".json") as f:
    probes = json.load(f)
balls = [p for p in probes if p["what"].startswith("ball")]
tubes = [p for p in probes if p["what"].startswith("tube")]
if len(balls) != 8 or len(tubes) != 12:
    failures.append(f"{len(balls)} balls and {len(tubes)} tubes probed")
for probe in probes:
    if lit_near(probe["x"], probe["y"]) != probe["lit"]:
        failures.append(f"{probe['what']} at ({probe['x']}, {probe['y']}): {'dark' if probe['lit'] else 'lit'}")
# One frame: every lit pixel reaches the first ball's through lit neighbours.
lit_pixels = {(x, y) for x in range(w) for y in range(h) if lit(x, y)}
if len(lit_pixels) < 1000:
    failures.append(f"only {len(lit_pixels)} lit pixels")
start = next(((p["x"] + dx, p["y"] + dy) for p in balls[:1] for dx in (-1, 0, 1) for dy in (-1, 0, 1)
              if (p["x"] + dx, p["y"] + dy) in lit_pixels), None)
seen = set()
if start:
    todo = [start]
    seen.add(start)
    while todo:
        x, y = todo.pop()
        for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if n in lit_pixels and n not in seen:
                seen.add(n)
                todo.append(n)
if len(seen) != len(lit_pixels):
    failures.append(f"{len(lit_pixels) - len(seen)} lit pixels apart from the frame")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("pipe picture checked: 8 balls, 12 tubes, one frame")
