#!/usr/bin/env python3
"""Renders a lit target with the command line in views of several sizes and checks
where the picture shows it and the picture's size.

    check_views.py VEMRA WORKDIR

The target is an 8 x 6 face 20 units before the camera (x from -3 to 5, z from -2 to
4), lit by a lamp behind the camera, against the weather's horizon sky (blue above the
horizon, dark earth below it): the face is the neutral grey the lamp lights.

- A perspective camera whose image plane is shifted or scaled (the flag "imagePlane")
  gets the OpenGL projection of the host's view: the angle spans the view's height,
  the picture spans -1 to 1 of it across both its width and its height (P0 = g x
  height / width, P5 = g, g = cot(fov / 2)), and an offset sx moves the picture by
  sx x width / 2 pixels. Portrait and landscape views alike.
- Views down to one pixel give pictures of their own size.
Any failed check exits 1.
"""
import json
import math
import os
import subprocess
import sys

from PIL import Image
from picture_geometry import gamma_of, linear

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def model(width, height, plane=None):
    camera = {"eye": [0.0, -20.0, 0.0], "target": [0.0, 0.0, 0.0], "up": [0.0, 0.0, 1.0], "fov": 40,
              "width": 16, "height": 12}
    if plane is not None:
        camera["imagePlane"] = {"offset": [plane[0], plane[1]], "scale": plane[2]}
    lamp = {"light": "Point Light", "lightintensity": 300, "lightdimmer": 100, "lightcolr": 255,
            "lightcolg": 255, "lightcolb": 255, "version": 130}
    return {"layers": [{"name": "Layer0"}], "materials": [{"name": "Target", "color": [255, 255, 255]}],
            "definitions": [{"name": "Lamp", "entities": {"faces": []}}],
            "entities": {"faces": [{"outer": [[-3.0, 0, -2.0], [5.0, 0, -2.0], [5.0, 0, 4.0], [-3.0, 0, 4.0]],
                                    "front": "Target", "back": "Target"}],
                         "instances": [{"definition": "Lamp",
                                        "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, -19, 0, 1],
                                        "attributes": {"corvane": lamp}}]},
            "camera": camera, "view": [width, height]}


def render(vemra, work, name, m):
    path = os.path.join(work, f"view-{name}-{os.getpid()}")
    with open(path + ".json", "w") as f:
        json.dump(m, f)
    args = [vemra, "render", path + ".json", "--quality", "standard", "-o", path + ".png"]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if not check(run.returncode == 0, f"{name}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None
    picture = Image.open(path + ".png")
    picture.load()
    return picture


def lit_span(picture, horizontal):
    """The first and last lit column of the middle row, or row of the middle column (a
    lit pixel is a bright neutral grey in linear terms)."""
    w, h = picture.size
    gamma, rgb = gamma_of(picture), picture.convert("RGB")
    cells = [[linear(x, gamma) for x in rgb.getpixel((i, h // 2) if horizontal else (w // 2, i))]
             for i in range(w if horizontal else h)]
    lit = [i for i, c in enumerate(cells) if max(c) - min(c) <= 12 and min(c) >= 100]
    return (lit[0], lit[-1]) if lit else None


def expected_span(width, height, plane):
    """The face's columns and rows by the OpenGL matrices of the host's view."""
    sx, sy, s = plane
    g = 1 / math.tan(math.radians(40) / 2)
    p0, p5 = g * height / width / s, g / s
    # Eye coordinates: x right, z towards the eye, the face at z = -20; clip w = 20.
    ndc_x = lambda x: p0 * x / 20 - sx / s
    ndc_y = lambda y: p5 * y / 20 - sy / s
    cols = [width / 2 * (1 + ndc_x(x)) for x in (-3, 5)]
    rows = [height / 2 * (1 - ndc_y(y)) for y in (4, -2)]
    return (cols[0], cols[1] - 1), (rows[0], rows[1] - 1)


def main():
    vemra, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    for width, height in ((300, 400), (400, 300)):
        for plane in ((0, 0, 1), (0.2, 0, 1), (0, -0.1, 1), (0.1, 0, 1.25)):
            name = f"{width}x{height}-plane-{plane[0]}-{plane[1]}-{plane[2]}"
            picture = render(vemra, work, name, model(width, height, plane))
            if picture is None:
                continue
            cols, rows = lit_span(picture, True), lit_span(picture, False)
            (c0, c1), (r0, r1) = expected_span(width, height, plane)
            check(cols is not None and abs(cols[0] - c0) <= 1.5 and abs(cols[1] - c1) <= 1.5,
                  f"{name}: the face lights columns {cols}, the view's matrices give {c0:.1f}-{c1:.1f}")
            check(rows is not None and abs(rows[0] - r0) <= 1.5 and abs(rows[1] - r1) <= 1.5,
                  f"{name}: the face lights rows {rows}, the view's matrices give {r0:.1f}-{r1:.1f}")

    for width, height in ((1, 1), (2, 3), (5, 300), (127, 95), (160, 120)):
        name = f"{width}x{height}"
        picture = render(vemra, work, name, model(width, height))
        check(picture is None or picture.size == (width, height), f"{name}: a picture of {picture and picture.size}")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
