#!/usr/bin/env python3
"""Renders the template's "Conductor", "Dielectric" and "Shadow Catcher" finishes with the
command line.

    check_finishes.py VEMRA WORKDIR

- A faceted sphere with the "Conductor" finish, lit by a lamp beside the camera: the
  highlight where the sphere faces the lamp and the camera is brighter than its rim,
  where only the small ambient and diffuse shares light it.
- A "Dielectric" slab standing in front of a red and green checker wall: the wall's
  colours come through the slab, red squares redder than green ones and the other way
  round.
- A red box standing on a white ground of the "Shadow Catcher" finish, lit by a lamp
  above and beside it: where the lamp reaches it the ground shows the background behind
  it, as the picture without the ground does, and in the box's shadow it is no brighter
  than that; the box keeps its red. The same ground with the "Matte" finish is lit.
Any failed check exits 1.
"""
import json
import math
import os
import subprocess
import sys

from PIL import Image
from picture_geometry import projector

WIDTH, HEIGHT = 320, 240
EYE, TARGET, UP, FOV = [0.0, -12.0, 2.0], [0.0, 0.0, 2.0], [0.0, 0.0, 1.0], 40

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def lamp_at(p):
    lamp = {"light": "Point Light", "lightintensity": 300, "lightdimmer": 100, "lightcolr": 255,
            "lightcolg": 255, "lightcolb": 255, "version": 130}
    return {"definition": "Lamp", "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, p[0], p[1], p[2], 1],
            "attributes": {"corvane": lamp}}


def sphere(centre, radius, material, rings=16, segments=24):
    def at(i, j):
        t, p = math.pi * i / rings, 2 * math.pi * j / segments
        return [centre[0] + radius * math.sin(t) * math.cos(p), centre[1] + radius * math.sin(t) * math.sin(p),
                centre[2] + radius * math.cos(t)]
    faces = []
    for i in range(rings):
        for j in range(segments):
            a, b, c, d = at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)
            loop = [a, b, c] if i == 0 else [a, b, d] if i == rings - 1 else [a, b, c, d]
            faces.append({"outer": loop, "front": material, "back": material})
    return faces


def scene(faces, materials, lamp):
    return {"layers": [{"name": "Layer0"}], "materials": materials,
            "definitions": [{"name": "Lamp", "entities": {"faces": []}}],
            "entities": {"faces": faces, "instances": [lamp_at(lamp)]},
            "camera": {"eye": EYE, "target": TARGET, "up": UP, "fov": FOV},
            "view": [WIDTH, HEIGHT]}


def finish(name, material, colour):
    return {"name": material, "color": colour, "attributes": {"corvane": {"finish": name}}}


