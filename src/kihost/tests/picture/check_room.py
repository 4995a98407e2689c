#!/usr/bin/env python3
"""Renders the bundled room with the command line and checks the pictures.

    check_room.py VEMRA MODEL WORKDIR

The room is a red box before a grey wall, lit by a lamp component above and in front
of the box, seen by the model's camera in a 640 x 480 view. The regions below are fixed with the example: they lie inside the box's faces
and inside the wall whether the camera's 35 degrees span the picture's width or its
height. Standard is ray traced with anti-aliasing: the pixels its box's outline
crosses mix the red with the grey behind. Any failed check exits 1: a render that did
not complete, and a Standard picture black everywhere (no light reached the render)
among them.
"""
import json
import os
import subprocess
import sys

from PIL import Image

WIDTH, HEIGHT = 640, 480
# (left, top, right, bottom), right and bottom excluded
BOX_FRONT = (240, 255, 300, 310)
BOX_RIGHT = (344, 240, 360, 300)
BOX_TOP = (280, 199, 300, 209)
WALL = (140, 40, 200, 140)
# Lines across the box's outline: rows across its left edge (the grey floor and wall
# to the left, the front face to the right), columns across its top edge (the wall
# above, the top face below).
LEFT_EDGE_ROWS = [[(x, y) for x in range(212, 233)] for y in range(230, 320)]
TOP_EDGE_COLUMNS = [[(x, y) for y in range(182, 222)] for x in range(240, 360)]

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def render(vemra, model, out, quality, threads=None):
    args = [vemra, "render", model, "--quality", quality, "-o", out]
    if threads is not None:
        args += ["--threads", str(threads)]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    check(run.returncode == 0, f"{' '.join(args[1:])}: status {run.returncode}\n{run.stderr[-4000:]}")
    return run.returncode == 0


def identify(path):
    run = subprocess.run(["identify", "-format", "%m %w %h", path], capture_output=True, text=True)
    return run.stdout.split() if run.returncode == 0 else None


def mean(picture, region):
    left, top, right, bottom = region
    sums = [0.0, 0.0, 0.0]
    n = 0
    for y in range(top, bottom):
        for x in range(left, right):
            p = picture.getpixel((x, y))
            for k in range(3):
                sums[k] += p[k]
            n += 1
    return [s / n for s in sums]


def brightness(c):
    return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]


def blended(picture, line):
    """Whether a pixel inside the line takes a green between those of the line's ends
    (the red box has almost none, the grey surfaces plenty); None when the ends do not
    differ (the line does not cross the outline)."""
    g = [picture.getpixel(p)[1] for p in line]
    lo, hi = min(g[0], g[-1]), max(g[0], g[-1])
    if hi - lo < 20:
        return None
    return any(lo + 0.1 * (hi - lo) < v < hi - 0.1 * (hi - lo) for v in g[1:-1])


