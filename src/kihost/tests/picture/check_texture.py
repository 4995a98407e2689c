#!/usr/bin/env python3
"""Renders textured models with the command line and checks that their pictures lie
over the faces where the faces' texture coordinates put them.

    check_texture.py VEMRA EXAMPLES WORKDIR [SPIDER]

EXAMPLES holds the bundled checker.obj: one square whose corners carry their own
texture coordinates (turned against its edges), with a 3 x 3 checker picture of nine
colours. Points inside each cell of the picture are carried through the face's texture
coordinates to the square and projected through the model's camera (a pinhole whose
35 degrees span the picture's shorter side, looking at the bounds from the OBJ
importer's eye); each must show its cell's colour (up to the light's brightness and
the picture's JPEG error). When SPIDER (Debian's assimp test model spider.obj, whose
body is textured with SpiderTex.jpg) is given, its body must show the picture's
colours, not one shaded colour. Any failed check exits 1.
"""
import math
import os
import sys

from PIL import Image, ImageDraw
import picture_render
from obj_model import importer_view

WIDTH, HEIGHT = 640, 480
# The checker's cells, rows from the picture's top, columns from its left.
CELLS = [[(255, 0, 0), (0, 255, 0), (0, 0, 255)],
         [(255, 255, 0), (0, 255, 255), (255, 0, 255)],
         [(255, 255, 255), (255, 128, 0), (128, 0, 255)]]
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def render(vemra, model, out):
    return picture_render.render(vemra, model, out, check, (WIDTH, HEIGHT))


def shape(c):
    """A colour without its brightness: divided by its largest component."""
    m = max(c)
    return [x / m for x in c] if m > 0 else [0, 0, 0]


def check_checker(vemra, examples, work):
    model = os.path.join(examples, "checker.obj")
    picture = render(vemra, model, os.path.join(work, f"checker-{os.getpid()}.png"))
    if picture is None:
        return
    view = importer_view(model, WIDTH, HEIGHT)
    points, uvs, faces, project = view.points, view.uvs, view.faces, view.project
    corners = faces[0][0]
    p = [points[i] for i, _ in corners]
    t = [uvs[j] for _, j in corners]
    # The square's points as an affine function of (u, v), from three of its corners.
    (u0, v0), (u1, v1), (u2, v2) = t[0], t[1], t[2]
    det = (u1 - u0) * (v2 - v0) - (u2 - u0) * (v1 - v0)

    def at(u, v):
        a = ((u - u0) * (v2 - v0) - (u2 - u0) * (v - v0)) / det
        b = ((u1 - u0) * (v - v0) - (u - u0) * (v1 - v0)) / det
        return [p[0][k] + a * (p[1][k] - p[0][k]) + b * (p[2][k] - p[0][k]) for k in range(3)]

    palette = [shape(c) for row in CELLS for c in row]
    for row in range(3):
        for col in range(3):
            want = shape(CELLS[row][col])
            bad = 0
            for i in range(5):
                for j in range(5):
                    # Inside the cell, away from its edges; the picture's top is v = 1.
                    u = (col + 0.2 + 0.15 * i) / 3
                    v = 1 - (row + 0.2 + 0.15 * j) / 3
                    x, y = project(at(u, v))
                    got = picture.getpixel((int(x), int(y)))
                    if max(got) < 40:
                        bad += 1
                        continue
                    g = shape(got)
                    dist = [sum((g[k] - q[k]) ** 2 for k in range(3)) for q in palette]
                    if dist.index(min(dist)) != palette.index(want) or min(dist) > 0.1:
                        bad += 1
            check(bad == 0, f"checker cell row {row} column {col}: {bad} of 25 points not {CELLS[row][col]}")


def check_spider(vemra, path, work):
    picture = render(vemra, path, os.path.join(work, f"spider-{os.getpid()}.png"))
    if picture is None:
        return
    view = importer_view(path, WIDTH, HEIGHT)
    points, faces, project = view.points, view.faces, view.project
    mask = Image.new("L", (WIDTH, HEIGHT), 0)
    draw = ImageDraw.Draw(mask)
    for corners, material in faces:
        if material == "HLeibTex":
            draw.polygon([project(points[i]) for i, _ in corners], fill=255)
    shapes = []
    for y in range(2, HEIGHT - 2):
        for x in range(2, WIDTH - 2):
            # Well inside the body's outline.
            if all(mask.getpixel((x + dx, y + dy)) for dx in (-2, 2) for dy in (-2, 2)):
                c = picture.getpixel((x, y))
                if max(c) >= 24:
                    shapes.append(shape(c))
    if not check(len(shapes) > 500, f"spider: {len(shapes)} lit pixels on the body"):
        return
    # One shaded colour keeps its shape everywhere; the picture's marks change it.
    mean = [sum(s[k] for s in shapes) / len(shapes) for k in range(3)]
    spread = math.sqrt(sum(sum((s[k] - mean[k]) ** 2 for k in range(3)) for s in shapes) / len(shapes))
    check(spread > 0.08, f"spider: the body's colours spread {spread:.3f}: one shaded colour, not the picture")
    yellow = sum(1 for s in shapes if s[2] < 0.45 and s[1] > 0.75)
    check(yellow > 50, f"spider: {yellow} pixels of the body's yellow marks")


def main():
    vemra, examples, work = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    check_checker(vemra, examples, work)
    if len(sys.argv) > 4:
        check_spider(vemra, sys.argv[4], work)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
