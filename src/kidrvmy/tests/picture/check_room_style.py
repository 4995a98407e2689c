#!/usr/bin/env python3
"""Runs the room line-style picture test and holds its lines against the Standard picture.

    check_room_style.py TESTS WORKDIR

The test renders the example room (a red cube on a floor before a wall) through the
session view, in Standard quality and with a "vector" style, from the same view at
320 x 240. The Standard picture is the oracle of what is visible: the cube is the only
red, and its three seen faces are lit apart (top brightest, the right face next, the
front darkest). The line picture must be black ink on white paper, and:

- the cube's outline in the Standard picture has ink along it;
- the creases between its seen faces have ink along them;
- inside the front face there is no ink but one straight stroke at most (the face
  is two triangles, and their shared side is drawn): an edge behind the cube (its
  far corner's edges, the floor and wall behind it) would cross it elsewhere;
- where the Standard picture shows sky there is paper.

Both pictures are also saved as PNGs in WORKDIR.
"""
import os
import subprocess
import sys

from PIL import Image

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def near(mask, w, h, x, y, r):
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            u, v = x + dx, y + dy
            if 0 <= u < w and 0 <= v < h and mask[v * w + u]:
                return True
    return False


def largest_component(cells, w, h):
    """The largest 4-connected set of the given pixel positions."""
    left, best = set(cells), set()
    while left:
        seed = left.pop()
        part, todo = {seed}, [seed]
        while todo:
            x, y = todo.pop()
            for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if n in left:
                    left.remove(n)
                    part.add(n)
                    todo.append(n)
        if len(part) > len(best):
            best = part
    return best


def eroded(cells, r):
    return {(x, y) for (x, y) in cells
            if all((x + dx, y + dy) in cells for dx in range(-r, r + 1) for dy in range(-r, r + 1))}


def straightness(points):
    """The largest distance of the points from their principal line."""
    n = len(points)
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    syy = sum((p[1] - my) ** 2 for p in points)
    sxy = sum((p[0] - mx) * (p[1] - my) for p in points)
    # The principal direction of the 2 x 2 scatter.
    tr, det = sxx + syy, sxx * syy - sxy * sxy
    big = tr / 2 + ((tr / 2) ** 2 - det) ** 0.5
    dx, dy = (sxy, big - sxx) if abs(sxy) > 1e-9 else ((1.0, 0.0) if sxx >= syy else (0.0, 1.0))
    norm = (dx * dx + dy * dy) ** 0.5
    dx, dy = dx / norm, dy / norm
    return max(abs((p[0] - mx) * dy - (p[1] - my) * dx) for p in points)


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=RoomStylePicture.TheVectorStyleDrawsTheRoomsEdgesInBlackOnWhite"],
                         capture_output=True, text=True, env=env, timeout=600)
    if not check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        return
    shaded = Image.open(os.path.join(work, "room_standard.ppm")).convert("RGB")
    lines = Image.open(os.path.join(work, "room_vector.ppm")).convert("RGB")
    shaded.save(os.path.join(work, "room_standard.png"))
    lines.save(os.path.join(work, "room_vector.png"))
    if not check(shaded.size == lines.size == (320, 240), f"sizes {shaded.size} and {lines.size}"):
        return
    w, h = lines.size
    sp, lp = shaded.load(), lines.load()

    ink = [False] * (w * h)
    paper = 0
    for y in range(h):
        for x in range(w):
            r, g, b = lp[x, y]
            if max(r, g, b) < 100:
                ink[y * w + x] = True
            elif min(r, g, b) > 230:
                paper += 1
            else:
                check(False, f"({x}, {y}) is {lp[x, y]}: neither ink nor paper")
    check(paper > w * h * 0.8, f"paper {paper} of {w * h}")

    # The cube: red in the Standard picture; its faces by their light.
    red = {(x, y) for y in range(h) for x in range(w)
           if sp[x, y][0] > 100 and sp[x, y][0] > 2.5 * sp[x, y][1] and sp[x, y][0] > 2.5 * sp[x, y][2]}
    cube = largest_component(red, w, h)
    if not check(len(cube) > 2000, f"the cube covers {len(cube)} pixels"):
        return

    # Creases: where the light steps across two pixels inside the cube (it changes
    # smoothly within a face); the seen faces are what they part.
    def step(x, y):
        s = 0
        for dx, dy in ((2, 0), (0, 2), (2, 2), (2, -2)):
            a, b = (x + dx, y + dy), (x - dx, y - dy)
            if a in cube and b in cube:
                s = max(s, abs(sp[a][0] - sp[b][0]))
        return s

    crease = {p for p in cube if step(*p) >= 22}
    rest = eroded(cube, 1) - {(x + dx, y + dy) for (x, y) in crease for dx in (-1, 0, 1) for dy in (-1, 0, 1)}
    faces = []
    while True:
        f = largest_component(rest, w, h)
        if len(f) < 300:
            break
        faces.append(f)
        rest -= f
    # The front face stands apart from the others by a strong crease; the right and
    # top faces may run together where their light meets.
    check(len(faces) >= 2, f"{len(faces)} parts of the cube between creases, want 2 or 3")
    faces.sort(key=lambda f: sum(sp[p][0] for p in f) / len(f))

    def inked_along(edge, what, share):
        if not edge:
            check(False, f"no {what} found")
            return
        hit = sum(1 for (x, y) in edge if near(ink, w, h, x, y, 2))
        check(hit >= share * len(edge), f"{what}: ink along {hit} of {len(edge)} pixels")

    outline = {(x, y) for (x, y) in cube if 0 < x < w - 1 and 0 < y < h - 1 and
               any(n not in cube for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)))}
    inked_along(outline, "the cube's outline", 0.95)
    inked_along(crease, "the creases between the cube's faces", 0.9)

    # The front face: every edge behind the cube in this view (its far corner's, the
    # floor's and the wall's) would cross it.
    if faces:
        inner = [p for p in eroded(faces[0], 2) if ink[p[1] * w + p[0]]]
        if len(inner) >= 3:
            off = straightness(inner)
            check(off <= 1.5, f"the front face holds ink off one straight stroke by {off:.1f} pixels")

    sky = eroded({(x, y) for y in range(h) for x in range(w) if sp[x, y][2] > sp[x, y][0] + 40}, 2)
    stray = [p for p in sky if ink[p[1] * w + p[0]]]
    check(not stray, f"ink where the sky shows: {stray[:5]}")


if __name__ == "__main__":
    main()
    for f in failures[:40]:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)
