#!/usr/bin/env python3
"""Renders squares of host colours and of textures with the command line and checks
that the picture gives them back as the host gave them.

    check_colours.py VEMRA WORKDIR

Each square faces the camera with a material of the "Constant" finish, which returns
its colour whatever lights it: the light of the tone's white. The plug-in linearises
host colours (and texture pictures) with the application's gamma, the renderers work
in linear radiance, and the picture is encoded for display with the same gamma, so

- a square of host colour c shows c exactly, the darkest bytes too (grey 128 among
  them, and colours far from grey, whose way through the tone's colour space would
  move them);
- a square textured with a flat JPEG picture shows the picture's colour within 2
  levels (the texels are on the colours' scale: raw texels would show brighter);
- the PNG names its encoding in its gAMA chunk (file gamma 1 / 2.2);
- the render raises no warning of a driver control that the current driver does not
  answer (diagnostics 585 and 591 of the driver module, which --verbose shows).
Any failed check exits 1.
"""
import json
import os
import re
import subprocess
import sys

from PIL import Image
from picture_geometry import projector

WIDTH, HEIGHT = 960, 200
EYE, TARGET, UP, FOV = [0.0, -40.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 1.0], 30
GAMMA = 2.2
# Host colours; the darkest would vanish in linear bytes (12 linearised is 0.09 of a level).
COLOURS = [(128, 128, 128), (12, 12, 12), (30, 60, 90), (200, 24, 20), (250, 250, 250), (60, 200, 120),
           (0, 128, 255), (3, 2, 1), (249, 128, 6), (1, 254, 3)]
# Flat texture pictures.
TEXELS = [(128, 128, 128), (20, 20, 20), (181, 140, 60), (40, 90, 200)]
SIDE, GAP = 2.0, 0.6

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def square(x, z, material):
    h = SIDE / 2
    return {"outer": [[x - h, 0, z - h], [x + h, 0, z - h], [x + h, 0, z + h], [x - h, 0, z + h]],
            "front": material, "back": material}


def constant(name, **fields):
    return dict(name=name, attributes={"corvane": {"finish": "Constant", "version": 130}}, **fields)


def centres(count, z):
    step = SIDE + GAP
    return [((i - (count - 1) / 2) * step, z) for i in range(count)]


def model(work):
    materials, faces = [], []
    for i, ((x, z), c) in enumerate(zip(centres(len(COLOURS), 1.5), COLOURS)):
        materials.append(constant(f"colour{i}", color=list(c)))
        faces.append(square(x, z, f"colour{i}"))
    for i, ((x, z), t) in enumerate(zip(centres(len(TEXELS), -1.5), TEXELS)):
        picture = os.path.join(work, f"texel{i}-{os.getpid()}.jpg")
        Image.new("RGB", (32, 32), t).save(picture, quality=100)
        materials.append(constant(f"texture{i}", color=[255, 255, 255], texture=picture))
        faces.append(square(x, z, f"texture{i}"))
    return {"layers": [{"name": "Layer0"}], "materials": materials, "entities": {"faces": faces},
            "camera": {"eye": EYE, "target": TARGET, "up": UP, "fov": FOV}, "view": [WIDTH, HEIGHT]}


def jpeg_colour(path):
    """The picture's colour as a JPEG decoder gives it back (its centre texel)."""
    with Image.open(path) as p:
        return p.convert("RGB").getpixel((16, 16))


def main():
    vemra, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    m = model(work)
    base = os.path.join(work, f"colours-{os.getpid()}")
    with open(base + ".json", "w") as f:
        json.dump(m, f)
    args = [vemra, "render", base + ".json", "--quality", "standard", "-o", base + ".png", "--verbose"]
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if not check(run.returncode == 0, f"status {run.returncode}\n{run.stderr[-4000:]}"):
        print("\n".join(failures), file=sys.stderr)
        return 1
    controls = re.findall(r"module\[26\], code\[(585|591)\]", run.stderr)
    check(not controls, f"the render raised diagnostics {sorted(set(controls))}: a driver control went unanswered")
    picture = Image.open(base + ".png")
    picture.load()
    check(abs(picture.info.get("gamma", 0) - 1 / GAMMA) < 1e-4,
          f"the PNG's gAMA chunk says {picture.info.get('gamma')}, not {1 / GAMMA:.5f}")
    rgb = picture.convert("RGB")
    project = projector(EYE, TARGET, UP, FOV, WIDTH, HEIGHT)

    def shown(x, z):
        u, v = project([x, 0, z])
        return rgb.getpixel((round(u), round(v)))

    for (x, z), c in zip(centres(len(COLOURS), 1.5), COLOURS):
        got = shown(x, z)
        check(tuple(got) == c, f"host colour {c} shows as {got}")
    for i, ((x, z), t) in enumerate(zip(centres(len(TEXELS), -1.5), TEXELS)):
        want = jpeg_colour(os.path.join(work, f"texel{i}-{os.getpid()}.jpg"))
        got = shown(x, z)
        check(all(abs(g - w) <= 2 for g, w in zip(got, want)), f"the texture of texel {want} shows as {got}")
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1  # the picture stays for a look
    for name in [base + ".json", base + ".png"] + [os.path.join(work, f"texel{i}-{os.getpid()}.jpg")
                                                    for i in range(len(TEXELS))]:
        os.remove(name)
    print(f"{len(COLOURS)} host colours and {len(TEXELS)} textures shown as given")
    return 0


if __name__ == "__main__":
    sys.exit(main())
