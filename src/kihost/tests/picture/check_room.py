#!/usr/bin/env python3
"""Renders the bundled room with the command line and checks the pictures.

    check_room.py VEMRA MODEL WORKDIR

The room is a red box before a grey wall, lit by a lamp component above and in front
of the box, seen by the model's camera in a 640 x 480 view. The regions below are fixed with the example: they lie inside the box's faces
and inside the wall whether the camera's 35 degrees span the picture's width or its
height. Any failed check exits 1: a render that did not complete, and a Standard
picture black everywhere (no light reached the render) among them.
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
    if render(vemra, model, standard, "standard"):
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

    one, eight = out("threads1"), out("threads8")
    if render(vemra, model, one, "standard", 1) and render(vemra, model, eight, "standard", 8):
        with open(one, "rb") as a, open(eight, "rb") as b:
            check(a.read() == b.read(), "one thread and eight threads give different pictures")

    for quality in ("preview", "presentation"):
        path = out(quality)
        if render(vemra, model, path, quality):
            readable(path, quality)

    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1  # the pictures stay for a look
    for name in ("standard", "nolamp", "threads1", "threads8", "preview", "presentation"):
        if os.path.exists(out(name)):
            os.remove(out(name))
    return 0

if __name__ == "__main__":
    sys.exit(main())
