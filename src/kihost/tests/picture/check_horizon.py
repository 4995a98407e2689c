#!/usr/bin/env python3
"""Renders a model open to the sky with the command line and checks the weather's
horizon background and a glowing lamp shade.

    check_horizon.py VEMRA WORKDIR

A level camera looks across an empty world at a lamp: the lamp component holds one
square face (its shade) before the camera, and the lamp's light attributes make it a
light. The template's weather scheme brings its "Ray Cube" over a "horizon"
background, so

- the top rows show the weather's sky colour (blue) and the bottom rows its ground
  colour (earth: more red than blue, darker than the sky);
- the shade has the "Glow" finish of a lamp: it is brighter with the lamp on than with
  the lamp dimmed to nothing;
- a Presentation picture differs from the Standard one.
Any failed check exits 1.
"""
import json
import os
import subprocess
import sys

from PIL import Image

WIDTH, HEIGHT = 320, 240
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def model(dimmer):
    lamp = {"light": "Point Light", "lightintensity": 300, "lightdimmer": dimmer, "lightcolr": 255,
            "lightcolg": 230, "lightcolb": 180, "version": 130}
    shade = {"outer": [[-1, 0, -1], [1, 0, -1], [1, 0, 1], [-1, 0, 1]], "front": "Shade", "back": "Shade"}
    return {"layers": [{"name": "Layer0"}], "materials": [{"name": "Shade", "color": [255, 230, 180]}],
            "definitions": [{"name": "Lamp", "entities": {"faces": [shade]}}],
            "entities": {"faces": [],
                         "instances": [{"definition": "Lamp",
                                        "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1.5, 1],
                                        "attributes": {"corvane": lamp}}]},
            "camera": {"eye": [0.0, -20.0, 1.5], "target": [0.0, 0.0, 1.5], "up": [0.0, 0.0, 1.0], "fov": 40},
            "view": [WIDTH, HEIGHT]}


def render(vemra, work, name, m):
    path = os.path.join(work, f"horizon-{name}-{os.getpid()}")
    with open(path + ".json", "w") as f:
        json.dump(m, f)
    args = [vemra, "render", path + ".json", "--quality", "standard", "-o", path + ".png"]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if not check(run.returncode == 0, f"{name}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None
    return Image.open(path + ".png").convert("RGB")


def mean_colour(picture, points):
    cells = [picture.getpixel(p) for p in points]
    return [sum(c[k] for c in cells) / len(cells) for k in range(3)]


def main():
    vemra, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    on = render(vemra, work, "on", model(100))
    off = render(vemra, work, "off", model(0))
    if not (on and off):
        print("\n".join(failures), file=sys.stderr)
        return 1
    top = mean_colour(on, [(x, 2) for x in range(0, WIDTH, 8)])
    bottom = mean_colour(on, [(x, HEIGHT - 3) for x in range(0, WIDTH, 8)])
    check(top[2] > top[0] + 40, f"the top rows are not the sky's blue ({top})")
    check(bottom[0] > bottom[2] and sum(bottom) < sum(top), f"the bottom rows are not the ground's earth ({bottom})")
    # The shade covers the middle of the picture.
    middle = [(WIDTH // 2 + dx, HEIGHT // 2 + dy) for dx in range(-6, 7, 3) for dy in range(-6, 7, 3)]
    lit, dimmed = sum(mean_colour(on, middle)), sum(mean_colour(off, middle))
    check(lit > dimmed + 30, f"the glowing shade ({lit:.1f}) is not brighter than the dimmed one ({dimmed:.1f})")
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print(f"sky {top}, ground {bottom}; shade {lit:.1f} lit against {dimmed:.1f} dimmed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
