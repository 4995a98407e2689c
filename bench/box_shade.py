#!/usr/bin/env python3
"""The shade of box.obj (assimp-testmodels) in Presentation against POV-Ray 3.7 with
radiosity under the same sun and a sky of the same radiance.

    box_shade.py VEMRA MAKE_TEMPLATE TEMPLATE_SOURCE SESMAN_DATA ROOT [--work DIR]

The command line renders the box in Presentation, in Presentation with every "Sky"
light taken out of the template (the sun alone) and in Standard. The camera sees the
box's front (-y, sunlit), its top (+z, sunlit) and its right side (+x, which faces
away from the sun). In linear light the sun alone gives the sunlit faces' share of the
sun, and the top's level less that share is the sky's light on a level face; POV-Ray
renders the box with the same camera, a parallel sun scaled to give the front the same
sun share, and a sky sphere of one radiance over the upper half, scaled to give the
top the same sky share (radiosity gathers it; below the horizon is black, as the
renderer's sky light gives nothing from there). Printed per render: the three faces'
mean levels and, in linear light, the shaded side over the sunlit front.
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "src", "kihost", "tests", "picture"))
from picture_template import template_root, without_sky  # noqa: E402

MODEL = "/usr/share/assimp/models/OBJ/box.obj"
# Regions of the 640 x 480 picture well inside each face.
FACES = {"front": (150, 200, 350, 380), "top": (250, 75, 400, 105), "side": (420, 200, 490, 380)}
# The new document's sun (towards it) and the camera the OBJ reader places for a unit
# box about the origin, host axes (z up).
SUN = (-0.374, -0.549, 0.747)
EYE, TARGET, FOV = (1.2, -2.0, 0.9), (0.0, 0.0, 0.0), 35.0


def linear(level):
    return (level / 255.0) ** 2.2


def faces(path):
    picture = Image.open(path).convert("L")
    out = {}
    for name, box in FACES.items():
        region = picture.crop(box)
        values = list(region.getdata())
        out[name] = sum(values) / len(values)
    return out


def vemra(program, out, quality, root=None):
    env = dict(os.environ)
    if root:
        env["VEMRA_ROOT"] = root
    run = subprocess.run([program, "render", MODEL, "--quality", quality, "-o", out], capture_output=True,
                         text=True, timeout=600, env=env)
    if run.returncode != 0:
        sys.exit(f"vemra {quality}: status {run.returncode}\n{run.stderr[-2000:]}")


def pov(h):
    return f"<{h[0]}, {h[2]}, {h[1]}>"


def povray(work, sun, sky, albedo=0.7):
    scene = os.path.join(work, "box.pov")
    angle = 2 * math.degrees(math.atan(math.tan(math.radians(FOV / 2)) * 640 / 480))
    with open(scene, "w") as f:
        f.write(f"""#version 3.7;
global_settings {{
  assumed_gamma 1.0
  radiosity {{ pretrace_start 0.04 pretrace_end 0.004 count 1600 nearest_count 10 error_bound 0.2
              recursion_limit 2 low_error_factor 0.5 gray_threshold 0 minimum_reuse 0.005 brightness 1
              adc_bailout 0.002 normal off media off }}
}}
camera {{ perspective location {pov(EYE)} look_at {pov(TARGET)} sky y right x * 640 / 480 up y angle {angle} }}
sky_sphere {{ pigment {{ function {{ select(y, 0, 1) }} color_map {{ [0 rgb 0] [1 rgb {sky}] }} }} }}
light_source {{ {pov(tuple(1000 * c for c in SUN))} rgb {sun} parallel point_at <0, 0, 0> }}
box {{ <-0.5, -0.5, -0.5>, <0.5, 0.5, 0.5>
      texture {{ pigment {{ rgb {albedo} }} finish {{ ambient 0 emission 0 diffuse 1 specular 0 }} }} }}
""")
    out = os.path.join(work, "povray.png")
    run = subprocess.run(["povray", scene, "+W640", "+H480", "+A0.1", "+FN", "File_Gamma=2.2", "-D", f"+O{out}"],
                         capture_output=True, text=True, timeout=1200, cwd=work)
    if run.returncode != 0:
        sys.exit(f"povray: status {run.returncode}\n{run.stderr[-2000:]}")
    return out


def row(name, f):
    ratio = linear(f["side"]) / linear(f["front"])
    print(f"  {name:<36}" + "".join(f"{f[k]:8.1f}" for k in FACES) + f"{ratio:12.3f}")
    return ratio


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("vemra", "make_template", "template_source", "sesman_data", "root"):
        p.add_argument(name)
    p.add_argument("--work")
    a = p.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="box-shade-")
    os.makedirs(work, exist_ok=True)
    sunlit, error = template_root(a.make_template, a.template_source, a.sesman_data, a.root, work, "no-sky",
                                  without_sky)
    if not sunlit:
        sys.exit(f"the template without a sky was not made: {error}")
    shots = {}
    for name, quality, root in (("Presentation", "presentation", None), ("Presentation, sun alone", "presentation", sunlit),
                                ("Standard", "standard", None)):
        out = os.path.join(work, name.replace(" ", "").replace(",", "") + ".png")
        vemra(a.vemra, out, quality, root)
        shots[name] = faces(out)
    shutil.rmtree(sunlit, ignore_errors=True)
    print(f"{'':<38}" + "".join(f"{k:>8}" for k in FACES) + f"{'side/front':>12}")
    for name, f in shots.items():
        row(name, f)
    full, sun = shots["Presentation"], shots["Presentation, sun alone"]
    n = (math.sqrt(sum(c * c for c in SUN)))
    front_cos = -SUN[1] / n
    albedo = 0.7
    sun_level = linear(sun["front"]) / (albedo * front_cos)
    sky_level = (linear(full["top"]) - linear(sun["top"])) / albedo
    print(f"  sun share of the front {linear(sun['front']):.4f}, sky share of the top "
          f"{linear(full['top']) - linear(sun['top']):.4f} (linear)")
    if not shutil.which("povray"):
        print("  POV-Ray is not installed")
        return
    ratio = row("POV-Ray 3.7 with radiosity", faces(povray(work, sun_level, sky_level, albedo)))
    mine = linear(full["side"]) / linear(full["front"])
    print(f"  Presentation over POV-Ray: {mine / ratio:.2f}")


if __name__ == "__main__":
    main()
