#!/usr/bin/env python3
"""Renders a grey box on a grey floor under a high sun with the command line, with and
without the weather's sky light, and checks that the sky lights the scene.

    check_sky.py VEMRA MAKE_TEMPLATE TEMPLATE_SOURCE SESMAN_DATA ROOT WORKDIR

Presentation lights accurately: the natural lighting's "Sky" shines and the ambient
lights are off. The same model is rendered with the plug-in's folder under ROOT and
with a folder of its own whose template archive, made by MAKE_TEMPLATE from
TEMPLATE_SOURCE, has every "Sky" light taken out (VEMRA_ROOT points the command line
at it). Floor points are sorted, by casting rays at the box, into those the camera
sees in the box's shadow and those it sees in the sun; then

- the sunlit floor and the shadowed floor are both brighter with the sky;
- the sun stands where it stood: in both pictures the sunlit floor is much brighter
  than the shadow, by the same amount (the sky, whose shadows only its bounced light
  follows, lights a level floor alike everywhere).
Any failed check exits 1.
"""
import json
import os
import subprocess
import sys

from PIL import Image
from picture_template import template_root, without_sky
from picture_geometry import gamma_of, linear, projector, sub, unit

WIDTH, HEIGHT = 480, 360
EYE, TARGET, UP, FOV = [14.0, -24.0, 12.0], [0.0, 0.0, 1.5], [0.0, 0.0, 1.0], 40
SUN = [0.55, 0.25, 0.8]
BOX = ([-2.0, -2.0, 0.0], [2.0, 2.0, 4.0])

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def model():
    lo, hi = BOX
    x0, y0, x1, y1, top = lo[0], lo[1], hi[0], hi[1], hi[2]
    box = [
        [[x1, y0, 0], [x1, y1, 0], [x1, y1, top], [x1, y0, top]],
        [[x0, y0, 0], [x1, y0, 0], [x1, y0, top], [x0, y0, top]],
        [[x0, y1, 0], [x0, y0, 0], [x0, y0, top], [x0, y1, top]],
        [[x1, y1, 0], [x0, y1, 0], [x0, y1, top], [x1, y1, top]],
        [[x0, y0, top], [x1, y0, top], [x1, y1, top], [x0, y1, top]],
    ]
    faces = [{"outer": f, "front": "Grey", "back": "Grey"} for f in box]
    faces.append({"outer": [[-15, -15, 0], [15, -15, 0], [15, 15, 0], [-15, 15, 0]], "front": "Grey", "back": "Grey"})
    return {"layers": [{"name": "Layer0"}], "materials": [{"name": "Grey", "color": [180, 180, 180]}],
            "entities": {"faces": faces},
            "camera": {"eye": EYE, "target": TARGET, "up": UP, "fov": FOV},
            "view": [WIDTH, HEIGHT],
            "sun": {"latitude": 51.5, "longitude": 0, "north": 0, "time": [2000, 6, 21, 12, 0, 0, 0],
                    "direction": SUN}}


def make_root(make_template, source, sesman_data, root, work):
    mine, error = template_root(make_template, source, sesman_data, root, work, "no-sky", without_sky)
    check(mine is not None, f"the template without a sky was not made: {error}")
    return mine


def render(vemra, work, name, root=None):
    path = os.path.join(work, f"sky-{name}-{os.getpid()}")
    with open(path + ".json", "w") as f:
        json.dump(model(), f)
    env = dict(os.environ)
    if root:
        env["VEMRA_ROOT"] = root
    args = [vemra, "render", path + ".json", "--quality", "presentation", "-o", path + ".png"]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600, env=env)
    if not check(run.returncode == 0, f"{name}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None
    picture = Image.open(path + ".png")
    picture.load()
    return picture


def hits_box(origin, direction):
    """Whether the ray origin + t direction, t > 0, meets the box."""
    lo, hi = BOX
    near, far = 1e-6, float("inf")
    for k in range(3):
        if abs(direction[k]) < 1e-12:
            if not lo[k] <= origin[k] <= hi[k]:
                return False
            continue
        a, b = (lo[k] - origin[k]) / direction[k], (hi[k] - origin[k]) / direction[k]
        near, far = max(near, min(a, b)), min(far, max(a, b))
    return near <= far


def floor_points():
    """Floor points the camera sees, well inside the shadow and well inside the sunlight."""
    sun = unit(SUN)
    shadow, lit = [], []
    for i in range(-40, 41):
        for j in range(-40, 41):
            x, y = i * 0.25, j * 0.25
            around = [[x + dx, y + dy, 0.0] for dx in (-0.5, 0, 0.5) for dy in (-0.5, 0, 0.5)]
            if any(hits_box(p, sub(EYE, p)) for p in around):
                continue
            shaded = [hits_box(p, sun) for p in around]
            if all(shaded):
                shadow.append([x, y, 0.0])
            elif not any(shaded) and abs(x) < 9 and abs(y) < 9:
                lit.append([x, y, 0.0])
    return shadow, lit


def mean(picture, project, points):
    """The mean linear value at the points: lights add up in linear terms, not in the
    picture's display encoding."""
    gamma, rgb = gamma_of(picture), picture.convert("RGB")
    cells = []
    for p in points:
        u, v = project(p)
        if 0 <= u < WIDTH and 0 <= v < HEIGHT:
            cells.append(rgb.getpixel((int(u), int(v))))
    return sum(linear(x, gamma) for c in cells for x in c) / (3 * len(cells)) if cells else 0.0


def main():
    vemra, make_template, source, sesman_data, root, work = sys.argv[1:7]
    os.makedirs(work, exist_ok=True)
    no_sky_root = make_root(make_template, source, sesman_data, root, work)
    with_sky = render(vemra, work, "on")
    without = render(vemra, work, "off", no_sky_root) if no_sky_root else None
    if with_sky is None or without is None:
        print("\n".join(failures), file=sys.stderr)
        return 1
    project = projector(EYE, TARGET, UP, FOV, WIDTH, HEIGHT)
    shadow, lit = floor_points()
    if not check(len(shadow) > 20 and len(lit) > 200, f"{len(shadow)} shadowed and {len(lit)} sunlit floor points"):
        print("\n".join(failures), file=sys.stderr)
        return 1
    lit_on, lit_off = mean(with_sky, project, lit), mean(without, project, lit)
    shadow_on, shadow_off = mean(with_sky, project, shadow), mean(without, project, shadow)
    check(lit_on > lit_off + 1.5, f"the sunlit floor with the sky ({lit_on:.1f}) is not brighter than without it "
                                  f"({lit_off:.1f})")
    check(shadow_on > shadow_off + 1.5, f"the shadowed floor with the sky ({shadow_on:.1f}) is not brighter than "
                                        f"without it ({shadow_off:.1f})")
    sun_on, sun_off = lit_on - shadow_on, lit_off - shadow_off
    check(sun_on > 20 and sun_off > 20, f"the sun does not light the floor outside the box's shadow "
                                        f"({sun_on:.1f} with the sky, {sun_off:.1f} without)")
    check(abs(sun_on - sun_off) < 3, f"the sun lights the floor differently with the sky ({sun_on:.1f}) and "
                                     f"without it ({sun_off:.1f})")
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print(f"sunlit floor {lit_on:.1f} with the sky, {lit_off:.1f} without; shadow {shadow_on:.1f} against "
          f"{shadow_off:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
