#!/usr/bin/env python3
"""Draws the room of the sketch module's picture test and checks it with Pillow.

    check_room_sketch.py TESTS WORKDIR

TESTS is the sketch module's test program: RoomSketch draws a small room (320 x
240) by the hidden-line process in black on white, then through a "hand drawn" and
a "rough pencil" render style, and writes the pictures as PPMs. The check reads them
back: every dark pixel of a sketch lies within three pixels of the hidden-line
drawing, the hand-drawn paper is white away from its lines, and every picture has
lines. RoomSketch also writes the room's plain render and its "stipple", "hatch",
"contour", "mosaic" and "oil painting" sketches: dots and hatching lay more ink
where the plain render is dark than where it is light, the mosaic's tiles are about
10 pixels across between dark gaps, contour's strokes lie over white paper, and the
oil painting keeps the room's tones under paint marks that texture its smooth
surfaces and break up its edges. RoomEdges
draws the room in colour under a lamp through the five edge-and-shading styles:
cartoon has dark outlines, lines and shadow is mostly white, ink print mostly dark,
colour wash pale and lines and colour fill hatched. The pictures are kept as PNGs
in WORKDIR.
"""
import os
import subprocess
import sys

from PIL import Image, ImageFilter

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
names = {"lines": "KI_SKETCH_LINES_PICTURE", "hand": "KI_SKETCH_HAND_PICTURE", "rough": "KI_SKETCH_ROUGH_PICTURE",
         "plain": "KI_SKETCH_PLAIN_PICTURE", "stipple": "KI_SKETCH_STIPPLE_PICTURE", "hatch": "KI_SKETCH_HATCH_PICTURE",
         "contour": "KI_SKETCH_CONTOUR_PICTURE", "mosaic": "KI_SKETCH_MOSAIC_PICTURE", "oil": "KI_SKETCH_OIL_PICTURE",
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
if all(name in grey for name in ("plain", "stipple", "hatch", "contour", "mosaic")):
    plain = list(grey["plain"].getdata())
    for name in ("stipple", "hatch"):
        ink = [v < 128 for v in grey[name].getdata()]
        dark = [i for i, p in zip(ink, plain) if p < 100]
        light = [i for i, p in zip(ink, plain) if p > 180]
        if not dark or not light:
            failures.append(f"plain: no dark or no light surfaces to compare {name} with")
            continue
        dark_ink, light_ink = sum(dark) / len(dark), sum(light) / len(light)
        if dark_ink < light_ink + 0.3:
            failures.append(f"{name}: ink on dark surfaces {dark_ink:.2f}, on light ones {light_ink:.2f}")
    mosaic = grey["mosaic"]
    width, height = mosaic.size
    pixels = mosaic.load()
    gaps = sum(1 for v in mosaic.getdata() if v < 30) / (width * height)
    tiles = sum(1 for y in range(height) for x in range(1, width) if pixels[x - 1, y] < 30 <= pixels[x, y])
    spacing = width * height / tiles if tiles else 0
    if not 0.05 <= gaps <= 0.4:
        failures.append(f"mosaic: {gaps:.2f} of the picture is gap")
    if not 7 <= spacing <= 16:
        failures.append(f"mosaic: tiles {spacing:.1f} pixels apart")
    contour = list(grey["contour"].getdata())
    white = sum(v > 230 for v in contour) / len(contour)
    strokes = sum(v < 160 for v in contour)
    if white < 0.2 or strokes < 2000:
        failures.append(f"contour: {white:.2f} white paper, {strokes} stroke pixels")
if all(name in grey for name in ("plain", "oil")):
    plain, oil = grey["plain"], grey["oil"]
    # The room's tones: blurred, the painting stays close to the plain render.
    blurred = zip(oil.filter(ImageFilter.BoxBlur(6)).getdata(), plain.filter(ImageFilter.BoxBlur(6)).getdata())
    tone = sum(abs(o - p) for o, p in blurred) / (oil.size[0] * oil.size[1])
    dark = [o for o, p in zip(oil.getdata(), plain.getdata()) if p < 100]
    light = [o for o, p in zip(oil.getdata(), plain.getdata()) if p > 180]
    if tone > 20 or not dark or not light or sum(light) / len(light) - sum(dark) / len(dark) < 80:
        failures.append(f"oil: the painting strays from the room's tones ({tone:.1f} grey levels)")
    # Paint marks: texture where the plain render is smooth, and edges broken up.
    spread = lambda image: [a - b for a, b in zip(image.filter(ImageFilter.MaxFilter(3)).getdata(),
                                                    image.filter(ImageFilter.MinFilter(3)).getdata())]
    smooth = [o for o, p in zip(spread(oil), spread(plain)) if p <= 2]
    textured = sum(1 for o in smooth if o > 8) / max(1, len(smooth))
    edges = plain.filter(ImageFilter.FIND_EDGES).point(lambda v: 255 if v > 30 else 0).filter(ImageFilter.MaxFilter(21))
    moved = [e for o, p, e in zip(oil.getdata(), plain.getdata(), edges.getdata()) if abs(o - p) > 40]
    near_edges = sum(1 for e in moved if e) / max(1, len(moved))
    if textured < 0.1:
        failures.append(f"oil: only {textured:.2f} of the smooth surfaces show paint marks")
    if len(moved) < 1000 or near_edges < 0.6:
        failures.append(f"oil: {len(moved)} pixels moved by the strokes, {near_edges:.2f} of them near the room's edges")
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