def render(vemra, work, name, m, quality="standard"):
    path = os.path.join(work, f"finish-{name}-{os.getpid()}")
    with open(path + ".json", "w") as f:
        json.dump(m, f)
    args = [vemra, "render", path + ".json", "--quality", quality, "-o", path + ".png"]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if not check(run.returncode == 0, f"{name}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None
    return Image.open(path + ".png").convert("RGB")


def mean(picture, points):
    cells = [picture.getpixel((round(x), round(y))) for x, y in points]
    return [sum(c[k] for c in cells) / len(cells) for k in range(3)]


def disc(centre, r, n=5):
    return [(centre[0] + r * (i - n // 2) / n, centre[1] + r * (j - n // 2) / n) for i in range(n) for j in range(n)]


def conductor(vemra, work, project):
    centre, radius = [0.0, 0.0, 2.0], 2.0
    m = scene(sphere(centre, radius, "Gold"), [finish("Conductor", "Gold", [230, 180, 80])], [0.0, -11.0, 2.0])
    picture = render(vemra, work, "conductor", m)
    if picture is None:
        return
    # The lamp is beside the camera: the highlight is at the sphere's point nearest both.
    highlight = mean(picture, disc(project([0.0, -radius, 2.0]), 4))
    rim = mean(picture, disc(project([radius * 0.93, -radius * 0.35, 2.0]), 2))
    h, r = sum(highlight) / 3, sum(rim) / 3
    check(h > r + 40, f"conductor: the highlight ({h:.1f}) is not brighter than the rim ({r:.1f})")
    print(f"conductor: highlight {h:.1f}, rim {r:.1f}")


def dielectric(vemra, work, project):
    faces = []
    # A checker wall at y = 4: red and green squares of 1 x 1.
    for i in range(-6, 6):
        for k in range(-2, 6):
            x, z = float(i), float(k)
            faces.append({"outer": [[x, 4, z], [x + 1, 4, z], [x + 1, 4, z + 1], [x, 4, z + 1]],
                          "front": "Red" if (i + k) % 2 == 0 else "Green",
                          "back": "Red" if (i + k) % 2 == 0 else "Green"})
    # The slab: a thin box between y = -1 and y = -0.8, in front of the wall's middle.
    x0, x1, z0, z1, y0, y1 = -3.0, 3.0, -1.0, 5.0, -1.0, -0.8
    box = [[[x0, y0, z0], [x1, y0, z0], [x1, y0, z1], [x0, y0, z1]],
           [[x1, y1, z0], [x0, y1, z0], [x0, y1, z1], [x1, y1, z1]],
           [[x0, y1, z0], [x0, y0, z0], [x0, y0, z1], [x0, y1, z1]],
           [[x1, y0, z0], [x1, y1, z0], [x1, y1, z1], [x1, y0, z1]],
           [[x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1]],
           [[x0, y1, z0], [x1, y1, z0], [x1, y0, z0], [x0, y0, z0]]]
    faces += [{"outer": f, "front": "Glass", "back": "Glass"} for f in box]
    materials = [{"name": "Red", "color": [220, 30, 30]}, {"name": "Green", "color": [30, 200, 30]},
                 finish("Dielectric", "Glass", [255, 255, 255])]
    picture = render(vemra, work, "dielectric", scene(faces, materials, [0.0, -11.0, 6.0]), "presentation")
    if picture is None:
        return
    # Square centres seen through the slab, away from the square edges.
    red, green = [], []
    for i in range(-2, 2):
        for k in range(1, 4):
            p = project([i + 0.5, 4.0, k + 0.5])
            (red if (i + k) % 2 == 0 else green).append(p)
    r, g = mean(picture, red), mean(picture, green)
    check(r[0] > r[1] + 20, f"dielectric: red squares through the slab are not red ({r})")
    check(g[1] > g[0] + 20, f"dielectric: green squares through the slab are not green ({g})")
    print(f"dielectric: red squares {[round(v) for v in r]}, green squares {[round(v) for v in g]}")


def shadow_catcher(vemra, work, project):
    def quad(a, b, c, d, m):
        return {"outer": [a, b, c, d], "front": m, "back": m}
    x0, x1, y0, y1, z1 = -1.0, 1.0, 0.0, 2.0, 2.0
    box = [quad([x0, y0, 0], [x1, y0, 0], [x1, y0, z1], [x0, y0, z1], "Red"),
           quad([x1, y1, 0], [x0, y1, 0], [x0, y1, z1], [x1, y1, z1], "Red"),
           quad([x0, y1, 0], [x0, y0, 0], [x0, y0, z1], [x0, y1, z1], "Red"),
           quad([x1, y0, 0], [x1, y1, 0], [x1, y1, z1], [x1, y0, z1], "Red"),
           quad([x0, y0, z1], [x1, y0, z1], [x1, y1, z1], [x0, y1, z1], "Red")]
    ground = [quad([-8.0, -6.0, 0], [8.0, -6.0, 0], [8.0, 8.0, 0], [-8.0, 8.0, 0], "Ground")]
    red = {"name": "Red", "color": [220, 30, 30]}
    lamp = [-3.0, -3.0, 6.0]
    pictures = {}
    for name, faces, materials in [
            ("catcher", ground + box, [finish("Shadow Catcher", "Ground", [255, 255, 255]), red]),
            ("matte", ground + box, [finish("Matte", "Ground", [255, 255, 255]), red]),
            ("no-ground", box, [red])]:
        pictures[name] = render(vemra, work, f"shadow-{name}", scene(faces, materials, lamp))
        if pictures[name] is None:
            return
    lit = [q for p in ([-4.0, -2.0, 0.0], [4.0, -2.0, 0.0], [-4.0, 4.0, 0.0]) for q in disc(project(p), 3)]
    # The box hides the lamp from this point: the line to the lamp passes its top.
    shadowed = disc(project([1.6, 2.8, 0.0]), 2)
    catcher, matte, bare = (mean(pictures[k], lit) for k in ("catcher", "matte", "no-ground"))
    check(max(abs(a - b) for a, b in zip(catcher, bare)) < 8,
          f"shadow catcher: the lit ground {catcher} does not show the background {bare}")
    check(sum(matte) / 3 > sum(bare) / 3 + 60, f"shadow catcher: the matte ground {matte} is not lit")
    shade, shade_bare = mean(pictures["catcher"], shadowed), mean(pictures["no-ground"], shadowed)
    check(all(a <= b + 8 for a, b in zip(shade, shade_bare)),
          f"shadow catcher: the shadow {shade} is brighter than the background {shade_bare}")
    box_face = mean(pictures["catcher"], disc(project([0.0, 0.0, 1.0]), 3))
    check(box_face[0] > 150 and box_face[1] < 80, f"shadow catcher: the box is not red ({box_face})")
    print(f"shadow catcher: lit ground {[round(v) for v in catcher]}, background {[round(v) for v in bare]}, "
          f"matte ground {[round(v) for v in matte]}, shadow {[round(v) for v in shade]}, box {[round(v) for v in box_face]}")


def main():
    vemra, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    project = projector(EYE, TARGET, UP, FOV, WIDTH, HEIGHT)
    conductor(vemra, work, project)
    dielectric(vemra, work, project)
    shadow_catcher(vemra, work, project)
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
