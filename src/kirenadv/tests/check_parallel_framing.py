#!/usr/bin/env python3
"""Runs the renderer's framing test and checks the pictures it writes.

    check_parallel_framing.py TESTS WORKDIR

The test renders the image plane z = 0 (24 x 16 pixels) with a green block over
columns 8-15 and rows 4-11 in front of a graduated sky laid on the view's front
plane ("two planes"), through the a-buffer ("full") and the z-buffer ("preview"),
each in a perspective view and in a parallel view of the same window. A parallel
view must frame the picture as the perspective one does: the same block, and the sky
of each row taken at the row's centre (nudged by the planes' 0.06 of a pixel), so the
two pictures are the same within a level. framing.png shows the four pictures side by
side, enlarged, perspective above parallel.
"""
import os
import subprocess
import sys

from PIL import Image

WIDTH, HEIGHT = 24, 16
TOP, BOTTOM = (0.1, 0.2, 0.9), (0.9, 0.8, 0.2)
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def sky(y):
    f = min(max((y + 0.5 + 0.06) / HEIGHT, 0.0), 1.0)
    return tuple(round(255 * (t + (b - t) * f)) for t, b in zip(TOP, BOTTOM))


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=BackgroundTest.AParallelViewFramesThePictureAsThePerspectiveViewDoes"],
                         capture_output=True, text=True, env=env, timeout=600)
    check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-2000:]}")
    sheet = Image.new("RGB", (2 * WIDTH * 8 + 8, 2 * HEIGHT * 8 + 8), (255, 255, 255))
    for column, renderer in enumerate(("full", "preview")):
        pictures = {}
        for row, view in enumerate(("perspective", "parallel")):
            path = os.path.join(work, f"framing_{renderer}_{view}.ppm")
            if not check(os.path.exists(path), f"no picture {path}"):
                continue
            picture = Image.open(path).convert("RGB")
            pictures[view] = picture
            sheet.paste(picture.resize((WIDTH * 8, HEIGHT * 8), Image.NEAREST),
                        (column * (WIDTH * 8 + 8), row * (HEIGHT * 8 + 8)))
            for y in range(HEIGHT):
                for x in range(WIDTH):
                    got = picture.getpixel((x, y))
                    if 8 <= x < 16 and 4 <= y < 12:
                        check(got[1] == 255 and got[0] == 0, f"{renderer} {view}: ({x},{y}) {got} is not the block")
                    else:
                        want = sky(y)
                        check(all(abs(g - w) <= 1 for g, w in zip(got, want)),
                              f"{renderer} {view}: ({x},{y}) {got}, the sky at the row's centre is {want}")
        if len(pictures) == 2:
            a, b = pictures["perspective"].getdata(), pictures["parallel"].getdata()
            worst = max(max(abs(p - q) for p, q in zip(u, v)) for u, v in zip(a, b))
            check(worst <= 1, f"{renderer}: the parallel picture differs from the perspective one by {worst} levels")
    sheet.save(os.path.join(work, "framing.png"))


if __name__ == "__main__":
    main()
    for f in failures[:40]:
        print("FAIL:", f)
    if len(failures) > 40:
        print(f"... and {len(failures) - 40} more")
    sys.exit(1 if failures else 0)
