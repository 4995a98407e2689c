#!/usr/bin/env python3
"""Renders the stroke module's shaded pictures and checks them with Pillow.

    check_shaded_pictures.py TESTS WORKDIR

TESTS is the stroke module's test program: ShadedPicture renders a sphere and a box
on a floor under one point light with "phong cartoon", "3band mphong", the
reflectance "shadow" (blue shadows on white) and "pencil seed", and writes PPMs,
with the pencil field as a picture of its directions. The check reads them back: the
cartoon pictures are made of two and three main grey tones, the shadow picture holds
white lit floor and blue shadow, and the pencil picture is white where surfaces are (but for blended edges).
The pictures are kept as PNGs in WORKDIR.
"""
import os
import subprocess
import sys

from PIL import Image

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
env = dict(os.environ, KI_SHADED_PICTURES=workdir)
run = subprocess.run([tests, "--gtest_filter=ShadedPicture.*"], env=env, capture_output=True, text=True, timeout=600)
failures = []
if run.returncode != 0:
    failures.append(f"ShadedPicture: status {run.returncode}\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
pictures = {}
for name in ("phong_cartoon", "3band_mphong", "shadow", "pencil_seed", "pencil_field"):
    ppm = os.path.join(workdir, name + ".ppm")
    if not os.path.exists(ppm):
        failures.append(f"{name}: no picture written")
        continue
    image = Image.open(ppm).convert("RGB")
    image.save(os.path.join(workdir, name + ".png"))
    os.remove(ppm)
    pictures[name] = image


def main_tones(image, share):
    """Grey levels (merged within 2) covering at least `share` of the covered pixels."""
    counts = {}
    for (r, g, b) in image.getdata():
        if (r, g, b) != (0, 0, 0):
            counts[r] = counts.get(r, 0) + 1
    total = sum(counts.values())
    merged = []
    for tone in sorted(counts):
        if merged and tone - merged[-1][0] <= 2:
            merged[-1][1] += counts[tone]
        else:
            merged.append([tone, counts[tone]])
    return [t for t, n in merged if n >= share * total]


if "phong_cartoon" in pictures and len(main_tones(pictures["phong_cartoon"], 0.03)) != 2:
    failures.append(f"phong_cartoon: main tones {main_tones(pictures['phong_cartoon'], 0.03)}")
if "3band_mphong" in pictures and len(main_tones(pictures["3band_mphong"], 0.03)) != 3:
    failures.append(f"3band_mphong: main tones {main_tones(pictures['3band_mphong'], 0.03)}")
if "shadow" in pictures:
    colours = pictures["shadow"].getcolors(1 << 16) or []
    white = sum(n for n, c in colours if c == (255, 255, 255))
    blue = sum(n for n, c in colours if c[0] < 30 and c[1] < 30 and c[2] > 220)
    if white < 5000 or blue < 3000:
        failures.append(f"shadow: {white} white and {blue} blue pixels")
if "pencil_seed" in pictures:
    colours = pictures["pencil_seed"].getcolors(1 << 16) or []
    covered = sum(n for n, c in colours if c != (0, 0, 0))
    white = sum(n for n, c in colours if c == (255, 255, 255))
    if covered == 0 or white < 0.95 * covered:
        failures.append(f"pencil_seed: {white} of {covered} covered pixels white (edges are blended)")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
