#!/usr/bin/env python3
"""Runs the real-time style's render test and checks the picture it writes.

    check_real_time_style.py TESTS WORKDIR

A session view of 32 x 24 whose render method is the real-time one (execute
0x170004): its "real time shaded" style has the OpenGL renderer draw a red box that
shines by itself, seen straight down in a parallel view 32 units across the shorter
side (0.75 pixels a unit), over the renderer's grey clear colour. The box's top, 16 by
12 units about the middle, covers columns 10 to 21 and rows 7 to 15: red there, grey
everywhere else. The picture is also saved as a PNG beside the PPM the test wrote.
"""
import os
import subprocess
import sys

from PIL import Image

WIDTH, HEIGHT = 32, 24
failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=RealTimeStyleRender.*"], capture_output=True, text=True, env=env,
                         timeout=600)
    path = os.path.join(work, "real_time_style.ppm")
    if check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}") and \
            check(os.path.exists(path), "real_time_style.ppm was not written"):
        image = Image.open(path).convert("RGB")
        image.save(os.path.join(work, "real_time_style.png"))
        check(image.size == (WIDTH, HEIGHT), f"size {image.size}")
        px = image.load()
        wrong = []
        for row in range(HEIGHT):
            for col in range(WIDTH):
                r, g, b = px[col, row]
                inside = 10 <= col <= 21 and 7 <= row <= 15
                edge = col in (9, 10, 21, 22) or row in (6, 7, 15, 16)
                if edge:
                    continue
                red = r > 200 and g < 40 and b < 40
                grey = all(abs(v - 128) <= 2 for v in (r, g, b))
                if (inside and not red) or (not inside and not grey):
                    wrong.append((col, row, (r, g, b)))
        check(not wrong, f"{len(wrong)} pixels are neither the box's red inside it nor grey outside: {wrong[:5]}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
