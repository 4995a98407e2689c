#!/usr/bin/env python3
"""Renders a grey box on a grey floor under a high sun with the command line and
checks that the sun lights them.

    check_sun.py VEMRA WORKDIR

The template's weather scheme brings the natural lighting: its "Sun" stands where the
model's sun direction points (the sun's light studio and the "Ray Cube" background
come with every render). A lamp in front of the box lights the scene as well. The same
scene is rendered twice, once with the sun high in the sky and once with it straight
below (a sun at the nadir lights no face that looks up or sideways: the sunlight off,
the rest of the lighting alike), and once more under the high sun at another place,
time and north:

- the floor around the box is brighter under the high sun;
- the sun brightens the box's face towards it (+x) and leaves its face away from it
  (-y) as the lamp alone lights it;
- where no geometry is, the weather scheme's horizon background shows through the
  "Ray Cube": the camera looks down, so the whole window lies below the horizon and
  shows its earth colours (neither black nor blue);
- the direction alone places the sun: another place, time and north give the same
  picture.
Any failed check exits 1.
"""
import json
import os
import subprocess
import sys

from PIL import Image
from picture_geometry import projector

WIDTH, HEIGHT = 480, 360
EYE, TARGET, UP, FOV = [14.0, -24.0, 12.0], [0.0, 0.0, 1.5], [0.0, 0.0, 1.0], 40

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def model(sun, place=None):
    box = [
        [[2, -2, 0], [2, 2, 0], [2, 2, 4], [2, -2, 4]],      # +x, towards the sun
        [[-2, -2, 0], [2, -2, 0], [2, -2, 4], [-2, -2, 4]],  # -y, away from it
        [[-2, 2, 0], [-2, -2, 0], [-2, -2, 4], [-2, 2, 4]],
        [[2, 2, 0], [-2, 2, 0], [-2, 2, 4], [2, 2, 4]],
        [[-2, -2, 4], [2, -2, 4], [2, 2, 4], [-2, 2, 4]],
    ]
    faces = [{"outer": f, "front": "Grey", "back": "Grey"} for f in box]
    faces.append({"outer": [[-15, -15, 0], [15, -15, 0], [15, 15, 0], [-15, 15, 0]], "front": "Grey", "back": "Grey"})
    lamp = {"light": "Point Light", "lightintensity": 300, "lightdimmer": 100, "lightcolr": 255,
            "lightcolg": 255, "lightcolb": 255, "version": 130}
    return {"layers": [{"name": "Layer0"}], "materials": [{"name": "Grey", "color": [180, 180, 180]}],
            "definitions": [{"name": "Lamp", "entities": {"faces": []}}],
            "entities": {"faces": faces,
                         "instances": [{"definition": "Lamp",
                                        "transform": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -6, -14, 12, 1],
                                        "attributes": {"corvane": lamp}}]},
            "camera": {"eye": EYE, "target": TARGET, "up": UP, "fov": FOV},
            "view": [WIDTH, HEIGHT],
            "sun": dict(place or {"latitude": 51.5, "longitude": 0, "north": 0, "time": [2000, 6, 21, 12, 0, 0, 0]},
                        direction=sun)}


def render(vemra, work, name, m):
    path = os.path.join(work, f"sun-{name}-{os.getpid()}")
    with open(path + ".json", "w") as f:
        json.dump(m, f)
    args = [vemra, "render", path + ".json", "--quality", "standard", "-o", path + ".png"]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if not check(run.returncode == 0, f"{name}: status {run.returncode}\n{run.stderr[-4000:]}"):
        return None
    return Image.open(path + ".png").convert("RGB")


def mean(picture, points):
    cells = [picture.getpixel((round(x), round(y))) for x, y in points]
    return sum(sum(c) for c in cells) / (3 * len(cells))


def patch(project, corner, a, b, n=6):
    """Pixels of points spread over the parallelogram corner + s a + t b, s, t in (0.2, 0.8)."""
    out = []
    for i in range(n):
        for j in range(n):
            s, t = 0.2 + 0.6 * i / (n - 1), 0.2 + 0.6 * j / (n - 1)
            out.append(project([corner[k] + s * a[k] + t * b[k] for k in range(3)]))
    return out


def main():
    vemra, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    high = render(vemra, work, "high", model([0.55, 0.25, 0.8]))
    below = render(vemra, work, "below", model([0.0, 0.0, -1.0]))
    # The direction alone places the sun: another place, time and north give the same
    # picture.
    elsewhere = render(vemra, work, "elsewhere", model([0.55, 0.25, 0.8], {
        "latitude": -33.9, "longitude": 151.2, "north": 40, "time": [2011, 12, 2, 7, 30, 0, 10]}))
    if high is None or below is None or elsewhere is None:
        print("\n".join(failures), file=sys.stderr)
        return 1
    project = projector(EYE, TARGET, UP, FOV, WIDTH, HEIGHT)
    # The floor in front of the box, clear of its shadow (the sun shines from +x, +y).
    floor = patch(project, [-4, -12, 0], [10, 0, 0], [0, 6, 0])
    sunward = patch(project, [2, -2, 0], [0, 4, 0], [0, 0, 4])
    away = patch(project, [-2, -2, 0], [4, 0, 0], [0, 0, 4])
    lit_floor, dark_floor = mean(high, floor), mean(below, floor)
    check(lit_floor > dark_floor + 20, f"the floor under the high sun ({lit_floor:.1f}) is not brighter than "
                                       f"without sunlight ({dark_floor:.1f})")
    toward = mean(high, sunward) - mean(below, sunward)
    behind = mean(high, away) - mean(below, away)
    check(toward > 20, f"the sun does not brighten the box's face towards it ({toward:.1f})")
    check(abs(behind) < 6, f"the sun changes the box's face away from it ({behind:.1f})")
    check(list(high.getdata()) == list(elsewhere.getdata()),
          "the same sun direction at another place, time and north gives another picture")
    sky = [(x, 3) for x in range(0, WIDTH, 16)]
    for picture in (high, below):
        top = [picture.getpixel(p) for p in sky]
        red_over_blue = sum(c[0] - c[2] for c in top) / len(top)
        check(mean(picture, sky) > 20 and red_over_blue > 5,
              f"the background above the floor is not the horizon's earth ({mean(picture, sky):.1f}, "
              f"red over blue {red_over_blue:.1f})")
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print(f"floor {lit_floor:.1f} against {dark_floor:.1f}; the sun adds {toward:.1f} to the face towards it, "
          f"{behind:.1f} to the one away")
    return 0


if __name__ == "__main__":
    sys.exit(main())
