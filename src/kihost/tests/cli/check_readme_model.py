#!/usr/bin/env python3
"""The README's minimal JSON model renders as it is written there.

    check_readme_model.py VEMRA README MODEL WORKDIR

MODEL (examples/minimal.json) must stand in README, line for line, as an indented
block; rendered in Preview, it writes a picture of the size its view names, with the
red square (its one material) at the picture's centre and the wall without a material
in the default grey above it. Any failed check exits 1.
"""
import json
import os
import subprocess
import sys

from PIL import Image

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def main():
    vemra, readme, model, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    with open(model) as f:
        text = f.read()
    with open(readme) as f:
        shown = f.read()
    block = "".join("    " + line if line.strip() else line for line in text.splitlines(True))
    check(block in shown, f"{readme} does not hold {model} as an indented block")
    out = os.path.join(work, "minimal.png")
    run = subprocess.run([vemra, "render", model, "--quality", "preview", "-o", out], capture_output=True, text=True,
                         timeout=600)
    if check(run.returncode == 0, f"status {run.returncode}\n{run.stderr[-2000:]}"):
        picture = Image.open(out).convert("RGB")
        width, height = json.loads(text)["view"]
        check(picture.size == (width, height), f"picture of {picture.size}")
        r, g, b = picture.getpixel((width // 2, height * 2 // 3))
        check(r > 150 and g < 80 and b < 80, f"the square's pixel is {(r, g, b)}, not red")
        r, g, b = picture.getpixel((width // 2, height * 2 // 5 + 5))
        check(abs(r - g) < 10 and abs(g - b) < 10 and 60 < r < 220, f"the wall's pixel is {(r, g, b)}, not grey")
    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
