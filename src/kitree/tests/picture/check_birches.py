#!/usr/bin/env python3
"""Runs the birches picture test and checks the picture it writes.

    check_birches.py TESTS WORKDIR

Two birches stand on a red plane seen from above and in front, rendered by the
a-buffer. Each half of the picture holds one tree: its leaves (green above red and
blue) and its trunk (light and grey) must show, standing under the crown, the red plane must show between its
branches, inside the box its leaves span, and nothing may be black (the trees' images
are black around the trees, which the masks make see-through). Outside the trees the
picture is the plane.
"""
import os
import subprocess
import sys

from PIL import Image

failures = []


def check(ok, text):
    if not ok:
        failures.append(text)
    return ok


def leafy(c):
    return c[1] > c[0] + 20 and c[1] > c[2] + 20


def plane(c):
    return c[0] > 150 and c[1] < 60 and c[2] < 60


def bark(c):
    return min(c) > 120 and max(c) - min(c) < 40


def main():
    tests, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, KI_PICTURE_DIR=work)
    run = subprocess.run([tests, "--gtest_filter=TreePicture.*"], capture_output=True, text=True, env=env,
                         timeout=600)
    if not check(run.returncode == 0, f"test status {run.returncode}\n{run.stdout[-3000:]}"):
        return report()
    image = Image.open(os.path.join(work, "trees.ppm")).convert("RGB")
    w, h = image.size
    px = image.load()
    for x0, x1 in ((0, w // 2), (w // 2, w)):
        leaves = [(x, y) for y in range(h) for x in range(x0, x1) if leafy(px[x, y])]
        if not check(len(leaves) > 200, f"half {x0}: {len(leaves)} leaf pixels"):
            continue
        lx0, lx1 = min(x for x, _ in leaves), max(x for x, _ in leaves)
        ly0, ly1 = min(y for _, y in leaves), max(y for _, y in leaves)
        inside = [px[x, y] for y in range(ly0, ly1 + 1) for x in range(lx0, lx1 + 1)]
        between = sum(1 for c in inside if plane(c))
        check(between > len(inside) // 10, f"half {x0}: the plane shows at {between} of {len(inside)} crown pixels")
        trunk = [y for y in range(h) for x in range(lx0, lx1 + 1) if bark(px[x, y])]
        check(len(trunk) > 10, f"half {x0}: {len(trunk)} trunk pixels")
        # Upright: the trunk reaches below the middle of the crown.
        check(trunk and max(trunk) > (ly0 + ly1) // 2, f"half {x0}: the trunk does not stand under the crown")
    black = sum(1 for y in range(h) for x in range(w) if sum(px[x, y]) < 30)
    check(black < 20, f"{black} black pixels: the images' black is not masked")
    for corner in ((0, h - 1), (w - 1, h - 1)):
        check(plane(px[corner]), f"corner {corner} is {px[corner]}, not the plane")
    return report()


def report():
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("birches picture: OK")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