def anti_aliased(picture, lines, name):
    """Most lines across the outline show a pixel of mixed colour."""
    answers = [blended(picture, line) for line in lines]
    crossing = [a for a in answers if a is not None]
    mixed = sum(1 for a in crossing if a)
    check(len(crossing) >= len(lines) // 2, f"the box's {name} is not where the lines cross: {len(crossing)} crossings")
    check(mixed >= 0.6 * max(len(crossing), 1), f"the box's {name} is not anti-aliased: {mixed} of {len(crossing)} "
                                                 "lines across it show a mixed pixel")


def readable(path, name):
    """A PNG of the view size, as ImageMagick and Pillow both read it."""
    if not check(os.path.exists(path), f"{name}: no picture written"):
        return None
    check(identify(path) == ["PNG", str(WIDTH), str(HEIGHT)], f"{name}: identify gives {identify(path)}")
    picture = Image.open(path)
    picture.load()
    check(picture.size == (WIDTH, HEIGHT), f"{name}: Pillow reads {picture.size}")
    return picture.convert("RGB")


def main():
    vemra, model, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    out = lambda name: os.path.join(work, f"room-{name}-{os.getpid()}.png")

    standard, picture = out("standard"), None
    if render(vemra, model, standard, "standard", 4):
        picture = readable(standard, "standard")
        unlit = picture is not None and picture.getextrema() == ((0, 0), (0, 0), (0, 0))
        check(not unlit, "the Standard picture is black everywhere: no light reached the render")
        if picture and not unlit:
            for name, region in (("front", BOX_FRONT), ("right", BOX_RIGHT), ("top", BOX_TOP)):
                r, g, b = mean(picture, region)
                check(r > 2 * g and r > 2 * b, f"the box's {name} face is not red: mean {r:.1f} {g:.1f} {b:.1f}")
            wall = mean(picture, WALL)
            check(max(wall) <= 1.1 * min(wall), f"the wall is not grey: mean {wall}")
            check(min(wall) > 10, f"the wall is black: mean {wall}")
            # The top faces the lamp; the right side meets its light at a lower angle.
            top, right = brightness(mean(picture, BOX_TOP)), brightness(mean(picture, BOX_RIGHT))
            check(abs(top - right) >= 0.05 * max(top, right, 1.0),
                  f"the box's faces are shaded alike: top {top:.1f}, right {right:.1f}")
            anti_aliased(picture, LEFT_EDGE_ROWS, "left edge")
            anti_aliased(picture, TOP_EDGE_COLUMNS, "top edge")

    # The lamp is the model's own light: without it the session's default light (at the
    # eye) shows the box's front brightest; with it the top, which faces the lamp, is
    # brighter than the front, which the lamp meets at a low angle.
    unlit_model, dark = os.path.join(work, f"room-nolamp-{os.getpid()}.json"), out("nolamp")
    with open(model) as f:
        room = json.load(f)
    lamps = [i for i in room["entities"]["instances"] if i.get("attributes", {}).get("corvane", {}).get("light")]
    check(len(lamps) == 1, f"the example holds {len(lamps)} lamp components, not one")
    for lamp in lamps:
        lamp["attributes"]["corvane"]["light"] = "None"
    with open(unlit_model, "w") as f:
        json.dump(room, f)
    if picture and render(vemra, unlit_model, dark, "standard"):
        without = readable(dark, "without the lamp")
        if without:
            lit = {n: brightness(mean(picture, r)) for n, r in (("front", BOX_FRONT), ("top", BOX_TOP))}
            eye = {n: brightness(mean(without, r)) for n, r in (("front", BOX_FRONT), ("top", BOX_TOP))}
            check(eye["front"] > eye["top"], f"without the lamp the front is not the brightest face: {eye}")
            check(lit["top"] > 1.2 * lit["front"], f"the lamp does not light the box from above: {lit}")
            check(abs(brightness(mean(picture, WALL)) - brightness(mean(without, WALL))) > 5,
                  "the wall looks the same with and without the lamp")
    os.remove(unlit_model)

    # The picture does not depend on the number of threads that trace it.
    threads = {n: out(f"threads{n}") for n in (1, 2, 8)}
    if all(render(vemra, model, path, "standard", n) for n, path in threads.items()):
        pictures = {}
        for n, path in threads.items():
            with open(path, "rb") as f:
                pictures[n] = f.read()
        for n in (1, 8):
            check(pictures[n] == pictures[2], f"{n} threads and 2 threads give different pictures")

    for quality in ("preview", "presentation"):
        path = out(quality)
        if render(vemra, model, path, quality):
            readable(path, quality)

    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1  # the pictures stay for a look
    for name in ("standard", "nolamp", "threads1", "threads2", "threads8", "preview", "presentation"):
        if os.path.exists(out(name)):
            os.remove(out(name))
    return 0

if __name__ == "__main__":
    sys.exit(main())
