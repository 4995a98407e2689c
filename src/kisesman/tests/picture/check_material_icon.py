#!/usr/bin/env python3
"""Runs the icon picture test and checks the material icon it writes.

    check_material_icon.py TESTS WORKDIR

Two icons of a red "plastic" material, 48 x 48: on the sample sphere in the
thumbnails' material room, and on the sphere over the checkered base of the material
part's own scene. Levels are decoded from the display encoding (gamma 2.2) before
they are compared. Neither icon may be one flat colour, and the middle of each, on
the sphere, must be red-dominant; the checkered base below the sphere must hold both
dark and light checks. The walls of the thumbnails' room, left of the sphere, show
their blue checks rather than black. A wrapped image of blue and white checks shown
flat fills its icon with both colours. A decal over a red material shows red on the
sphere; a light studio with an eye light shows the studio scene lit; an RPC object
(a red square in the test) shows red in the middle of a white icon. Each icon is also
saved as a PNG beside the PPM the test wrote.
"""
import os
import subprocess
import sys

from PIL import Image

SIDE = 48
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def linear(v):
    return (v / 255.0) ** 2.2


def mean_rgb(pixels):
    n = max(1, len(pixels))
    return [sum(linear(p[k]) for p in pixels) / n for k in range(3)]


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=IconPicture.*:EntityIcons.*"], capture_output=True, text=True,
                         env=env, timeout=600)
    if not check(run.returncode == 0, "the icon test failed:\n" + run.stdout[-2000:]):
        return finish()
    for name in ("material_icon", "material_scene_icon", "decal_icon"):
        px = look_at(work, name)
        if px is None:
            continue
        if name == "material_icon":
            wall = [mean_rgb([px[x, y]]) for x in range(1, 8) for y in range(8, 40)]
            blue = [p for p in wall if p[2] > 0.05 and p[2] > 2 * p[0]]
            check(len(blue) > len(wall) // 8, f"{name}: the walls show no blue checks ({len(blue)} of {len(wall)})")
        if name == "material_scene_icon":
            # Right of the sphere's shadow the base shows dark and light checks.
            base = [sum(linear(v) for v in px[x, y]) / 3 for x in range(28, SIDE) for y in range(42, SIDE)]
            dark, light = sum(1 for v in base if v < 0.01), sum(1 for v in base if v > 0.08)
            check(dark > len(base) // 8 and light > len(base) // 8,
                  f"{name}: no checks on the base ({dark} dark, {light} light of {len(base)})")
    rpc = os.path.join(work, "rpc_icon.ppm")
    if check(os.path.exists(rpc), "rpc_icon: not written"):
        image = Image.open(rpc).convert("RGB")
        image.save(os.path.join(work, "rpc_icon.png"))
        px = image.load()
        corners = [mean_rgb([px[x, y]]) for x in (0, SIDE - 1) for y in (0, SIDE - 1)]
        check(all(min(c) > 0.8 for c in corners), f"rpc_icon: the corners are not the white background: {corners}")
        cells = [mean_rgb([p]) for p in image.getdata()]
        red = sum(1 for r, g, b in cells if r > 0.5 and r > 4 * g and r > 4 * b)
        check(red > SIDE * SIDE // 4, f"rpc_icon: the red square fills {red} of {SIDE * SIDE} pixels")
    studio = os.path.join(work, "studio_icon.ppm")
    if check(os.path.exists(studio), "studio_icon: not written"):
        image = Image.open(studio).convert("RGB")
        image.save(os.path.join(work, "studio_icon.png"))
        levels = [sum(linear(v) for v in p) / 3 for p in image.getdata()]
        check(len(set(image.getdata())) > 16, "studio_icon: nearly uniform")
        check(sum(levels) / len(levels) > 0.1, f"studio_icon: unlit (mean level {sum(levels) / len(levels):.3f})")
    flat = os.path.join(work, "material_flat_icon.ppm")
    if check(os.path.exists(flat), "material_flat_icon: not written"):
        image = Image.open(flat).convert("RGB")
        image.save(os.path.join(work, "material_flat_icon.png"))
        check(image.size == (SIDE, SIDE), f"material_flat_icon: size {image.size}")
        cells = [mean_rgb([p]) for p in image.getdata()]
        blue = sum(1 for r, g, b in cells if b > 2 * r and b > 0.2)
        white = sum(1 for r, g, b in cells if min(r, g, b) > 0.6)
        check(blue > SIDE * SIDE // 4 and white > SIDE * SIDE // 4,
              f"material_flat_icon: not the blue and white checks ({blue} blue, {white} white)")
    return finish()


def look_at(work, name):
    """The icon's pixels after the checks every icon passes; None when it is missing."""
    path = os.path.join(work, name + ".ppm")
    if not check(os.path.exists(path), f"{name}: not written"):
        return None
    image = Image.open(path).convert("RGB")
    image.save(os.path.join(work, name + ".png"))
    check(image.size == (SIDE, SIDE), f"{name}: size {image.size}")
    px = image.load()
    everything = [px[x, y] for x in range(image.size[0]) for y in range(image.size[1])]
    check(len(set(everything)) > 16, f"{name}: nearly uniform: {len(set(everything))} colours")
    middle = [px[x, y] for x in range(20, 28) for y in range(20, 28)]
    r, g, b = mean_rgb(middle)
    check(r > 3 * g and r > 3 * b and r > 0.01, f"{name}: middle not red-dominant: {r:.4f} {g:.4f} {b:.4f}")
    return px


def finish():
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
