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
colours, not one shaded colour. A picture on the faces of a JSON model, which give
no texture coordinates, lies one inch to each of its sides from the model's origin,
repeating, upright on walls facing -y and +x and on the floor. Any failed check exits 1.
"""
import json
import math
import os
import sys

from PIL import Image, ImageDraw
import picture_render
from obj_model import importer_view
from picture_geometry import projector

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


# A picture of four quarters, rows from its top, on the faces of a JSON model, which
# give no texture coordinates.
QUARTERS = [[(255, 0, 0), (0, 255, 0)], [(0, 0, 255), (255, 255, 0)]]


def check_json_faces(vemra, work):
    """A texture on a face without texture coordinates: one inch of the face to each of
    the picture's sides from the model's origin, repeating, and upright on both walls
    (seen from their fronts) and on the floor (seen from above with +y up)."""
    picture = os.path.join(work, f"quarters-{os.getpid()}.jpg")
    quarters = Image.new("RGB", (64, 64))
    for x in range(64):
        for y in range(64):
            quarters.putpixel((x, y), QUARTERS[y // 32][x // 32])
    quarters.save(picture, quality=100, subsampling=0)
    # Each face: its point at (u, v) in inches, and the camera square to its front.
    faces = {"a wall facing -y": (lambda u, v: [u, 0, v], [1, -8, 1], [0, 0, 1]),
             "a wall facing +x": (lambda u, v: [0, u, v], [8, 1, 1], [0, 0, 1]),
             "the floor": (lambda u, v: [u, v, 0], [1, 1, 8], [0, 1, 0])}
    palette = [shape(c) for row in QUARTERS for c in row]
    for name, (at, eye, up) in faces.items():
        centre = at(1, 1)
        model = {"materials": [{"name": "Quarters", "color": [255, 255, 255], "texture": picture,
                                "attributes": {"corvane": {"finish": "Constant", "version": 130}}}],
                 "entities": {"faces": [{"outer": [at(0, 0), at(2, 0), at(2, 2), at(0, 2)],
                                         "front": "Quarters", "back": "Quarters"}]},
                 "camera": {"eye": eye, "target": centre, "up": up, "fov": 30}, "view": [WIDTH, HEIGHT]}
        path = os.path.join(work, f"quarters-{name.replace(' ', '-')}-{os.getpid()}")
        with open(path + ".json", "w") as f:
            json.dump(model, f)
        got = picture_render.render(vemra, path + ".json", path + ".png", check, (WIDTH, HEIGHT))
        if got is None:
            continue
        project = projector(eye, centre, up, 30, WIDTH, HEIGHT)
        bad = []
        for i in range(8):
            for j in range(8):
                u, v = 0.125 + 0.25 * i, 0.125 + 0.25 * j  # inside each quarter of each inch
                want = QUARTERS[0 if v % 1 >= 0.5 else 1][0 if u % 1 < 0.5 else 1]
                x, y = project(at(u, v))
                g = shape(got.getpixel((int(x), int(y))))
                dist = [sum((g[k] - q[k]) ** 2 for k in range(3)) for q in palette]
                if palette[dist.index(min(dist))] != shape(want) or min(dist) > 0.1:
                    bad.append((u, v))
        check(not bad, f"{name}: the picture's quarters not where one inch a side, upright, puts them at {bad}")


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
    check_json_faces(vemra, work)
    if len(sys.argv) > 4:
        check_spider(vemra, sys.argv[4], work)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
