#!/usr/bin/env python3
"""Renders faces of hard rings with the command line and compares each picture with
an independent rasterisation of the ring.

    check_rings.py VEMRA WORKDIR [OBJ]

The rings: a flat regular 1000-gon (a disc); and, when OBJ (Debian's assimp test
model concave_polygon.obj, one 66-vertex keyhole ring: an annulus cut open along a
slit) is given, that file itself and its ring as JSON faces, once as the one loop and
once as the outer circle with the inner circle as a hole. Each ring is projected
through the model's camera (a pinhole whose angle spans the picture's shorter side);
every pixel away from the ring's projected outline must show the face when inside
the ring and the background when outside. Any failed check exits 1.
"""
import json
import math
import os
import sys

from PIL import Image
import picture_render
from obj_model import importer_view
from picture_geometry import projector

WIDTH, HEIGHT = 640, 480
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def render(vemra, model, out):
    return picture_render.render(vemra, model, out, check, (WIDTH, HEIGHT))


def outline_band(loops, project, half_width):
    """The pixels whose centres lie within half_width of a projected edge of the loops
    (the pixels an edge passes through, and their neighbours): an anti-aliased picture
    mixes the face and the background there."""
    band = set()
    for loop in loops:
        points = [project(p) for p in loop]
        for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
            dx, dy = bx - ax, by - ay
            length = dx * dx + dy * dy
            for y in range(max(0, int(min(ay, by) - half_width) - 1), min(HEIGHT, int(max(ay, by) + half_width) + 2)):
                for x in range(max(0, int(min(ax, bx) - half_width) - 1), min(WIDTH, int(max(ax, bx) + half_width) + 2)):
                    px, py = x + 0.5, y + 0.5
                    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length)) if length > 0 else 0.0
                    if math.hypot(ax + t * dx - px, ay + t * dy - py) <= half_width:
                        band.add((x, y))
    return band


def inside(loops, project):
    """The pixels whose centres lie inside the projected loops, even-odd over them: each
    row's centre line is cut by the loops' edges, and the spans between pairs of cuts
    are filled. (Pillow's polygon fill also draws the outline, which takes in centres
    up to a pixel and more outside.)"""
    area = Image.new("1", (WIDTH, HEIGHT), 0)
    edges = []
    for loop in loops:
        points = [project(p) for p in loop]
        edges += zip(points, points[1:] + points[:1])
    for y in range(HEIGHT):
        cy = y + 0.5
        cuts = sorted(ax + (cy - ay) * (bx - ax) / (by - ay) for (ax, ay), (bx, by) in edges if (ay <= cy) != (by <= cy))
        for left, right in zip(cuts[::2], cuts[1::2]):
            for x in range(max(0, math.ceil(left - 0.5)), min(WIDTH, math.floor(right - 0.5) + 1)):
                area.putpixel((x, y), 1)
    return area


def compare(name, picture, background, loops, project):
    """The picture shows the face exactly where the projected ring is (pixels whose
    centres lie inside it), and the pixels within one and a half pixels of the
    projected outline are not compared."""
    if picture is None:
        return
    area = inside(loops, project)
    band = outline_band(loops, project, 1.5)
    edges = Image.new("1", (WIDTH, HEIGHT), 0)
    for xy in band:
        edges.putpixel(xy, 1)
    # The weather's horizon background is a gradient: a pixel shows the face where it
    # differs from the same camera's picture of an empty model.
    def face(x, y):
        return max(abs(a - b) for a, b in zip(picture.getpixel((x, y)), background.getpixel((x, y)))) > 2

    lost = stray = covered = 0
    for (x, y), (a, e) in zip(((x, y) for y in range(HEIGHT) for x in range(WIDTH)),
                              zip(area.getdata(), edges.getdata())):
        if e:
            continue
        shown = face(x, y)
        covered += bool(a)
        lost += bool(a) and not shown
        stray += shown and not a
    check(covered > 500, f"{name}: the ring covers only {covered} pixels of the view")
    check(lost == 0, f"{name}: {lost} of the ring's {covered} pixels show the background")
    check(stray == 0, f"{name}: {stray} pixels outside the ring show the face")


def json_model(loops, eye, target):
    outer = loops[0]
    face = {"outer": outer, "front": "White", "back": "White"}
    if len(loops) > 1:
        face["holes"] = loops[1:]
    return {"layers": [{"name": "Layer0"}], "materials": [{"name": "White", "color": [230, 230, 230]}],
            "entities": {"faces": [face]},
            "camera": {"eye": eye, "target": target, "up": [0, 0, 1], "fov": 35},
            "view": [WIDTH, HEIGHT]}


def empty(eye, target):
    """The same camera over a model that shows no face (its one face hidden: a model
    without faces is refused): the background alone."""
    m = json_model([[[0, 0, 0], [1, 0, 0], [0, 1, 0]]], eye, target)
    m["entities"]["faces"][0]["visible"] = False
    return m


def main():
    vemra, work = sys.argv[1], sys.argv[2]
    obj = sys.argv[3] if len(sys.argv) > 3 else None
    os.makedirs(work, exist_ok=True)
    path = lambda name, ext: os.path.join(work, f"ring-{name}-{os.getpid()}.{ext}")

    def render_json(name, model):
        with open(path(name, "json"), "w") as f:
            json.dump(model, f)
        return render(vemra, path(name, "json"), path(name, "png"))

    # A 1000-gon seen at a slant: a disc.
    eye, target = [0.5, -7, 5], [0, 0, 0]
    disc = [[[2.5 * math.cos(2 * math.pi * i / 1000), 2.5 * math.sin(2 * math.pi * i / 1000), 0]
             for i in range(1000)]]
    compare("1000-gon", render_json("disc", json_model(disc, eye, target)), render_json("disc-empty", empty(eye, target)), disc,
            projector(eye, target, [0, 0, 1], 35, WIDTH, HEIGHT))

    if obj:
        view = importer_view(obj, WIDTH, HEIGHT)
        ring = [view.points[i] for i, _ in view.faces[-1][0]]
        eye, c, project = view.eye, view.target, view.project
        behind = render_json("obj-empty", empty(eye, c))
        compare("concave_polygon.obj", render(vemra, obj, path("obj", "png")), behind, [ring], project)
        compare("its ring as one JSON loop", render_json("loop", json_model([ring], eye, c)), behind, [ring], project)
        # The same annulus as an outer circle with a hole: the ring's two circles are
        # the runs between the two passes along the slit.
        keys = [tuple(p) for p in ring]
        first = sorted({keys.index(k) for k in keys if keys.count(k) == 2})
        into, back = first[0], first[1]  # the slit's outer and inner end, first passes
        again = len(keys) - 1 - keys[::-1].index(keys[back])
        big, small = ring[:into + 1], ring[back:again]
        compare("its ring as an outer loop with a hole", render_json("hole", json_model([big, small], eye, c)),
                behind, [big, small], project)

    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
