#!/usr/bin/env python3
"""Renders a lit square textured with a picture of dark and light stripes with the
command line, once without bumpiness and once with the host's full bumpiness, and
checks that the bumps come from the picture itself.

    check_bumps.py VEMRA WORKDIR

- Without bumpiness the square shows only the stripes' own two colours: across each
  edge their light (decoded from the display encoding) is in the pictures' ratio, and
  hardly a pixel shows a third shade between them.
- With bumpiness the normal tilts where the picture's levels step, so the pixels along
  the stripes' edges differ from the flat render by more than the JPEG error, while the
  stripes' middles, where the picture is level, stay within it.
Edges and middles are told apart on the flat render alone (a pixel whose neighbours
two pixels away differ, or whose neighbours up to four pixels away in both directions
all agree with it). Levels are compared after decoding the PNG's
display encoding (gamma 2.2). Any failed check exits 1.
"""
import json
import os
import subprocess
import sys

from PIL import Image
from picture_geometry import projector

WIDTH, HEIGHT = 320, 240
EYE, TARGET, UP, FOV = [0.0, -10.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 1.0], 30
GAMMA = 2.2
DARK, LIGHT = 60, 200          # the stripes' grey levels
STRIPE, SIDE = 32, 128         # texels: stripes on whole JPEG blocks, so that they decode flat
HALF = 2.0                     # the square's half side
# The JPEG error of the picture as rendered, in display levels: the largest difference
# between two renders of the same flat picture is well below it.
JPEG_ERROR = 4
EDGE_WIDTH = 6                 # the most pixels a line crossing a stripe edge meets in it

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def stripes(path):
    picture = Image.new("RGB", (SIDE, SIDE))
    for x in range(SIDE):
        level = DARK if (x // STRIPE) % 2 == 0 else LIGHT
        for y in range(SIDE):
            picture.putpixel((x, y), (level, level, level))
    picture.save(path, quality=100, subsampling=0)


def scene(texture, bumpiness):
    lamp = {"light": "Point Light", "lightintensity": 4100, "lightdimmer": 100, "lightcolr": 255,
            "lightcolg": 255, "lightcolb": 255, "version": 130}
    # Far to the left, in front: the stripes (up the wall) have their edges tilt towards
    # it or away, and its light falls off little across the square.
    at = [-40.0, -20.0, 0.0]
    square = {"outer": [[-HALF, 0, -HALF], [HALF, 0, -HALF], [HALF, 0, HALF], [-HALF, 0, HALF]],
              "front": "Stripes", "back": "Stripes"}
    material = {"name": "Stripes", "color": [255, 255, 255], "texture": texture,
                "attributes": {"corvane": {"bumpiness": bumpiness, "version": 130}}}
    return {"layers": [{"name": "Layer0"}], "materials": [material],
            "definitions": [{"name": "Lamp", "entities": {"faces": []}}],
            "entities": {"faces": [square],
                         "instances": [{"definition": "Lamp",
                                        "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, at[0], at[1], at[2], 1],
                                        "attributes": {"corvane": lamp}}]},
            "camera": {"eye": EYE, "target": TARGET, "up": UP, "fov": FOV}, "view": [WIDTH, HEIGHT]}


def render(vemra, work, name, model):
    path = os.path.join(work, f"bumps-{name}-{os.getpid()}")
    with open(path + ".json", "w") as f:
        json.dump(model, f)
    args = [vemra, "render", path + ".json", "--quality", "standard", "-o", path + ".png"]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if not check(run.returncode == 0, f"{name}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None, path
    return Image.open(path + ".png").convert("L"), path


def lines(inside):
    """Every eighth column and row of the square's inside, as lists of pixels."""
    xs, ys = sorted({x for x, _ in inside}), sorted({y for _, y in inside})
    return [[(x, y) for y in ys] for x in xs[::8]] + [[(x, y) for x in xs] for y in ys[::8]]


def linear(level):
    return 255.0 * (level / 255.0) ** GAMMA


def main():
    vemra, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    texture = os.path.join(work, f"stripes-{os.getpid()}.jpg")
    stripes(texture)
    flat, flat_path = render(vemra, work, "flat", scene(texture, 0))
    bumpy, bumpy_path = render(vemra, work, "bumpy", scene(texture, 100))
    if flat is None or bumpy is None:
        print("\n".join(failures), file=sys.stderr)
        return 1
    project = projector(EYE, TARGET, UP, FOV, WIDTH, HEIGHT)
    (x0, y0), (x1, y1) = project([-HALF, 0, HALF]), project([HALF, 0, -HALF])
    inside = [(x, y) for y in range(round(y0) + 4, round(y1) - 4) for x in range(round(x0) + 4, round(x1) - 4)]
    level = lambda p, x, y: p.getpixel((x, y))

    # The flat render: two shades, the dark stripes' and the light ones' (each within a
    # band for the lamp's fall-off), none between.
    values = sorted(level(flat, x, y) for x, y in inside)
    low, high = values[len(values) // 10], values[9 * len(values) // 10]
    between = [v for v in values if low + 0.3 * (high - low) < v < high - 0.3 * (high - low)]
    edge_rows = len(range(round(y0) + 4, round(y1) - 4))
    check(len(between) <= 4 * edge_rows * 2 * (SIDE // STRIPE),
          f"flat: {len(between)} pixels of a third shade between the stripes")

    edges, middles = [], []
    step = (high - low) / 2
    for x, y in inside:
        here = level(flat, x, y)
        if abs(level(flat, x - 2, y) - level(flat, x + 2, y)) > step or \
                abs(level(flat, x, y - 2) - level(flat, x, y + 2)) > step:
            edges.append((x, y))
        elif all(abs(level(flat, x + d, y) - here) <= 2 and abs(level(flat, x, y + d) - here) <= 2
                 for d in range(-4, 5)):
            middles.append((x, y))
    if not check(len(edges) > 100 and len(middles) > 1000, f"{len(edges)} edge and {len(middles)} middle pixels"):
        print("\n".join(failures), file=sys.stderr)
        return 1
    differ = lambda x, y: abs(level(bumpy, x, y) - level(flat, x, y))
    # Crossing the stripes along lines of pixels, each run of edge pixels (one stripe
    # edge) holds pixels that the bumps moved.
    edge_set = set(edges)
    runs = quiet = 0
    ratios = []  # light to dark in light across each edge, where the lamp's fall-off is alike
    for line in lines(inside):
        run = []
        for i, p in enumerate(line + [None]):
            if p in edge_set:
                run.append(i)
                continue
            if 2 <= len(run) <= EDGE_WIDTH:  # a line along an edge crosses none
                runs += 1
                quiet += max(differ(*line[k]) for k in run) <= JPEG_ERROR
                if run[0] >= 3 and run[-1] + 3 < len(line):
                    a, b = level(flat, *line[run[0] - 3]), level(flat, *line[run[-1] + 3])
                    ratios.append(linear(max(a, b)) / max(linear(min(a, b)), 1e-6))
            run = []
    check(runs > 20 and quiet == 0, f"bumpy: {quiet} of {runs} stripe edges crossed look as in the flat render")
    ratio, want = sorted(ratios)[len(ratios) // 2] if ratios else 0, linear(LIGHT) / linear(DARK)
    check(abs(ratio / want - 1) < 0.1,
          f"flat: light to dark {ratio:.2f} in light across an edge, the stripes' own {want:.2f}")
    moved = [differ(x, y) for x, y in middles]
    check(max(moved) <= JPEG_ERROR, f"bumpy: a stripe middle moved by {max(moved)} levels")
    print(f"flat: light to dark {ratio:.2f} (the stripes' {want:.2f}); {runs} stripe edges crossed, all moved by "
          f"the bumps; {len(middles)} middle pixels, moved by at most {max(moved)} levels")
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1  # the pictures stay for a look
    for name in (texture, flat_path + ".json", flat_path + ".png", bumpy_path + ".json", bumpy_path + ".png"):
        os.remove(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
