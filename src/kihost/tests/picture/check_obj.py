#!/usr/bin/env python3
"""Renders OBJ models with the command line and checks how they stand, how they are
lit and how their smooth surfaces shade.

    check_obj.py VEMRA FIXTURES WORKDIR standing MODEL
    check_obj.py VEMRA FIXTURES WORKDIR lit EXAMPLES
    check_obj.py VEMRA FIXTURES WORKDIR smooth

standing: MODEL (Debian's assimp test model WusonOBJ.obj) is read here on its own, +Y
up turned to the host's +Z, and rasterised through the importer's camera with 4 x 4
samples a pixel; a pixel counts as the model's where any sample falls on a triangle,
as the render's anti-aliasing mixes the model into every pixel it touches. The
picture shows the model where it differs from the same camera's picture of an empty
model; the two silhouettes must overlap with an IoU of at least 0.97.

lit: an OBJ model has the sun of a new document, 48.4 degrees high in the south-west
(azimuth 214, clockwise from the north, +y), and no other light but the ambient.
EXAMPLES' checker.obj faces the south: its white cell and its face as a whole must be
well above what the ambient term alone gives them (51 and 28). FIXTURES'
box-on-floor.obj: the box's faces turned to the sun (south, top) well above its face
turned away (east), and the floor, where a ray to the sun meets the box, well below
the floor in the sun (points visible from the camera, away from the shadow's edge).

smooth: FIXTURES' spheres of 16 x 8 facets, one with its vertex normals and smoothing
group 1, one in smoothing group 1 alone and one faceted. Across each facet edge seen
by the camera (both faces turned to it, the neighbouring pixels across the edge, well
inside the outline), where the faceted sphere's pixels differ by more than 10 levels, the
smooth sphere's differ by less than 4, except along the sun's terminator: there a
facet turned away from the sun is shadowed whole by the sphere itself, whatever its
corners' normals say (the places are counted and shown, not failed). The sphere of
the smoothing group alone shades as the one with its vertex normals within 2 levels on
average; the smooth sphere with every face wound the other way (clockwise seen from
its normals, which still point out) is turned to agree with its normals and shades as
the sphere itself within 2 levels on average. Any failed check exits 1.
"""
import math
import os
import sys

import picture_render
from obj_model import importer_view
from picture_geometry import dot, sub, unit

WIDTH, HEIGHT = 640, 480
ALTITUDE, AZIMUTH = 48.4, 214.2  # the new document's sun
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def sun_direction():
    a, e = math.radians(AZIMUTH), math.radians(ALTITUDE)
    return [math.sin(a) * math.cos(e), math.cos(a) * math.cos(e), math.sin(e)]


def render(vemra, model, out):
    return picture_render.render(vemra, model, out, check, (WIDTH, HEIGHT))


def render_obj(vemra, model, out):
    """The importer's view of an OBJ model and its picture."""
    return importer_view(model, WIDTH, HEIGHT), render(vemra, model, out)


def render_empty(vemra, eye, target, out):
    """The same camera over a model without faces: the background alone."""
    return picture_render.render_empty(vemra, eye, target, out, check, (WIDTH, HEIGHT))


def triangles(points, faces):
    for corners, _ in faces:
        for k in range(1, len(corners) - 1):
            yield points[corners[0][0]], points[corners[k][0]], points[corners[k + 1][0]]


