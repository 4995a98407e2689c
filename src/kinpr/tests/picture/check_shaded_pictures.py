#!/usr/bin/env python3
"""Renders the stroke module's shaded pictures and checks them with Pillow.

    check_shaded_pictures.py TESTS WORKDIR

TESTS is the stroke module's test program: ShadedPicture renders a sphere and a box
on a floor under one point light with "phong cartoon", "3band mphong", the
reflectance "shadow" (blue shadows on white) and "pencil seed", and writes PPMs,
with the pencil field as a picture of its directions; and "technical" on the same scene and a long floor under the foreground
"npr atmospheric". The check reads them back: the cartoon pictures are made of two and
three main grey tones, the shadow picture holds white lit floor and blue shadow, the
pencil picture is white where surfaces are (but for blended edges), the technical
sphere is warm on its lit side and cool on its far side, and the atmospheric floor
fades into the fog towards the horizon under round flakes.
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
for name in ("phong_cartoon", "3band_mphong", "shadow", "pencil_seed", "pencil_field", "technical", "atmosphere"):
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
if "technical" in pictures:
    # The sphere's disc: warm (red and green above blue) towards the lamp, cool (blue
    # above red) on the side away from it, which is most of what the camera sees.
    image = pictures["technical"]
    warm = cool = 0
    for y in range(70, 142):
        for x in range(74, 146):
            if (x - 110) ** 2 + (y - 106) ** 2 > 34 ** 2:
                continue
            r, g, b = image.getpixel((x, y))
            warm += r > b + 25 and g > b + 25
            cool += b > r + 40
    if warm < 20 or cool < 1000:
        failures.append(f"technical: {warm} warm and {cool} cool pixels on the sphere")


def components(mask, width, height):
    """4-connected components of the set pixels: lists of (x, y)."""
    seen = set()
    out = []
    for start in mask:
        if start in seen:
            continue
        seen.add(start)
        stack, part = [start], []
        while stack:
            x, y = stack.pop()
            part.append((x, y))
            for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if n in mask and n not in seen:
                    seen.add(n)
                    stack.append(n)
        out.append(part)
    return out


if "atmosphere" in pictures:
    image = pictures["atmosphere"]
    width, height = image.size
    pixels = image.load()
    medians = []
    for y in range(height):
        reds = sorted(pixels[x, y][0] for x in range(width))
        medians.append(reds[width // 2])
    # From the bottom up the floor's red rises towards the fog's until the sky.
    top = next((y for y in range(height - 1, -1, -1) if medians[y] >= 140), None)
    if medians[-1] > 60 or top is None or top < 10:
        failures.append(f"atmosphere: red {medians[-1]} at the bottom, fog reached at row {top}")
    elif any(medians[y - 1] < medians[y] - 3 for y in range(top + 1, height)):
        failures.append(f"atmosphere: the floor does not fade steadily: {medians[top:]}")
    # Flakes: pixels well brighter than their row; the big ones (the near layer) are
    # filled ellipses of the cells' shape (cells follow the picture's width and height).
    mask = {(x, y) for y in range(height) for x in range(width) if pixels[x, y][0] > medians[y] + 25}
    big = [p for p in components(mask, width, height) if len(p) >= 40]
    round_ones = 0
    for part in big:
        xs, ys = [p[0] for p in part], [p[1] for p in part]
        if min(xs) == 0 or min(ys) == 0 or max(xs) == width - 1 or max(ys) == height - 1:
            continue
        w, h = max(xs) - min(xs) + 1, max(ys) - min(ys) + 1
        fill = len(part) / (w * h)
        round_ones += 0.9 <= w / h <= 1.8 and 0.6 <= fill <= 0.95
    if round_ones < 8 or round_ones < 0.7 * len(big) - 4:
        failures.append(f"atmosphere: {round_ones} round flakes of {len(big)} big ones")
for f in failures:
    print(f)
sys.exit(1 if failures else 0)
