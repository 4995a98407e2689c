#!/usr/bin/env python3
"""Renders the media scene of the full ray tracer's tests and checks its picture.

    check_media.py TESTS WORKDIR

TESTS is the ray tracer's test program: its MediaRender test renders a mirror floor
under a scattering spot light through the "light scattering" fog, eye rays that leave
the scene seeing a blue "two planes" background and mirrored rays an orange one, on
four threads, and writes the picture (64 x 48) as a PPM. The check: the sky above the
horizon is the blue plane, the floor mirrors a fifth of the orange one, and the beam under the
lamp glows as a bright column between darker fog on either side. Its MediaRender test
of the "fog light" writes the same scene under that foreground: the beam glows there
too. The pictures are kept as media.png and fog.png in WORKDIR.
"""
import os
import subprocess
import sys

from PIL import Image

tests, workdir = sys.argv[1], sys.argv[2]
os.makedirs(workdir, exist_ok=True)
ppm = os.path.join(workdir, "media.ppm")
fog_ppm = os.path.join(workdir, "fog.ppm")
env = dict(os.environ, KI_MEDIA_PICTURE=ppm, KI_FOG_PICTURE=fog_ppm)
run = subprocess.run([tests, "--gtest_filter=MediaRender.*"], env=env, capture_output=True, text=True, timeout=600)
failures = []
if run.returncode != 0:
    failures.append(f"MediaRender: status {run.returncode}\n{run.stdout[-3000:]}\n{run.stderr[-3000:]}")
if not os.path.exists(ppm):
    print("\n".join(failures + ["no picture written"]))
    sys.exit(1)
image = Image.open(ppm).convert("RGB")
image.save(os.path.join(workdir, "media.png"))
w, h = image.size
if (w, h) != (64, 48):
    failures.append(f"size {w} x {h}")


def mean(box):
    x0, y0, x1, y1 = box
    px = [image.getpixel((x, y)) for x in range(x0, x1) for y in range(y0, y1)]
    return [sum(p[i] for p in px) / len(px) for i in range(3)]


sky = mean((0, 0, 10, 4))
if not (sky[2] > 150 and sky[0] < 60):
    failures.append(f"sky not the blue plane: {sky}")
# The floor keeps a fifth of the orange plane over a dark grey, about (59, 38, 18).
floor = mean((2, 32, 8, 38))
if not (floor[0] > floor[1] > floor[2] and 45 < floor[0] < 75):
    failures.append(f"floor does not mirror a fifth of the orange plane: {floor}")
# The beam: the brightest green in the middle columns against the side columns.
beam = max(image.getpixel((x, y))[1] for x in range(w // 2 - 2, w // 2 + 2) for y in range(h))
side = max(image.getpixel((x, y))[1] for x in list(range(0, 4)) + list(range(w - 4, w)) for y in range(h))
if not beam > side + 25:
    failures.append(f"no beam: middle {beam}, sides {side}")
# The fog light's picture: the same beam in closed form.
if os.path.exists(fog_ppm):
    fog = Image.open(fog_ppm).convert("RGB")
    fog.save(os.path.join(workdir, "fog.png"))
    beam = max(fog.getpixel((x, y))[1] for x in range(w // 2 - 2, w // 2 + 2) for y in range(h))
    side = max(fog.getpixel((x, y))[1] for x in list(range(0, 4)) + list(range(w - 4, w)) for y in range(h))
    if not beam > side + 25:
        failures.append(f"no fog-light beam: middle {beam}, sides {side}")
else:
    failures.append("no fog-light picture written")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("media picture checked")
