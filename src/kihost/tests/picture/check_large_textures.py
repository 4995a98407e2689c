#!/usr/bin/env python3
"""A texture longer than the renderer's textures can be is told of, and its faces keep
their material's colour; one as long as they can be is drawn.

    check_large_textures.py VEMRA EXAMPLES WORKDIR

EXAMPLES holds the bundled checker.obj, one white square. Its MTL is given a texture
of one blue, 16385 x 8 pixels: one side past the largest texture side, 16384 (a
picture that long in both sides takes a gigabyte to decode). In every quality the
render ends with status 0 and one warning that names the file and that side, and its
picture is byte for byte the picture of the same square without a texture, whose
middle is light, not the black of a face without its texture. A texture of the same
blue, 16384 x 8 pixels, is drawn without a warning: the square's middle is blue. An
image of 16385 x 8 pixels on a JSON model's wall is told of as an image. Any failed
check exits 1.
"""
import json
import os
import re
import shutil
import subprocess
import sys

from PIL import Image
from obj_model import importer_view

WIDTH, HEIGHT = 640, 480
BLUE = (40, 120, 200)
LARGEST = 16384
QUALITIES = ("preview", "standard", "presentation")
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def render(vemra, model, out, quality):
    """The run and the lines that skip a picture."""
    run = subprocess.run([vemra, "render", model, "--quality", quality, "-o", out], capture_output=True, text=True,
                         timeout=600)
    skipped = [l for l in run.stderr.splitlines() if re.match(r"vemra: (warning: )?skipped the ", l)]
    check(run.returncode == 0 and os.path.exists(out),
          f"{model} ({quality}): status {run.returncode}\n{run.stderr[-3000:]}")
    return skipped


def square_model(examples, folder, texture):
    """checker.obj in its own folder, its material white with the texture (or none)."""
    os.makedirs(folder)
    shutil.copy(os.path.join(examples, "checker.obj"), folder)
    with open(os.path.join(folder, "checker.mtl"), "w") as f:
        f.write("newmtl checker\nKd 1 1 1\n" + (f"map_Kd {texture}\n" if texture else ""))
    return os.path.join(folder, "checker.obj")


def blue_picture(path, width, height):
    Image.new("RGB", (width, height), BLUE).save(path, quality=95)


def middle(model, picture_path):
    """The colour of the square's middle in the picture."""
    view = importer_view(model, WIDTH, HEIGHT)
    centre = [sum(p[k] for p in view.points) / len(view.points) for k in range(3)]
    x, y = view.project(centre)
    return Image.open(picture_path).convert("RGB").getpixel((int(x), int(y)))


def warned_of(lines, what, path, width, height):
    want = (f"skipped the {what} {path}: its {width} x {height} pixels are more than the {LARGEST} a side the "
            "renderer's textures can have")
    return len(lines) == 1 and lines[0].endswith(want + ("; its faces keep their material's colour"
                                                         if what == "texture" else ""))


def check_too_long(vemra, examples, work):
    plain = square_model(examples, os.path.join(work, "plain"), None)
    model = square_model(examples, os.path.join(work, "too-long"), "too-long.jpg")
    texture = os.path.join(work, "too-long", "too-long.jpg")
    blue_picture(texture, LARGEST + 1, 8)
    for quality in QUALITIES:
        want, got = os.path.join(work, f"plain-{quality}.png"), os.path.join(work, f"too-long-{quality}.png")
        check(render(vemra, plain, want, quality) == [], f"plain square ({quality}): a warning")
        lines = render(vemra, model, got, quality)
        check(warned_of(lines, "texture", os.path.join(os.path.dirname(model), "too-long.jpg"), LARGEST + 1, 8) or
              warned_of(lines, "texture", "too-long.jpg", LARGEST + 1, 8), f"too-long texture ({quality}): {lines}")
        if not (os.path.exists(want) and os.path.exists(got)):
            continue
        with open(want, "rb") as a, open(got, "rb") as b:
            check(a.read() == b.read(), f"too-long texture ({quality}): not the picture of the square without it")
        m = middle(model, got)
        check(min(m) > 120, f"too-long texture ({quality}): the square's middle is {m}, not its light colour")


def check_longest(vemra, examples, work):
    model = square_model(examples, os.path.join(work, "longest"), "longest.jpg")
    blue_picture(os.path.join(work, "longest", "longest.jpg"), LARGEST, 8)
    out = os.path.join(work, "longest.png")
    lines = render(vemra, model, out, "standard")
    check(lines == [], f"longest texture: warned {lines}")
    if os.path.exists(out):
        r, g, b = middle(model, out)
        check(b > r + 60 and b > g + 20, f"longest texture: the square's middle is {(r, g, b)}, not its blue")


def check_image(vemra, examples, work):
    with open(os.path.join(examples, "minimal.json")) as f:
        model = json.load(f)
    path = os.path.join(work, "too-long-image.jpg")
    blue_picture(path, LARGEST + 1, 8)
    model["entities"]["images"] = [{"file": path, "width": 4, "height": 3,
                                    "transform": [1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, -2, 0.1, 0.5, 1]}]
    model_path = os.path.join(work, "image.json")
    with open(model_path, "w") as f:
        json.dump(model, f)
    lines = render(vemra, model_path, os.path.join(work, "image.png"), "standard")
    check(warned_of(lines, "image", path, LARGEST + 1, 8), f"too-long image: {lines}")


def main():
    vemra, examples, work = sys.argv[1:4]
    work = os.path.join(work, "large-textures")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    check_too_long(vemra, examples, work)
    check_longest(vemra, examples, work)
    check_image(vemra, examples, work)
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