def coverage(points, faces, project, samples=4):
    """The pixels (x, y) that any of samples x samples points inside them falls on a
    projected triangle of, each triangle's sample points found by its edge functions."""
    covered = set()
    for a, b, c in triangles(points, faces):
        (ax, ay), (bx, by), (cx, cy) = project(a), project(b), project(c)
        if (bx - ax) * (cy - ay) - (cx - ax) * (by - ay) == 0:
            continue
        for sy in range(max(0, math.floor(min(ay, by, cy) * samples)), min(HEIGHT * samples, math.ceil(max(ay, by, cy) * samples))):
            py = (sy + 0.5) / samples
            for sx in range(max(0, math.floor(min(ax, bx, cx) * samples)), min(WIDTH * samples, math.ceil(max(ax, bx, cx) * samples))):
                px = (sx + 0.5) / samples
                e0 = (bx - ax) * (py - ay) - (by - ay) * (px - ax)
                e1 = (cx - bx) * (py - by) - (cy - by) * (px - bx)
                e2 = (ax - cx) * (py - cy) - (ay - cy) * (px - cx)
                if (e0 >= 0 and e1 >= 0 and e2 >= 0) or (e0 <= 0 and e1 <= 0 and e2 <= 0):
                    covered.add((sx // samples, sy // samples))
    return covered


def shown(picture, background):
    """The pixels where the picture differs from the empty model's."""
    out = set()
    for i, (p, q) in enumerate(zip(picture.getdata(), background.getdata())):
        if max(abs(a - b) for a, b in zip(p, q)) > 2:
            out.add((i % WIDTH, i // WIDTH))
    return out


def inner(area, margin):
    """The pixels of an area whose neighbours up to margin away are all in it."""
    return {(x, y) for x, y in area
            if all((x + dx, y + dy) in area for dx in range(-margin, margin + 1) for dy in range(-margin, margin + 1))}


def grey(picture, pixels):
    pixels = list(pixels)
    return sum(sum(picture.getpixel(p)) for p in pixels) / (3 * len(pixels)) if pixels else 0


def linear(level):
    """The light a display level stands for: pictures are encoded for display (gamma
    2.2), so ratios of light are taken on decoded levels."""
    return (level / 255.0) ** 2.2


# ---- standing ---------------------------------------------------------------------------

def check_standing(vemra, work, model):
    view, picture = render_obj(vemra, model, os.path.join(work, "standing.png"))
    background = render_empty(vemra, view.eye, view.target, os.path.join(work, "standing-empty.png"))
    if picture is None or background is None:
        return
    want, got = coverage(view.points, view.faces, view.project), shown(picture, background)
    iou = len(want & got) / len(want | got)
    print(f"{os.path.basename(model)}: {len(got)} pixels shown, {len(want)} rasterised, IoU {iou:.4f}")
    check(len(want) > 2000, f"{model}: the rasterisation covers only {len(want)} pixels")
    check(iou >= 0.97, f"{model}: the silhouette's IoU with the Y-up rasterisation is {iou:.4f}, below 0.97")


# ---- lit --------------------------------------------------------------------------------

def box_hit(origin, direction, lo, hi):
    """Whether the ray from origin along direction meets the box lo..hi (slabs)."""
    near, far = 1e-6, math.inf
    for k in range(3):
        if abs(direction[k]) < 1e-12:
            if not lo[k] <= origin[k] <= hi[k]:
                return False
            continue
        t0, t1 = (lo[k] - origin[k]) / direction[k], (hi[k] - origin[k]) / direction[k]
        near, far = max(near, min(t0, t1)), min(far, max(t0, t1))
    return near <= far


def check_checker(vemra, work, examples):
    view, picture = render_obj(vemra, os.path.join(examples, "checker.obj"), os.path.join(work, "checker.png"))
    if picture is None:
        return
    face = inner(coverage(view.points, view.faces, view.project), 3)
    white = [p for p in face if min(picture.getpixel(p)) > 0.9 * max(picture.getpixel(p)) > 0]
    mean_face, mean_white = grey(picture, face), grey(picture, white)
    print(f"checker.obj: the face's mean {mean_face:.1f}, its white cell's {mean_white:.1f}, "
          f"the picture's {grey(picture, ((x, y) for y in range(HEIGHT) for x in range(WIDTH))):.1f}")
    check(len(white) > 500, f"checker.obj: only {len(white)} pixels of the white cell")
    check(mean_white >= 120, f"checker.obj: the white cell is {mean_white:.1f}, not lit by the sun (51 with the ambient alone)")
    check(mean_face >= 70, f"checker.obj: the face's mean is {mean_face:.1f}, not lit by the sun (28 with the ambient alone)")


def check_box(vemra, work, fixtures):
    view, picture = render_obj(vemra, os.path.join(fixtures, "box-on-floor.obj"), os.path.join(work, "box.png"))
    if picture is None:
        return
    lo, hi = [-1, -1, 0], [1, 1, 2]  # the box as the host has it
    sun = sun_direction()

    def pixel(p):
        x, y = view.project(p)
        return int(x), int(y)

    def face_mean(at):
        """A face of the box sampled on a grid inside its edges."""
        return grey(picture, (pixel(at(u, v)) for u in (0.25, 0.5, 0.75) for v in (0.25, 0.5, 0.75)))

    south = face_mean(lambda u, v: [-1 + 2 * u, -1, 2 * v])
    east = face_mean(lambda u, v: [1, -1 + 2 * u, 2 * v])
    top = face_mean(lambda u, v: [-1 + 2 * u, -1 + 2 * v, 2])
    print(f"box-on-floor.obj: the box's south face {south:.1f}, top {top:.1f}, east (away from the sun) {east:.1f}")
    check(linear(south) > 2 * linear(east), f"box-on-floor.obj: the south face ({south:.1f}) is not lit above the east face ({east:.1f})")
    check(linear(top) > 2 * linear(east), f"box-on-floor.obj: the top ({top:.1f}) is not lit above the east face ({east:.1f})")

    # The floor seen from the camera, in the sun or in the box's shadow wherever the
    # points around agree.
    lit, shadowed = [], []
    for i in range(-18, 19):
        for j in range(-18, 19):
            p = [i / 4, j / 4, 0]
            if box_hit(p, sub(view.eye, p), lo, hi) or (lo[0] <= p[0] <= hi[0] and lo[1] <= p[1] <= hi[1]):
                continue
            around = [box_hit([p[0] + dx, p[1] + dy, 0], sun, lo, hi) for dx in (-0.15, 0, 0.15) for dy in (-0.15, 0, 0.15)]
            if all(around):
                shadowed.append(pixel(p))
            elif not any(around):
                lit.append(pixel(p))
    in_sun, in_shadow = grey(picture, lit), grey(picture, shadowed)
    print(f"box-on-floor.obj: the floor in the sun {in_sun:.1f} ({len(lit)} points), "
          f"in the box's shadow {in_shadow:.1f} ({len(shadowed)} points)")
    check(len(shadowed) >= 10, f"box-on-floor.obj: only {len(shadowed)} points of the shadow in view")
    check(linear(in_shadow) < 0.6 * linear(in_sun), f"box-on-floor.obj: the box casts no shadow: the floor {in_shadow:.1f} "
          f"in its shadow against {in_sun:.1f} in the sun")


# ---- smooth -----------------------------------------------------------------------------

def newell(points, corners):
    n = [0.0, 0.0, 0.0]
    for (i, _), (j, _) in zip(corners, corners[1:] + corners[:1]):
        a, b = points[i], points[j]
        n = [n[0] + (a[1] - b[1]) * (a[2] + b[2]), n[1] + (a[2] - b[2]) * (a[0] + b[0]), n[2] + (a[0] - b[0]) * (a[1] + b[1])]
    return unit(n)


def edge_places(view, outline):
    """Pairs of neighbouring pixels across each facet edge both faces of which the
    camera sees, well inside the outline, with whether the sun's terminator runs
    along the edge (one face turned to the sun, the other away)."""
    points, faces, eye, project = view.points, view.faces, view.eye, view.project
    sides = {}
    for f, (corners, _) in enumerate(faces):
        for (a, _), (b, _) in zip(corners, corners[1:] + corners[:1]):
            sides.setdefault((min(a, b), max(a, b)), []).append(f)
    sun = sun_direction()
    places = []
    for (a, b), fs in sides.items():
        if len(fs) != 2:
            continue
        normals = [newell(points, faces[f][0]) for f in fs]
        centres = [[sum(points[i][k] for i, _ in faces[f][0]) / len(faces[f][0]) for k in range(3)] for f in fs]
        if any(dot(n, sub(eye, c)) <= 0 for n, c in zip(normals, centres)):
            continue
        terminator = (dot(normals[0], sun) > 0) != (dot(normals[1], sun) > 0)
        (ax, ay), (bx, by) = project(points[a]), project(points[b])
        across = (1, 0) if abs(by - ay) >= abs(bx - ax) else (0, 1)  # the axis the edge crosses more
        for t in (0.3, 0.5, 0.7):
            mx, my = ax + t * (bx - ax), ay + t * (by - ay)
            # The two pixels whose centres lie either side of the edge's point.
            p = (math.floor(mx - 0.5 * across[0]), math.floor(my - 0.5 * across[1]))
            q = (p[0] + across[0], p[1] + across[1])
            if p in outline and q in outline:
                places.append((p, q, terminator))
    return places


def wound_the_other_way(source, target):
    """The OBJ file with the corners of each face in the opposite order."""
    with open(source) as f, open(target, "w") as out:
        for line in f:
            words = line.split()
            out.write(" ".join([words[0]] + words[:0:-1]) + "\n" if words[:1] == ["f"] else line)


def check_smooth(vemra, work, fixtures):
    pictures = {}
    for kind in ("smooth", "groups", "faceted"):
        pictures[kind] = render(vemra, os.path.join(fixtures, f"sphere-{kind}.obj"), os.path.join(work, f"sphere-{kind}.png"))
    clockwise = os.path.join(work, "sphere-clockwise.obj")
    wound_the_other_way(os.path.join(fixtures, "sphere-smooth.obj"), clockwise)
    pictures["clockwise"] = render(vemra, clockwise, os.path.join(work, "sphere-clockwise.png"))
    if None in pictures.values():
        return
    view = importer_view(os.path.join(fixtures, "sphere-faceted.obj"), WIDTH, HEIGHT)
    outline = inner(coverage(view.points, view.faces, view.project), 3)
    grey_of = {k: p.convert("L") for k, p in pictures.items()}

    def step(kind, p, q):
        return abs(grey_of[kind].getpixel(p) - grey_of[kind].getpixel(q))

    places = [(p, q, t) for p, q, t in edge_places(view, outline) if step("faceted", p, q) > 10]
    plain = [(p, q) for p, q, t in places if not t]
    along = [(p, q) for p, q, t in places if t]
    seen = [step("smooth", p, q) for p, q in plain]
    print(f"spheres: {len(plain)} places across facet edges where the faceted sphere steps by more than 10; "
          f"there the smooth sphere steps by at most {max(seen, default=0)}; along the terminator "
          f"{len(along)} places, stepping by {sorted(step('smooth', p, q) for p, q in along)}")
    check(len(plain) >= 50, f"spheres: only {len(plain)} places where the faceted sphere shows its edges")
    facets = [(p, q, step("smooth", p, q)) for p, q in plain if step("smooth", p, q) >= 4]
    check(not facets, f"spheres: the smooth sphere shows {len(facets)} facet edges: {facets[:10]}")
    # The normals summed in a smoothing group shade as the file's own.
    a, b = grey_of["smooth"], grey_of["groups"]
    mean = sum(abs(a.getpixel(p) - b.getpixel(p)) for p in outline) / len(outline)
    print(f"spheres: the smoothing group's sphere differs from the vertex normals' by {mean:.2f} on average")
    check(mean < 2, f"spheres: the smoothing group's sphere differs from the vertex normals' by {mean:.2f} on average")
    # Faces wound against their normals are turned to agree with them.
    c = grey_of["clockwise"]
    mean = sum(abs(a.getpixel(p) - c.getpixel(p)) for p in outline) / len(outline)
    print(f"spheres: the sphere wound the other way differs from the sphere by {mean:.2f} on average")
    check(mean < 2, f"spheres: the sphere wound the other way differs from the sphere by {mean:.2f} on average")


def main():
    vemra, fixtures, work, mode = sys.argv[1:5]
    work = os.path.join(work, f"obj-{mode}-{os.getpid()}")
    os.makedirs(work, exist_ok=True)
    if mode == "standing":
        check_standing(vemra, work, sys.argv[5])
    elif mode == "lit":
        check_checker(vemra, work, sys.argv[5])
        check_box(vemra, work, fixtures)
    else:
        check_smooth(vemra, work, fixtures)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
