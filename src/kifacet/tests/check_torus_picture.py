#!/usr/bin/env python3
"""Runs one of the faceter's torus tests and checks the facets it writes, then draws them.

    check_torus_picture.py TESTS WORKDIR [whole|trimmed]

The torus (radii 1 and 0.35 about z) is faceted under the built-in refinement, which
leaves the quads outside the faceter's view coarse beside finer ones. It is closed
both ways, so every facet edge must be shared by exactly two facets (positions equal
to within 1e-6); an edge of one facet only is a crack. The trimmed torus is its whole
parameter square less a hole of radius 0.2 about (0.5, 0.5): only the edges round
the hole may be used once, and its seams, where the square's opposite sides meet,
must close like the whole torus's. The picture (torus.png, trimmed_torus.png) shows
the facets flat-shaded from above one side, their edges in grey, the hole's rim in
yellow and any crack's edge in red; it must hold no red.
"""
import math
import os
import subprocess
import sys
from collections import Counter

from PIL import Image, ImageDraw

SIDE = 640
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def key(p):
    return tuple(round(c * 1e6) for c in p)


def read_facets(path):
    facets = []
    with open(path) as f:
        for line in f:
            v = [float(x) for x in line.split()]
            if v:
                facets.append([tuple(v[i:i + 3]) for i in range(0, len(v), 3)])
    return facets


def edges_of(facet):
    for i, a in enumerate(facet):
        b = facet[(i + 1) % len(facet)]
        ka, kb = key(a), key(b)
        if ka != kb:
            yield (min(ka, kb), max(ka, kb)), (a, b)


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def unit(a):
    n = math.sqrt(dot(a, a))
    return (a[0] / n, a[1] / n, a[2] / n) if n > 0 else (0.0, 0.0, 0.0)


HALF_ROOT2 = math.sqrt(0.5)
HOLE = 0.2


def circle_angle(t):
    """The angle the nine-point rational circle has reached at t in [0, 1]."""
    k = min(int(t * 4), 3)
    s = t * 4 - k
    x = (1 - s) ** 2 + 2 * s * (1 - s) * HALF_ROOT2
    y = 2 * s * (1 - s) * HALF_ROOT2 + s * s
    return k * math.pi / 2 + math.atan2(y, x)


def circle_parameter(angle):
    if angle < 0:
        angle += 2 * math.pi
    lo, hi = 0.0, 1.0
    for _ in range(60):
        mid = (lo + hi) / 2
        if circle_angle(mid) < angle:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def on_hole(p):
    """Whether a point lies on the hole's rim: a chord of its circle in (u, v)."""
    u = circle_parameter(math.atan2(p[1], p[0]))
    v = circle_parameter(math.atan2(p[2], math.hypot(p[0], p[1]) - 1))
    d = math.hypot(u - 0.5, v - 0.5)
    return HOLE - 0.01 < d < HOLE + 1e-6


# The test to run, the files it writes and reads, where the eye is, and which edges
# may be used by one facet.
CASES = {
    # From above the -x, -y side, so that the x = 0 plane (where the coarse leaves
    # meet the finer ones) crosses the middle of the picture.
    "whole": ("Faceting.TheTorusUnderTheBuiltInRefinementHasNoCrack", "torus_facets.txt", "torus.png",
              (-2.6, -3.4, 2.8), lambda a, b: False),
    # From above the +x side: the seam u = 0 runs down the near side, the seam v = 0
    # round the outside, and the hole opens on the inside of the far tube.
    "trimmed": ("Faceting.TheTrimmedTorusUnderTheBuiltInRefinementHasNoCrackOffItsHole",
                "trimmed_torus_facets.txt", "trimmed_torus.png", (3.4, -1.6, 2.9),
                lambda a, b: on_hole(a) and on_hole(b)),
}


def main():
    tests, work = sys.argv[1], sys.argv[2]
    name = sys.argv[3] if len(sys.argv) > 3 else "whole"
    test, facets_name, picture_name, eye, may_be_open = CASES[name]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, f"--gtest_filter={test}"], capture_output=True, text=True, env=env, timeout=600)
    check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}")
    path = os.path.join(work, facets_name)
    if not check(os.path.exists(path), "the test wrote no facets"):
        return
    facets = read_facets(path)
    check(len(facets) > 100, f"only {len(facets)} facets")

    uses = Counter()
    where = {}
    for f in facets:
        for k, ends in edges_of(f):
            uses[k] += 1
            where[k] = ends
    single = [where[k] for k, n in uses.items() if n == 1]
    rim = [e for e in single if may_be_open(*e)]
    open_edges = [e for e in single if not may_be_open(*e)]
    crowded = [k for k, n in uses.items() if n > 2]
    check(not open_edges, f"{len(open_edges)} edges of one facet only (cracks)")
    check(not crowded, f"{len(crowded)} edges of more than two facets")
    if name == "trimmed":
        check(len(rim) > 8, f"only {len(rim)} edges round the hole")

    forward = unit(sub((0, 0, 0), eye))
    right = unit(cross(forward, (0, 0, 1)))
    up = cross(right, forward)
    light = unit((-0.4, -0.7, 1.0))
    scale = SIDE * 1.5

    def project(p):
        d = sub(p, eye)
        z = dot(d, forward)
        return (SIDE / 2 + scale * dot(d, right) / z, SIDE / 2 - scale * dot(d, up) / z), z

    drawn = []
    for f in facets:
        n = unit(cross(sub(f[1], f[0]), sub(f[2], f[0])))
        centre = tuple(sum(p[i] for p in f) / len(f) for i in range(3))
        if dot(n, sub(centre, eye)) >= 0:
            continue  # seen from behind
        points = [project(p) for p in f]
        depth = sum(z for _, z in points) / len(points)
        level = 0.15 + 0.8 * max(0.0, dot(n, light))
        drawn.append((depth, [xy for xy, _ in points], level))
    image = Image.new("RGB", (SIDE, SIDE), (20, 30, 60))
    draw = ImageDraw.Draw(image)
    for _, points, level in sorted(drawn, key=lambda d: -d[0]):
        v = int(255 * level)
        draw.polygon(points, fill=(v, v, v), outline=(90, 90, 90))
    for a, b in rim:
        draw.line([project(a)[0], project(b)[0]], fill=(230, 200, 40), width=2)
    for a, b in open_edges:
        draw.line([project(a)[0], project(b)[0]], fill=(255, 0, 0), width=3)
    out = os.path.join(work, picture_name)
    image.save(out)
    red = sum(1 for px in image.getdata() if px == (255, 0, 0))
    check(red == 0, f"{red} red pixels in {out}")


if __name__ == "__main__":
    main()
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)
